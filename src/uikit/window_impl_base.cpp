// SPDX-License-Identifier: GPL-3.0-or-later
// WindowImplBase: layout loading, notifications, caption, keys, corners, timers and commands.
#include "uikit/window_impl_base.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegion>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QWindow>

#include "uikit/markup.h"

namespace orvale::uikit {
namespace {

// Carries a command number through the event queue to WindowImplBase::event, which hands it to
// OnCommand.
class CommandEvent : public QEvent {
public:
    explicit CommandEvent(int command)
        : QEvent(static_cast<QEvent::Type>(kCommandEventType)), command_(command)
    {
    }
    int Command() const { return command_; }

private:
    int command_;
};

// Reads a layout attribute given as a number or as a list "a,b,c,d"; `index` picks the entry of
// the list form (the caption's height is the fourth, the corner's width the first).
int LayoutNumber(const QWidget* form, const char* name, int index, int fallback)
{
    // An attribute the layout does not set yields the fallback.
    const QVariant value = form->property(name);
    if (!value.isValid()) {
        return fallback;
    }
    const QStringList parts = value.toString().split(u',');
    bool ok = false;
    // Example: "0,0,0,32" with index 3 gives 32; "24" has one entry, so it gives 24 for any index.
    // A negative or non-numeric entry gives the fallback.
    const int number = (parts.size() > index ? parts[index] : parts[0]).trimmed().toInt(&ok);
    return ok && number >= 0 ? number : fallback;
}

}  // namespace

// Posting runs the command later from the event loop, after the caller (such as a menu's triggered
// handler) has returned; the event is handed to Qt's queue.
void PostCommand(QObject* target, int command)
{
    if (target != nullptr) {
        QCoreApplication::postEvent(target, new CommandEvent(command));
    }
}

// The loader asks the window's builder callback first for every control of the layout.
class WindowLoader : public QUiLoader {
public:
    WindowLoader(WindowImplBase* window,
                 QWidget* (*create)(WindowImplBase*, const QString&, const QString&, QWidget*))
        : QUiLoader(window), window_(window), create_(create)
    {
    }

    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        // The top-level form has no parent and is always built by QUiLoader; for controls inside
        // it a null from the callback falls back to QUiLoader's own class.
        if (parent != nullptr) {
            if (QWidget* own = create_(window_, className, name, parent)) {
                // The layout's name is set on the custom widget so that name-based lookups and
                // WireControls find it.
                own->setObjectName(name);
                return own;
            }
        }
        return QUiLoader::createWidget(className, parent, name);
    }

private:
    WindowImplBase* window_;
    QWidget* (*create_)(WindowImplBase*, const QString&, const QString&, QWidget*);
};

WindowImplBase::WindowImplBase(QString layout, Style style, QWidget* parent)
    : QDialog(parent), layout_(std::move(layout)), style_(style)
{
    // Tool takes precedence over application window, which takes precedence over dialog; every
    // kind is frameless, so the caption comes from the layout.
    Qt::WindowFlags flags = style_.toolWindow          ? Qt::Tool
                            : style_.applicationWindow ? Qt::Window
                                                       : Qt::Dialog;
    flags |= Qt::FramelessWindowHint;
    if (style_.topMost) {
        flags |= Qt::WindowStaysOnTopHint;
    }
    setWindowFlags(flags);
}

WindowImplBase::~WindowImplBase() = default;

QWidget* WindowImplBase::CreateControl(const QString&, const QString&, QWidget*)
{
    return nullptr;
}

bool WindowImplBase::Create()
{
    // A second call returns true without loading the layout again.
    if (root_ != nullptr) {
        return true;
    }
    QFile file(QStringLiteral(":/skin/%1.ui").arg(layout_));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("layout '%s' is missing from the skin", qPrintable(layout_));
        return false;
    }
    // The lambda captures nothing, so it converts to the function pointer the loader takes; it
    // routes each control to the virtual CreateControl.
    WindowLoader loader(
        this, [](WindowImplBase* window, const QString& className, const QString& name,
                 QWidget* parent) { return window->CreateControl(className, name, parent); });
    QWidget* form = loader.load(&file, this);
    if (form == nullptr) {
        qWarning("layout '%s' cannot be built: %s", qPrintable(layout_),
                 qPrintable(loader.errorString()));
        return false;
    }
    // The form's own window flags are cleared so it is embedded as a child rather than shown as a
    // separate window.
    form->setWindowFlags(Qt::Widget);
    root_ = form;
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(form);
    resize(form->size());
    // A title set before Create is kept over the layout's title.
    if (windowTitle().isEmpty()) {
        setWindowTitle(form->windowTitle());
    }
    // The caption height is the fourth entry of a list and the corner radius the first; the
    // current values are the fallbacks.
    captionHeight_ = LayoutNumber(form, "captionHeight", 3, captionHeight_);
    cornerRadius_ = LayoutNumber(form, "cornerRadius", 0, cornerRadius_);
    // Controls are wired before InitWindow, so any control change InitWindow makes already
    // produces notifications.
    WireControls();
    UpdateCaptionButtons();
    UpdateCornerMask();
    InitWindow();
    return true;
}

void WindowImplBase::CentreOn(const QWidget* owner)
{
    QRect area;
    // The window is centred on a visible owner's frame, otherwise on its screen's available area;
    // with neither it stays where it is.
    if (owner != nullptr && owner->isVisible()) {
        area = owner->frameGeometry();
    } else if (const QScreen* where = screen()) {
        area = where->availableGeometry();
    }
    if (area.isValid()) {
        // Example: area (0, 0, 1920 x 1080) has centre (959, 539); a 400 x 300 window has centre
        // (199, 149), so it moves to (760, 390).
        move(area.center() - rect().center());
    }
}

bool WindowImplBase::SetMarkup(const QString& labelName, const QString& markup)
{
    auto* label = Find<QLabel>(labelName);
    if (label == nullptr) {
        return false;
    }
    // The text format is fixed so the translated HTML is always rendered rather than shown as
    // plain text.
    label->setTextFormat(Qt::RichText);
    label->setText(MarkupToRichText(markup));
    return true;
}

void WindowImplBase::SetTimer(QWidget* control, int id, int milliseconds)
{
    // There is one timer per (control, id) pair; operator[] adds a null entry on first use.
    // Calling again with the same pair restarts the existing timer with the new interval.
    QTimer*& timer = timers_[{control, id}];
    if (timer == nullptr) {
        timer = new QTimer(this);
        // The guard detects a destroyed control, while the raw pointer stays usable as the map key
        // after the guard has become null.
        QPointer<QWidget> guard(control);
        connect(timer, &QTimer::timeout, this, [this, guard, control, id] {
            // A timer whose control is gone removes itself on its next tick.
            if (guard == nullptr) {
                KillTimer(control, id);
                return;
            }
            Deliver({notify::kTimer, guard->objectName(), guard, id, 0, {}});
        });
    }
    timer->start(milliseconds);
}

void WindowImplBase::KillTimer(QWidget* control, int id)
{
    if (QTimer* timer = timers_.take({control, id})) {
        // deleteLater is used because KillTimer can be called from this timer's own timeout
        // handler, where deleting at once would destroy the sender while it emits. An unknown pair
        // does nothing.
        timer->deleteLater();
    }
}

bool WindowImplBase::HasTimer(QWidget* control, int id) const
{
    return timers_.contains({control, id});
}

void WindowImplBase::Deliver(const Notification& notification)
{
    // Controls, timers and SendNotify all reach Notify through this one entry.
    Notify(notification);
}

void WindowImplBase::Notify(const Notification&) {}

void WindowImplBase::WireControls()
{
    // The search is recursive; unnamed widgets and widgets named with the "qt_" prefix are
    // skipped, so only named controls of the layout send notifications.
    for (QWidget* control : root_->findChildren<QWidget*>()) {
        if (!control->objectName().isEmpty() && !control->objectName().startsWith(u"qt_")) {
            WireControl(control);
        }
    }
}

void WindowImplBase::WireControl(QWidget* control)
{
    auto send = [this, control](const char* type, qint64 w = 0, qint64 l = 0, QPoint p = {}) {
        Deliver({QString::fromLatin1(type), control->objectName(), control, w, l, p});
    };
    // Only the first matching branch wires a control, so the order of the casts decides which
    // signals a widget reports.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        connect(button, &QAbstractButton::clicked, this, [this, button, send] {
            const QString name = button->objectName();
            // Caption buttons change the window state before "click" is sent, so Notify sees the
            // new state; "maxbtn" still sends "click" when the style cannot maximise.
            if (name == u"minbtn") {
                showMinimized();
            } else if (name == u"maxbtn" && style_.canMaximize) {
                showMaximized();
            } else if (name == u"restorebtn") {
                showNormal();
            }
            send(notify::kClick);
        });
        if (button->isCheckable()) {
            connect(button, &QAbstractButton::toggled, this,
                    [send](bool on) { send(notify::kSelectChanged, on ? 1 : 0); });
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // The current index is kept in a dynamic property so the handler can report the old one.
        // Example: a change from 2 to 5 sends wParam 5, lParam 2.
        combo->setProperty("orvale_index", combo->currentIndex());
        connect(combo, &QComboBox::currentIndexChanged, this, [combo, send](int index) {
            const int old = combo->property("orvale_index").toInt();
            combo->setProperty("orvale_index", index);
            send(notify::kItemSelect, index, old);
        });
        // Only an editable combo has a line edit, so only such a combo reports "return" and
        // "textchanged".
        if (QLineEdit* edit = combo->lineEdit()) {
            connect(edit, &QLineEdit::returnPressed, this, [send] { send(notify::kReturn); });
            connect(combo, &QComboBox::editTextChanged, this,
                    [send] { send(notify::kTextChanged); });
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        connect(edit, &QLineEdit::returnPressed, this, [send] { send(notify::kReturn); });
        connect(edit, &QLineEdit::textChanged, this, [send] { send(notify::kTextChanged); });
        // The filter lets eventFilter send "keychar" for this edit; the text edits below get the
        // same.
        edit->installEventFilter(this);
    } else if (auto* text = qobject_cast<QTextEdit*>(control)) {
        connect(text, &QTextEdit::textChanged, this, [send] { send(notify::kTextChanged); });
        text->installEventFilter(this);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
        connect(plain, &QPlainTextEdit::textChanged, this, [send] { send(notify::kTextChanged); });
        plain->installEventFilter(this);
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        connect(slider, &QAbstractSlider::valueChanged, this,
                [send](int value) { send(notify::kValueChanged, value); });
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        connect(spin, &QSpinBox::valueChanged, this,
                [send](int value) { send(notify::kValueChanged, value); });
    } else if (auto* view = qobject_cast<QAbstractItemView*>(control)) {
        // Item views always get the custom policy, so a right-click on them sends "menu" through
        // the check below.
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QAbstractItemView::pressed, this,
                [send](const QModelIndex& index) { send(notify::kItemClick, index.row()); });
        connect(view, &QAbstractItemView::doubleClicked, this,
                [send](const QModelIndex& index) { send(notify::kItemActivate, index.row()); });
        WatchSelection(view);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(control)) {
        connect(tabs, &QTabWidget::currentChanged, this,
                [send](int index) { send(notify::kSelectChanged, index); });
    } else if (auto* bar = qobject_cast<QTabBar*>(control)) {
        connect(bar, &QTabBar::currentChanged, this,
                [send](int index) { send(notify::kSelectChanged, index); });
    }
    // Any control with this policy, whether set by the layout or above, reports "menu" with the
    // pointer's global position.
    if (control->contextMenuPolicy() == Qt::CustomContextMenu) {
        connect(control, &QWidget::customContextMenuRequested, this, [control, send](QPoint pos) {
            send(notify::kMenu, 0, 0, control->mapToGlobal(pos));
        });
    }
}

void WindowImplBase::WatchSelection(QAbstractItemView* view)
{
    QItemSelectionModel* selection = view->selectionModel();
    // A view without a selection model sends no "itemselect".
    if (selection == nullptr) {
        return;
    }
    connect(selection, &QItemSelectionModel::currentRowChanged, this,
            [this, view](const QModelIndex& current, const QModelIndex& previous) {
                // An invalid index is reported as -1; the first selection of row 3 sends wParam 3,
                // lParam -1.
                Deliver({notify::kItemSelect,
                         view->objectName(),
                         view,
                         current.isValid() ? current.row() : -1,
                         previous.isValid() ? previous.row() : -1,
                         {}});
            });
}

bool WindowImplBase::eventFilter(QObject* watched, QEvent* event)
{
    // "keychar" follows each typed character once the edit has taken it, so the window reads
    // the new text.
    if (event->type() == QEvent::KeyPress) {
        // Only the first character is sent; keys that type nothing, such as arrows or Shift, have
        // empty text and send nothing.
        const QString text = static_cast<QKeyEvent*>(event)->text();
        auto* control = qobject_cast<QWidget*>(watched);
        if (!text.isEmpty() && control != nullptr) {
            const qint64 code = text.at(0).unicode();
            QPointer<QWidget> guard(control);
            // The guard drops the queued notification when the edit is destroyed before it runs.
            QMetaObject::invokeMethod(
                this,
                [this, guard, code] {
                    if (guard != nullptr) {
                        Deliver({notify::kKeyChar, guard->objectName(), guard, code, 0, {}});
                    }
                },
                Qt::QueuedConnection);
        }
    }
    // Key events are never consumed here, so the edit still receives every key.
    return QDialog::eventFilter(watched, event);
}

bool WindowImplBase::event(QEvent* event)
{
    // The posted command is consumed here; all other events go to QDialog.
    if (event->type() == static_cast<QEvent::Type>(kCommandEventType)) {
        OnCommand(static_cast<CommandEvent*>(event)->Command());
        return true;
    }
    return QDialog::event(event);
}

void WindowImplBase::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
        case Qt::Key_Escape:
            // Escape either hides without a result or rejects; any other setting does nothing, and
            // the key is accepted in every case so QDialog's own Escape handling, which rejects,
            // never runs.
            if (style_.escape == EscapeKey::Hide) {
                hide();
            } else if (style_.escape == EscapeKey::Close) {
                reject();
            }
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter belongs to the controls; the dialog's default-button rule does not apply.
            // NOLINTNEXTLINE(bugprone-parent-virtual-call): QDialog's handling is what is skipped
            QWidget::keyPressEvent(event);
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

bool WindowImplBase::InCaption(QPoint pos) const
{
    // The caption is a band of captionHeight_ pixels from the top of the window; a height of 0
    // leaves no caption.
    return pos.y() >= 0 && pos.y() < captionHeight_;
}

void WindowImplBase::mousePressEvent(QMouseEvent* event)
{
    // Presses that no control took (labels, frames, the background) in the caption move the
    // window; buttons and options take their presses themselves.
    if (event->button() == Qt::LeftButton && InCaption(event->position().toPoint()) &&
        !isMaximized()) {
        // A maximised window is never moved; when the platform refuses a system move, the press
        // goes to QDialog as usual.
        if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
            event->accept();
            return;
        }
    }
    QDialog::mousePressEvent(event);
}

void WindowImplBase::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click in the caption toggles maximise only when the style allows it and the layout
    // has a "maxbtn".
    if (event->button() == Qt::LeftButton && InCaption(event->position().toPoint()) &&
        style_.canMaximize && Find<QAbstractButton>(QStringLiteral("maxbtn")) != nullptr) {
        isMaximized() ? showNormal() : showMaximized();
        event->accept();
        return;
    }
    QDialog::mouseDoubleClickEvent(event);
}

void WindowImplBase::changeEvent(QEvent* event)
{
    // A state change swaps the maximise and restore buttons and drops or restores the rounded
    // mask.
    if (event->type() == QEvent::WindowStateChange) {
        UpdateCaptionButtons();
        UpdateCornerMask();
    }
    QDialog::changeEvent(event);
}

void WindowImplBase::resizeEvent(QResizeEvent* event)
{
    // The mask is rebuilt after the base class has resized, so it uses the new rectangle.
    QDialog::resizeEvent(event);
    UpdateCornerMask();
}

void WindowImplBase::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // "windowinit" is sent once, at the first show; its sender is empty and its control null.
    if (!initSent_) {
        initSent_ = true;
        Deliver({notify::kWindowInit, {}, nullptr, 0, 0, {}});
    }
}

void WindowImplBase::UpdateCaptionButtons()
{
    auto* maxButton = Find<QAbstractButton>(QStringLiteral("maxbtn"));
    auto* restoreButton = Find<QAbstractButton>(QStringLiteral("restorebtn"));
    // The buttons are switched only when the layout has both of them.
    if (maxButton == nullptr || restoreButton == nullptr) {
        return;
    }
    // A window that never maximises offers neither button, whatever its layout holds.
    const bool maximized = isMaximized();
    maxButton->setVisible(style_.canMaximize && !maximized);
    restoreButton->setVisible(style_.canMaximize && maximized);
}

void WindowImplBase::UpdateCornerMask()
{
    // A radius of 0 or a maximised window uses the full rectangle with no mask.
    if (cornerRadius_ <= 0 || isMaximized()) {
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    // The mask is a polygon approximation of the rounded rectangle.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace orvale::uikit

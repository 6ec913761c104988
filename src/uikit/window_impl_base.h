// SPDX-License-Identifier: GPL-3.0-or-later
// WindowImplBase: the base of every window of the program. It builds the window from its layout
// (a Designer file in the skin), finds controls by name, turns the controls' signals into named
// notifications for Notify, handles the caption (drag, minimise/maximise/restore buttons), the
// Escape key, rounded frameless corners, timers of controls, posted application commands and the
// modal loop.
#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>

#include "uikit/notification.h"

class QAbstractItemView;
class QTimer;

namespace orvale::uikit {

// The event type of a posted application command (the Windows form: WM_USER + 255).
inline constexpr int kCommandEventType = 1000 + 255;

// Posts an application command to `target`; it arrives later through WindowImplBase::OnCommand.
void PostCommand(QObject* target, int command);

class WindowImplBase : public QDialog {
    Q_OBJECT

public:
    enum class EscapeKey { Swallow, Hide, Close };

    struct Style {
        bool topMost = false;
        bool toolWindow = false;  // no task-bar entry
        bool applicationWindow = true;
        bool canMaximize = true;  // "maxbtn" is ignored when false
        EscapeKey escape = EscapeKey::Swallow;
    };

    // `layout` is the layout's base name: "login" reads ":/skin/login.ui".
    WindowImplBase(QString layout, Style style, QWidget* parent = nullptr);
    ~WindowImplBase() override;

    // Builds the layout and calls InitWindow. False when the layout cannot be read; the window
    // then stays empty but usable (every lookup finds nothing).
    bool Create();

    const QString& LayoutName() const { return layout_; }
    QWidget* Root() const { return root_; }

    // The control of that name, or null when the layout has none (or it is of another class).
    template <typename T = QWidget>
    T* Find(const QString& name) const
    {
        return root_ != nullptr ? root_->findChild<T*>(name) : nullptr;
    }

    // Moves the window to the centre of `owner` while that is shown, else to the centre of its
    // screen's work area.
    void CentreOn(const QWidget* owner = nullptr);

    // Shows kit markup in a label (rich text); false when there is no such label.
    bool SetMarkup(const QString& labelName, const QString& markup);

    // A repeating timer of a control: each expiry sends "timer" with the id as wParam.
    void SetTimer(QWidget* control, int id, int milliseconds);
    void KillTimer(QWidget* control, int id);
    bool HasTimer(QWidget* control, int id) const;

    // Shows the window modally and returns the code it closed with (Close).
    int DoModal() { return exec(); }
    void Close(int code) { done(code); }

    // Delivers a notification to Notify (controls use SendNotify).
    void Deliver(const Notification& notification);

    // Sends "itemselect" (new row, old row) for a list; lists of the layout are watched already,
    // a window calls this again after giving a list a new model.
    void WatchSelection(QAbstractItemView* view);

protected:
    // The builder callback: a control of the layout may be created as a class of the program.
    // Returning null keeps the layout's own class.
    virtual QWidget* CreateControl(const QString& className, const QString& name, QWidget* parent);
    // Runs once, after the layout is built and before the window is first shown.
    virtual void InitWindow() {}
    virtual void Notify(const Notification& notification);
    // An application command posted with PostCommand.
    virtual void OnCommand(int /*command*/) {}

    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WireControls();
    void WireControl(QWidget* control);
    void UpdateCaptionButtons();
    void UpdateCornerMask();
    bool InCaption(QPoint pos) const;

    QString layout_;
    Style style_;
    QPointer<QWidget> root_;
    int captionHeight_ = 32;
    int cornerRadius_ = 0;
    bool initSent_ = false;
    QHash<QPair<QWidget*, int>, QTimer*> timers_;
};

}  // namespace orvale::uikit

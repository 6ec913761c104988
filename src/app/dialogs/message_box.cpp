// SPDX-License-Identifier: GPL-3.0-or-later
// CMessageBox: layout, text fitting, the button row and the scripted answers of the tests.
#include "app/dialogs/message_box.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <deque>

#include "app/shell/shell_ops.h"
#include "service/web_requests.h"
#include "uikit/markup.h"

namespace orvale::app {
namespace {

// A scripted answer: the object name of the button to click, and an optional inspector that sees
// the box first.
struct Answer {
    QString button;
    CMessageBox::Inspector inspect;
};

// Scripted answers of the tests; only the UI thread runs message boxes.
std::deque<Answer>& Answers()
{
    // Built on first use and kept for the process; Run takes answers oldest first, one per box.
    static std::deque<Answer> answers;
    return answers;
}

// Height limit of the text measure.
constexpr int kMeasureHeight = 800;

}  // namespace

// Buttons in row order, left to right; an unknown style falls back to the single OK button.
std::vector<MessageBoxButton> MessageBoxButtons(int style)
{
    switch (style) {
        case kMbOkCancel:
            return {{"btn_ok", "确定"}, {"btn_cancel", "取消"}};
        case kMbAbortRetryIgnore:
            return {{"btn_abort", "终止"}, {"btn_retry", "重试"}, {"btn_ignore", "忽略"}};
        case kMbYesNoCancel:
            return {{"btn_yes", "是"}, {"btn_no", "否"}, {"btn_cancel", "取消"}};
        case kMbYesNo:
            return {{"btn_yes", "是"}, {"btn_no", "否"}};
        case kMbRetryCancel:
            return {{"btn_retry", "重试"}, {"btn_cancel", "取消"}};
        case kMbOk:
        default:
            return {{"btn_ok", "确定"}};
    }
}

// Inverse of the button names: "btn_yes" gives kIdYes; an unknown name gives 0, the same value Run
// returns when Create fails.
int MessageBoxResult(const QString& buttonName)
{
    static const std::pair<const char*, int> kResults[] = {
        {"btn_ok", kIdOk},       {"btn_cancel", kIdCancel}, {"btn_abort", kIdAbort},
        {"btn_retry", kIdRetry}, {"btn_ignore", kIdIgnore}, {"btn_yes", kIdYes},
        {"btn_no", kIdNo},       {"closebtn", kIdClose},
    };
    for (const auto& [name, result] : kResults) {
        if (buttonName == QLatin1String(name)) {
            return result;
        }
    }
    return 0;
}

// special picks the "msg_box_4ac" layout; Escape is swallowed, so only a button, the close button
// or a system close ends the box.
CMessageBox::CMessageBox(QWidget* owner, QString text, QString caption, int style, bool special)
    : WindowImplBase(special ? QStringLiteral("msg_box_4ac") : QStringLiteral("msg_box"),
                     Style{.topMost = false,
                           .toolWindow = false,
                           .applicationWindow = false,
                           .canMaximize = false,
                           .escape = EscapeKey::Swallow},
                     owner),
      text_(std::move(text)),
      caption_(std::move(caption)),
      style_(style),
      special_(special)
{
    // The window title carries the caption for the system; the styled title label is filled in
    // InitWindow.
    setWindowTitle(caption_);
}

void CMessageBox::SetNextAnswer(const QString& buttonName, Inspector inspect)
{
    Answers().push_back({buttonName, std::move(inspect)});
}

int CMessageBox::PendingAnswers()
{
    return static_cast<int>(Answers().size());
}

void CMessageBox::ClearAnswers()
{
    Answers().clear();
}

void CMessageBox::InitWindow()
{
    // The caption is escaped so markup characters in it show literally inside the bold span.
    SetMarkup(QStringLiteral("title"),
              QStringLiteral("{i logo_s.png}{/i}{x 4}{c #FFFFFFF}{b}%1{/b}{/c}")
                  .arg(uikit::EscapeMarkup(caption_)));
    if (auto* message = Find<QLabel>(QStringLiteral("message"))) {
        message->setTextFormat(Qt::PlainText);
        message->setText(text_);
    }
    // Lay the form out at its own size so the label and the button row have their widths.
    if (layout() != nullptr) {
        layout()->activate();
        // Geometry is set before FitText and FillButtons, which read the label's and the row's
        // widths.
        layout()->setGeometry(rect());
    }
    FitText();
    FillButtons();
    HideSizeButtons();
}

void CMessageBox::HideSizeButtons()
{
    // The box is never minimised or maximised: only its close button shows.
    for (const char* name : {"minbtn", "maxbtn", "restorebtn"}) {
        if (auto* button = Find<QWidget>(QString::fromLatin1(name))) {
            button->hide();
        }
    }
}

void CMessageBox::FitText()
{
    auto* message = Find<QLabel>(QStringLiteral("message"));
    if (message == nullptr) {
        return;
    }
    const QFontMetrics metrics(message->font());
    // The text is measured wrapped at the label's current width.
    const int needed =
        metrics.boundingRect(QRect(0, 0, message->width(), kMeasureHeight), Qt::TextWordWrap, text_)
            .height();
    const int available = message->height();
    if (needed <= available) {
        return;
    }
    // The window grows by exactly the shortfall, capped: height 200, label 60, text needing 100
    // gives 240 unless kMaxGrownHeight is lower.
    const int grown = std::min(kMaxGrownHeight, height() + needed - available);
    // A cap at or below the current height leaves the window and label unchanged.
    if (grown <= height()) {
        return;
    }
    // The label takes the whole growth, not the spacers around it.
    message->setMinimumHeight(available + grown - height());
    // In the example the label's minimum becomes 60 + 240 - 200 = 100, the height the text needs.
    resize(width(), grown);
    if (layout() != nullptr) {
        // Re-lays the children at the new size.
        layout()->setGeometry(rect());
    }
}

void CMessageBox::FillButtons()
{
    auto* row = Find<QWidget>(QStringLiteral("buttons"));
    if (row == nullptr || row->layout() == nullptr) {
        return;
    }
    auto* box = qobject_cast<QBoxLayout*>(row->layout());
    const std::vector<MessageBoxButton> buttons = MessageBoxButtons(style_);
    const int count = static_cast<int>(buttons.size());
    // With row width W and n buttons, n + 1 equal spacers share what the buttons leave: gap = (W -
    // n * kButtonWidth) / (n + 1).
    const int gap = (row->width() - kButtonWidth * count) / (count + 1);
    auto addSpacer = [&] {
        // A lone button is centred by stretches on both sides instead of fixed-width spacers.
        if (count == 1) {
            box->addStretch(1);
            return;
        }
        auto* spacer = new QLabel(row);
        // A row narrower than its buttons gives a negative gap, clamped to zero.
        spacer->setFixedWidth(std::max(0, gap));
        box->addWidget(spacer);
    };
    // A spacer before each button and one more after the loop.
    for (const MessageBoxButton& wanted : buttons) {
        addSpacer();
        auto* button = new QPushButton(QString::fromUtf8(wanted.text), row);
        button->setObjectName(QString::fromLatin1(wanted.name));
        button->setFixedSize(kButtonWidth, kButtonHeight);
        button->setCursor(Qt::PointingHandCursor);
        // The result comes from the button's name, so clicking "btn_no" closes with kIdNo.
        const int result = MessageBoxResult(button->objectName());
        connect(button, &QPushButton::clicked, this, [this, result] { Close(result); });
        box->addWidget(button);
    }
    addSpacer();
}

void CMessageBox::Notify(const uikit::Notification& notification)
{
    // Only clicks count; the row's buttons close through their own clicked connections, not here.
    if (notification.type != u"click") {
        return;
    }
    if (notification.sender == u"closebtn") {
        Close(kIdClose);
    } else if (notification.sender == u"web_show") {
        // The policy page opens in the browser and the box stays open.
        OpenWebPage(QString::fromStdString(WebSitePageUrl() + "fbpolicy.html"));
    }
}

void CMessageBox::reject()
{
    // A system close (Alt+F4, the window manager) counts as the close button.
    Close(kIdClose);
}

int CMessageBox::Run()
{
    if (!Create()) {
        return 0;
    }
    CentreOn(parentWidget());
    // The answer runs from a zero-delay timer, which fires inside DoModal's loop once the box is
    // shown.
    if (!Answers().empty()) {
        Answer answer = std::move(Answers().front());
        Answers().pop_front();
        QTimer::singleShot(0, this, [this, answer = std::move(answer)] {
            if (answer.inspect) {
                answer.inspect(*this);
                // A box the inspector already closed gets no click.
                if (!isVisible()) {
                    return;  // the inspector closed the box itself
                }
            }
            // An answer naming no button in this box closes it with 0 so the modal loop cannot
            // wait forever.
            if (auto* button = Find<QAbstractButton>(answer.button)) {
                button->click();
            } else {
                qWarning("message box: no button '%s' to answer with", qPrintable(answer.button));
                Close(0);
            }
        });
    }
    // Returns the value the box was closed with.
    return DoModal();
}

int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, int style)
{
    // The box lives on the stack; Run blocks until it closes.
    CMessageBox box(owner, text, caption, style);
    return box.Run();
}

}  // namespace orvale::app

// SPDX-License-Identifier: GPL-3.0-or-later
// CallingPopWindow: the caller's name and the answer, reject and close buttons.
#include "app/popups/calling_pop_window.h"

#include <QLabel>

#include "engine/sip_engine.h"

namespace orvale::app {

CallingPopWindow::CallingPopWindow(QWidget* parent)
    : SlidingWindow(QStringLiteral("call_pop"), parent)
{
}

CallingPopWindow::~CallingPopWindow() = default;

void CallingPopWindow::SetCaller(const QString& text)
{
    if (auto* label = Find<QLabel>(QStringLiteral("caller"))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
}

QString CallingPopWindow::Caller() const
{
    const auto* label = Find<QLabel>(QStringLiteral("caller"));
    return label != nullptr ? label->text() : QString();
}

void CallingPopWindow::Notify(const uikit::Notification& n)
{
    if (n.type != QLatin1String(uikit::notify::kClick)) {
        return;
    }
    if (n.sender == u"answer") {
        if (engine_ != nullptr) {
            engine_->AnswerCall();
        }
    } else if (n.sender == u"hangup") {
        if (engine_ != nullptr) {
            engine_->HangupAll();
        }
    } else if (n.sender == u"closebtn") {
        HideNow();  // the call goes on ringing in the main window
    }
}

}  // namespace orvale::app

// SPDX-License-Identifier: GPL-3.0-or-later
// CallingPopWindow: the incoming-call popup ("call_pop"). It names the caller and lets the user
// answer or reject without opening the main window; closing it leaves the call ringing.
#pragma once

#include "app/popups/sliding_window.h"

namespace orvale {
class SipEngine;
}

namespace orvale::app {

// Slide-in time of the popup on an incoming call.
inline constexpr int kCallPopSlideInMs = 500;

class CallingPopWindow : public SlidingWindow {
    Q_OBJECT

public:
    explicit CallingPopWindow(QWidget* parent = nullptr);
    ~CallingPopWindow() override;

    // The engine whose incoming call "answer" and "hangup" act on (null: the buttons do nothing).
    void SetEngine(SipEngine* engine) { engine_ = engine; }
    // "caller" shows the text as it is (names are the user's own, never markup).
    void SetCaller(const QString& text);
    QString Caller() const;

protected:
    void Notify(const uikit::Notification& notification) override;

private:
    SipEngine* engine_ = nullptr;
};

}  // namespace orvale::app

// SPDX-License-Identifier: GPL-3.0-or-later
// CallArea: the main window's call area. It places, answers and ends calls on the window's
// engine, follows the engine's call events with the call view's labels, levels, quality image and
// recording box, rings and shows the incoming-call popup and notification, and resets the area
// when a call ends. It lives as long as its window and works on the window's controls.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace orvale::app {

class EngineEvents;
class MainPanel;

class CallArea : public QObject {
    Q_OBJECT

public:
    explicit CallArea(MainPanel& window);

    // Follows the engine's call events (connected in the window's order of subscriptions).
    void Connect(EngineEvents* events);

    // Places a call to `number` (nothing when it is empty or a call exists); a sip: address is
    // called as it is.
    void Dial(const QString& number);
    // "dial_btn": answers a ringing call, else dials the number field (or shows the server
    // information for its command, or picks the latest call when the field is empty).
    void OnDialButton();
    // "hangup_btn": ends every call and empties the number field.
    void OnHangupButton();
    // "record_chk", with its state before the click.
    void OnRecordClick(bool wasTicked);
    // The 40 ms view of a running call: time, levels, microphone volume, loss image.
    void UpdateCallView();
    // Hides the incoming-call popup and withdraws the call's desktop notification.
    void HideIncomingCall();

    // How long a failed call's reason stays in the call area.
    static constexpr int kFailureShownMs = 5000;

private:
    void OnNewCall(int direction, const QString& number);
    void OnCallConnected();
    void OnCallEnded();
    // Whether the engine still has a call when one ended (a transfer's other call).
    bool CallGoesOn() const;
    void EndOfCallReset();
    void OnNetworkQuality(int rttMs);
    // Keeps the call area up with the reason a call failed, for kFailureShownMs.
    void ShowFailure(int code);
    void StartRecording();

    MainPanel& window_;
    QTimer failureShown_;
};

}  // namespace orvale::app

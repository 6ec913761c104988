// SPDX-License-Identifier: GPL-3.0-or-later
// EngineEvents: the engine's observer for the windows. Each callback arrives inside the engine's
// own call stack; it is copied and re-emitted as a Qt signal from the event loop (always queued),
// so no window code ever runs inside the engine, and a window may call the engine back freely.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

namespace orvale {
class SipEngineStateObserver;
}

namespace orvale::app {

// The engine's record of a finished call, copied out of the callback. (The engine's own record
// type is not used here so that window code can include the user store, whose record shares its
// name.)
struct EngineCallLog {
    QString from;
    QString to;
    int status = 0;     // 0 success, 1 aborted, 2 missed, 3 declined
    int direction = 0;  // 0 outgoing, 1 incoming
    int duration = 0;   // seconds
    QString startDate;
    QString recordFile;
    intptr_t tag = 0;  // the application's tag of the call, 0 when none
};

class EngineEvents : public QObject {
    Q_OBJECT

public:
    explicit EngineEvents(QObject* parent = nullptr);
    ~EngineEvents() override;

    // The observer to hand to the engine's SetObserver. Its callbacks run inside the engine's tick
    // and only queue the signals below.
    SipEngineStateObserver* Observer() const;

signals:
    void engineState(int state);
    void registrationState(int state, int code);
    void newCall(int direction, const QString& peer, bool video);
    void callProgress();
    void callRinging();
    void callConnected();
    void callPaused();
    void callResuming();
    void callEnded();
    void callFailed(int code);
    void networkQuality(int rttMs);
    void dtmfReceived(char digit);
    void callLogUpdated(const orvale::app::EngineCallLog& record);
    void reserved(int a, int b);

private:
    class Relay;
    std::unique_ptr<Relay> relay_;
};

}  // namespace orvale::app

Q_DECLARE_METATYPE(orvale::app::EngineCallLog)

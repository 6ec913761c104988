// SPDX-License-Identifier: GPL-3.0-or-later
// EngineDriver: runs the engine's tick on the UI thread only when there is work. The engine's
// event descriptor (readable while SIP events wait) is watched by a socket notifier, a
// single-shot timer fires at the engine's next deadline, and the 40 ms timer of the call view
// runs only while a call is shown. An idle client sleeps.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>

namespace orvale::app {

class EngineDriver : public QObject {
    Q_OBJECT

public:
    static constexpr int kCallTickMilliseconds = 40;

    struct Hooks {
        int eventFd = -1;                       // -1: none
        std::function<void()> tick;             // one pass of the engine's work
        std::function<int()> nextMilliseconds;  // until the next deadline; -1 none
    };

    explicit EngineDriver(Hooks hooks, QObject* parent = nullptr);
    ~EngineDriver() override;

    // Starts watching; runs one tick at once.
    void Start();
    void Stop();

    // The 40 ms timer, while a call's view is shown.
    void SetCallShown(bool shown);
    bool IsCallShown() const { return callTimer_.isActive(); }

    // Re-reads the deadline. Runs by itself each time the event loop is about to sleep, so a
    // request to the engine from a window's handler is covered without calling it.
    void Reschedule();

    // Milliseconds of the pending deadline timer, -1 when none is pending.
    int PendingDeadline() const { return deadline_.isActive() ? deadline_.interval() : -1; }
    quint64 Ticks() const { return ticks_; }

private:
    void Tick();

    Hooks hooks_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer deadline_;
    QTimer callTimer_;
    bool running_ = false;
    quint64 ticks_ = 0;
};

}  // namespace orvale::app

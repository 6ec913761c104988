// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM, SIGINT and SIGHUP (session end, Ctrl+C, a closed terminal) become one more request for
// the client's orderly exit, run on the UI thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace orvale::app {

// Catches the signals from now on (no Qt needed yet); what arrives waits for a QuitSignals.
void CatchQuitSignals();

class QuitSignals : public QObject {
    Q_OBJECT

public:
    // One per process. `onQuit` runs on the UI thread for each signal that arrives, also for
    // those caught before this object existed.
    explicit QuitSignals(std::function<void()> onQuit, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void()> onQuit_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orvale::app

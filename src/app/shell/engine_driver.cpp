// SPDX-License-Identifier: GPL-3.0-or-later
// EngineDriver: event descriptor, next deadline and the call view's timer.
#include "app/shell/engine_driver.h"

#include <QAbstractEventDispatcher>

namespace orvale::app {

EngineDriver::EngineDriver(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks))
{
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &EngineDriver::Tick);
    callTimer_.setInterval(kCallTickMilliseconds);
    connect(&callTimer_, &QTimer::timeout, this, &EngineDriver::Tick);
}

EngineDriver::~EngineDriver() = default;

void EngineDriver::Start()
{
    running_ = true;
    if (hooks_.eventFd >= 0 && notifier_ == nullptr) {
        notifier_ = std::make_unique<QSocketNotifier>(hooks_.eventFd, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &EngineDriver::Tick);
    }
    if (notifier_ != nullptr) {
        notifier_->setEnabled(true);
    }
    // Windows call the engine from their own handlers (register, dial, answer...), which may set
    // a new deadline; reading it each time the loop is about to sleep means none is missed.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &EngineDriver::Reschedule, Qt::UniqueConnection);
    }
    Tick();
}

void EngineDriver::Stop()
{
    running_ = false;
    if (notifier_ != nullptr) {
        notifier_->setEnabled(false);
    }
    deadline_.stop();
    callTimer_.stop();
}

void EngineDriver::SetCallShown(bool shown)
{
    if (shown && running_) {
        if (!callTimer_.isActive()) {
            callTimer_.start();
        }
    } else {
        callTimer_.stop();
    }
}

void EngineDriver::Tick()
{
    if (!running_) {
        return;
    }
    ++ticks_;
    hooks_.tick();
    Reschedule();
}

void EngineDriver::Reschedule()
{
    if (!running_) {
        return;
    }
    const int next = hooks_.nextMilliseconds ? hooks_.nextMilliseconds() : -1;
    if (next < 0) {
        deadline_.stop();
        return;
    }
    // Due now: run on the next pass of the event loop, after what is already queued.
    if (!deadline_.isActive() || deadline_.remainingTime() != next) {
        deadline_.start(next);
    }
}

}  // namespace orvale::app

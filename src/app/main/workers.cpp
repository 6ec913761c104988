// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main/workers.h"

#include <condition_variable>
#include <mutex>

namespace orvale::app {

void Workers::Start(std::function<void(std::stop_token)> work)
{
    // Finished workers are dropped first, so they do not pile up across calls.
    Reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The done flag is shared with the thread and is set only after work returns, so Reap and
    // Running see a finished worker without joining it.
    workers_.push_back({done, std::jthread([done, work = std::move(work)](std::stop_token token) {
                            work(token);
                            done->store(true);
                        })});
}

void Workers::StopAll()
{
    // Every stop is requested before any join, so the workers wind down together instead of one
    // after another.
    for (Worker& worker : workers_) {
        worker.thread.request_stop();
    }
    workers_.clear();  // each jthread joins as it goes
}

int Workers::Running() const
{
    int running = 0;
    for (const Worker& worker : workers_) {
        running += worker.done->load() ? 0 : 1;
    }
    return running;
}

void Workers::Reap()
{
    workers_.remove_if([](const Worker& worker) { return worker.done->load(); });
}

bool Workers::Sleep(std::stop_token token, std::chrono::milliseconds delay)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate never holds, so the wait ends only at the timeout or at a stop request through
    // the token.
    wake.wait_for(lock, token, delay, [] { return false; });
    return !token.stop_requested();
}

}  // namespace orvale::app

// SPDX-License-Identifier: GPL-3.0-or-later
// Workers: the short-lived threads a window starts (balance, advertisement). Each gets a stop
// token; the owner's destruction asks every running thread to stop and joins it, so no worker
// outlives the window whose results it posts.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <thread>

namespace orvale::app {

class Workers {
public:
    Workers() = default;
    ~Workers() { StopAll(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void Start(std::function<void(std::stop_token)> work);
    // Asks every worker to stop and waits for them.
    void StopAll();
    int Running() const;

    // Waits `delay` or until a stop is asked; true when the full time passed.
    static bool Sleep(std::stop_token token, std::chrono::milliseconds delay);

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    void Reap();

    std::list<Worker> workers_;
};

}  // namespace orvale::app

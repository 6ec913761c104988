// SPDX-License-Identifier: GPL-3.0-or-later
// WaitUntil: tests wait for an event, not for a time. The predicate may also drive the code
// under test (run a tick, drain a socket) before it answers.
#pragma once

#include <chrono>
#include <thread>

namespace orvale::testing {

// Asks `done` every `poll` until it holds or `within` has passed; returns its last answer.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds within,
               std::chrono::milliseconds poll = std::chrono::milliseconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// The same with the time limit in milliseconds.
template <typename Predicate>
bool WaitUntil(Predicate done, int milliseconds)
{
    return WaitUntil(done, std::chrono::milliseconds(milliseconds), std::chrono::milliseconds(10));
}

}  // namespace orvale::testing

// SPDX-License-Identifier: GPL-3.0-or-later
// Received telephone events.
#include "core/dtmf_events.h"

namespace orvale {

char telephone_event_char(int event)
{
    if (event >= 0 && event <= 9) {
        // Events 0..9 give digits, and 12..15 give letters: 13 gives 'A' + 1 = 'B'.
        return static_cast<char>('0' + event);
    }
    if (event == 10) {
        return '*';
    }
    if (event == 11) {
        return '#';
    }
    if (event >= 12 && event <= 15) {
        return static_cast<char>('A' + event - 12);
    }
    return 0;
}

void TelephoneEventQueue::OnReceivedTelephoneEvent(int /*channel*/, int event, bool end)
{
    // The end report is dropped, so each event is queued once, at its start.
    if (end) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    // The lock is released before wake_ runs, so wake_ may call Take without blocking on mutex_.
    if (wake_) {
        wake_();
    }
}

char TelephoneEventQueue::Take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Events with no character are discarded, and the loop goes on to the next event.
    while (!events_.empty()) {
        const int event = events_.front();
        events_.pop_front();
        if (const char c = telephone_event_char(event)) {
            return c;
        }
    }
    return 0;
}

}  // namespace orvale

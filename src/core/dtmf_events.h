// SPDX-License-Identifier: GPL-3.0-or-later
// Telephone events (RFC 4733) received on a call's voice channel, handed from the voice engine's
// thread to the core's thread, which reports them as DTMF digits.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "voice/voice_types.h"

namespace orvale {

class TelephoneEventQueue final : public voice::TelephoneEventObserver {
public:
    // Voice engine thread: keeps the start of each event.
    void OnReceivedTelephoneEvent(int channel, int event, bool end) override;
    // Core thread: the next digit character, 0 when none is waiting.
    char Take();
    // Called (on the voice engine's thread) after each event is queued.
    void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }

private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<int> events_;
};

// '0'..'9', '*', '#', 'A'..'D' for events 0..15; 0 for other events.
char telephone_event_char(int event);

}  // namespace orvale

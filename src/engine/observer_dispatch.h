// SPDX-License-Identifier: GPL-3.0-or-later
// Which observer callback a call state or registration state produces.
#pragma once

#include "core/call_state.h"

namespace orvale {

enum class ObserverCall {
    None,
    NewCallIncoming,
    NewCallOutgoing,
    CallProgress,
    CallRinging,
    CallConnected,
    CallPaused,
    CallResuming,
    CallEnded,
    CallFailed,
};

ObserverCall observer_call_for_state(CallState state);

// Registration states 1..4 pass on; other states give false.
bool observer_reports_registration(int state);

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Call state to observer callback mapping.
#include "engine/observer_dispatch.h"

namespace orvale {

// Several core states share one callback. Outgoing ringing and early media both report ringing,
// and local and remote pause both report paused. Any state not listed maps to None, for which the
// bridge calls nothing.
ObserverCall observer_call_for_state(CallState state)
{
    switch (state) {
        case CallState::CallIncomingReceived:
            return ObserverCall::NewCallIncoming;
        case CallState::CallOutgoingInit:
            return ObserverCall::NewCallOutgoing;
        case CallState::CallOutgoingProgress:
            return ObserverCall::CallProgress;
        case CallState::CallOutgoingRinging:
        case CallState::CallOutgoingEarlyMedia:
            return ObserverCall::CallRinging;
        case CallState::CallStreamsRunning:
            return ObserverCall::CallConnected;
        case CallState::CallPaused:
        case CallState::CallPausedByRemote:
            return ObserverCall::CallPaused;
        case CallState::CallResuming:
            return ObserverCall::CallResuming;
        case CallState::CallEnd:
            return ObserverCall::CallEnded;
        case CallState::CallError:
            return ObserverCall::CallFailed;
        default:
            return ObserverCall::None;
    }
}

// The range is inclusive: 0, negatives and anything above 4 give false, so such states never reach
// the observer.
bool observer_reports_registration(int state)
{
    return state >= 1 && state <= 4;
}

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Names of the call states.
#include "core/call_state.h"

namespace orvale {

// Maps a numeric call state to its log name.
const char* call_state_name(int state)
{
    // Indexed by the enum's numeric value, so the order must follow CallState from 0 to 19.
    static const char* const kNames[kCallStateCount] = {
        "CallIdle",
        "CallIncomingReceived",
        "CallOutgoingInit",
        "CallOutgoingProgress",
        "CallOutgoingRinging",
        "CallOutgoingEarlyMedia",
        "CallConnected",
        "CallInConferencing",
        "CallStreamsRunning",
        "CallRecording",
        "CallPausing",
        "CallPaused",
        "CallResuming",
        "CallRefered",
        "CallError",
        "CallEnd",
        "CallPausedByRemote",
        "CallUpdatedByRemote",
        "CallIncomingEarlyMedia",
        "CallUpdated",
    };
    // Negative or out-of-range numbers get the fallback text instead of reading past the table.
    if (state < 0 || state >= kCallStateCount) {
        return "undefined state";
    }
    return kNames[state];
}

}  // namespace orvale

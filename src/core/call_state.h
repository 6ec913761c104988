// SPDX-License-Identifier: GPL-3.0-or-later
// The 20 states of a call and their names in the engine log.
#pragma once

namespace orvale {

enum class CallState : int {
    CallIdle = 0,
    CallIncomingReceived = 1,
    CallOutgoingInit = 2,
    CallOutgoingProgress = 3,
    CallOutgoingRinging = 4,
    CallOutgoingEarlyMedia = 5,
    CallConnected = 6,
    CallInConferencing = 7,
    CallStreamsRunning = 8,
    CallRecording = 9,
    CallPausing = 10,
    CallPaused = 11,
    CallResuming = 12,
    CallRefered = 13,
    CallError = 14,
    CallEnd = 15,
    CallPausedByRemote = 16,
    CallUpdatedByRemote = 17,
    CallIncomingEarlyMedia = 18,
    CallUpdated = 19,
};

inline constexpr int kCallStateCount = 20;

// "CallIdle" ... "CallUpdated"; "undefined state" for any other number.
const char* call_state_name(int state);
inline const char* call_state_name(CallState state)
{
    return call_state_name(static_cast<int>(state));
}

}  // namespace orvale

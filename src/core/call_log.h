// SPDX-License-Identifier: GPL-3.0-or-later
// The call log: one entry per call, completed with status and duration when the call ends, kept
// newest first (at most 15 entries), with the count of missed calls.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/call_state.h"

namespace orvale {

enum CallLogStatus : int {
    kCallLogSuccess = 0,
    kCallLogAborted = 1,
    kCallLogMissed = 2,
    kCallLogDeclined = 3,
};

inline constexpr int kCallDirectionOutgoing = 0;
inline constexpr int kCallDirectionIncoming = 1;
inline constexpr int kCallLogMaxEntries = 15;
inline constexpr size_t kRecordFileMax = 2048;

struct CallLog {
    int direction = kCallDirectionOutgoing;
    int status = kCallLogSuccess;
    std::string from;  // address texts
    std::string to;
    std::string start_date;  // local time "%Y-%m-%d %H:%M"
    int duration = 0;        // seconds
    std::string text;
    intptr_t tag = 0;
    std::string record_file;  // recording path, empty when none
};

std::unique_ptr<CallLog> call_log_new(int direction, std::string from, std::string to,
                                      time_t created);

// "%Y-%m-%d %H:%M" in local time.
std::string call_log_date(time_t when);

// The status the end-of-call procedure records for a call leaving in `state`.
int call_log_status_at_end(CallState state, bool reason_declined, bool marked_missed);

// Whether the peer ending a call marks its entry missed: an incoming call that was never answered.
// (An incoming call answered and then ended by the peer stays a success with its duration.)
bool peer_end_marks_missed(int direction, time_t connect_time);

class CallLogBook {
public:
    using DisplayStatus = std::function<void(const std::string&)>;

    // Completes `entry` with status s and puts it at the front; returns the stored entry.
    // `connect_time` 0 means the call never connected.
    CallLog* Complete(std::unique_ptr<CallLog> entry, int status, time_t connect_time, time_t now,
                      const DisplayStatus& display_status);

    const std::deque<std::unique_ptr<CallLog>>& Entries() const { return entries_; }
    int MissedCalls() const { return missed_; }
    void SetMaximum(int maximum) { maximum_ = maximum; }
    void Clear() { entries_.clear(); }

private:
    std::deque<std::unique_ptr<CallLog>> entries_;
    int maximum_ = kCallLogMaxEntries;
    int missed_ = 0;
};

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Call log entries and their completion.
#include "core/call_log.h"

#include <cstdio>

namespace orvale {

// Only the direction, addresses and start date are set here; status stays success and duration
// zero until CallLogBook::Complete fills them in.
std::unique_ptr<CallLog> call_log_new(int direction, std::string from, std::string to,
                                      time_t created)
{
    auto entry = std::make_unique<CallLog>();
    entry->direction = direction;
    entry->from = std::move(from);
    entry->to = std::move(to);
    entry->start_date = call_log_date(created);
    return entry;
}

std::string call_log_date(time_t when)
{
    struct tm local {};
    localtime_r(&when, &local);
    char text[128];
    // strftime returns 0 when the text does not fit the buffer, and the date is then left empty.
    if (strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local) == 0) {
        return {};
    }
    return text;
}

int call_log_status_at_end(CallState state, bool reason_declined, bool marked_missed)
{
    // The checks run in order, so an error state wins over a decline, and a decline over a missed
    // mark.
    if (state == CallState::CallError) {
        return kCallLogAborted;
    }
    if (reason_declined) {
        return kCallLogDeclined;
    }
    if (marked_missed) {
        return kCallLogMissed;
    }
    return kCallLogSuccess;
}

bool peer_end_marks_missed(int direction, time_t connect_time)
{
    return direction == kCallDirectionIncoming && connect_time == 0;
}

CallLog* CallLogBook::Complete(std::unique_ptr<CallLog> entry, int status, time_t connect_time,
                               time_t now, const DisplayStatus& display_status)
{
    // The duration is in seconds, for example connected at 100 and ended at 160 gives 60.
    entry->duration = connect_time == 0 ? 0 : static_cast<int>(now - connect_time);
    if (status == kCallLogMissed) {
        const int before = missed_;
        ++missed_;
        char text[64];
        // The count before the increment picks the wording: the first miss reads "1 call", later
        // ones read "2 calls" and so on.
        snprintf(text, sizeof(text),
                 before == 0 ? "You have missed %i call." : "You have missed %i calls.", missed_);
        if (display_status) {
            display_status(text);
        }
        entry->status = kCallLogMissed;
        entry->duration = 0;
    } else {
        entry->status = status;
    }
    entries_.push_front(std::move(entry));
    // Trimming from the back drops the oldest entries first.
    while (static_cast<int>(entries_.size()) > maximum_) {
        entries_.pop_back();
    }
    // The book keeps ownership, so the pointer lasts only until the entry is trimmed or cleared.
    return entries_.front().get();
}

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// The stack's calls by id, and the look-ups that cross them (dialogs, Replaces, repeated INVITEs,
// stray 2xx). Never included outside src/sipstack.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "sipstack/call_session.h"

namespace orvale::sip {

class CallTable {
public:
    Call* Find(int cid) const;
    Call* Add(std::unique_ptr<Call> call);
    void Remove(int cid);

    // Dialog `did` of any call; `*call_out` (if given) is its call.
    Dialog* FindDialog(int did, Call** call_out = nullptr) const;
    // The dialog a request from a peer belongs to; `*call_out` (if given) is its call.
    Dialog* FindDialogForRequest(osip_message_t* request, Call** call_out = nullptr) const;
    // The call id of the dialog named by a Replaces value (RFC 3891), or a negative result.
    int FindByReplaces(std::string_view replaces) const;

    // A repeated INVITE (after our 2xx its server transaction is gone) or re-INVITE gets our
    // 2xx again; true when it was one and must not start anything.
    bool RepeatAnswerToRepeatedInvite(TransactionLayer& layer, osip_message_t* invite) const;
    // A 2xx to one of our INVITEs that matched no transaction.
    void OnUnmatched2xx(TransactionLayer& layer, osip_message_t* answer);

    // The 2xx ACK waits of every call; the earliest deadline among them.
    void AckWaitPass(TransactionLayer& layer, Clock::time_point now);
    std::optional<Clock::time_point> AckDeadline() const;
    // The session refreshes and expiries (RFC 4028) of every call; the earliest among them.
    void SessionTimerPass(TransactionLayer& layer, Clock::time_point now);
    std::optional<Clock::time_point> SessionTimerDeadline() const;
    // Removes the calls with nothing left and tells the application (kCallReleased).
    void ReleaseFinished(TransactionLayer& layer);
    // Stops every 2xx retransmission and drops every call (the stack shuts down).
    void Clear(TransactionLayer& layer);

private:
    std::map<int, std::unique_ptr<Call>> calls_;
};

}  // namespace orvale::sip

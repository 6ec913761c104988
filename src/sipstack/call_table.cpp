// SPDX-License-Identifier: GPL-3.0-or-later
// The stack's calls by id and the look-ups across them.
#include "sipstack/call_table.h"

#include <algorithm>
#include <string>

#include "sipstack/sipstack.h"

namespace orvale::sip {

// Looks up without inserting, so an unknown cid gives null and leaves the map unchanged.
Call* CallTable::Find(int cid) const
{
    auto it = calls_.find(cid);
    return it != calls_.end() ? it->second.get() : nullptr;
}

// Keys the call by its own cid, so `call` must not be null; the table keeps ownership, and a call
// already under that cid is replaced and destroyed.
Call* CallTable::Add(std::unique_ptr<Call> call)
{
    Call* raw = call.get();
    calls_[raw->cid()] = std::move(call);
    return raw;
}

// Destroys the call at once, and an unknown cid does nothing; unlike ReleaseFinished and Clear, it
// neither stops retransmissions nor pushes an event.
void CallTable::Remove(int cid)
{
    calls_.erase(cid);
}

// Scans the calls in ascending cid and stops at the first match; `*call_out` is written only on a
// match.
Dialog* CallTable::FindDialog(int did, Call** call_out) const
{
    for (const auto& [cid, call] : calls_) {
        if (Dialog* d = call->FindDialog(did)) {
            if (call_out != nullptr)
                *call_out = call.get();
            return d;
        }
    }
    return nullptr;
}

Dialog* CallTable::FindDialogForRequest(osip_message_t* request, Call** call_out) const
{
    for (const auto& [cid, call] : calls_) {
        if (Dialog* d = call->FindDialogForRequest(request)) {
            if (call_out != nullptr)
                *call_out = call.get();
            return d;
        }
    }
    return nullptr;
}

// Example: "a1@host;to-tag=x;from-tag=y" gives call_id "a1@host", to_tag "x" and from_tag "y"; a
// missing parameter gives an empty tag, which is still passed to HasDialog.
int CallTable::FindByReplaces(std::string_view replaces) const
{
    // RFC 3891: call-id;to-tag=...;from-tag=...
    std::string text(replaces);
    std::string call_id = text.substr(0, text.find(';'));
    auto param = [&](const char* name) -> std::string {
        std::string key = std::string(";") + name + "=";
        size_t pos = text.find(key);
        if (pos == std::string::npos)
            return {};
        pos += key.size();
        // With no later ';', find returns npos and substr takes the rest of the text.
        return text.substr(pos, text.find(';', pos) - pos);
    };
    const std::string to_tag = param("to-tag");
    const std::string from_tag = param("from-tag");
    while (!call_id.empty() && call_id.back() == ' ')
        call_id.pop_back();
    // An empty Call-ID is a malformed value (kSipBadParameter), kept apart from a well-formed one
    // that names no dialog (kSipNotFound).
    if (call_id.empty())
        return kSipBadParameter;
    for (const auto& [cid, call] : calls_) {
        if (call->HasDialog(call_id, to_tag, from_tag))
            return cid;
    }
    return kSipNotFound;
}

bool CallTable::RepeatAnswerToRepeatedInvite(TransactionLayer& layer, osip_message_t* invite) const
{
    // After our 2xx the INVITE server transaction is gone; a retransmitted INVITE matches the
    // call by Call-ID, From tag, CSeq and branch and must not start a second call.
    std::string to_tag;
    TagOf(invite->to, &to_tag);
    if (!to_tag.empty()) {
        // A re-INVITE repeated after our 2xx: same CSeq as the last one of the dialog.
        Call* call = nullptr;
        Dialog* d = FindDialogForRequest(invite, &call);
        // A CSeq other than the dialog's last remote one is a new re-INVITE, not a repeat, so the
        // caller gets false.
        if (d == nullptr || std::atoi(invite->cseq->number) != d->od->remote_cseq)
            return false;
        call->RepeatOwn2xx(layer, d, invite);
        return true;
    }
    // Without a To tag it is an initial INVITE; the first call that recognizes it repeats its 2xx
    // on every dialog (null dialog).
    for (const auto& [cid, call] : calls_) {
        if (call->IsInitialInvite(invite)) {
            call->RepeatOwn2xx(layer, nullptr, invite);
            return true;
        }
    }
    return false;
}

// The first call that claims the 2xx ends the search; a 2xx that no call claims is dropped here
// without an event.
void CallTable::OnUnmatched2xx(TransactionLayer& layer, osip_message_t* answer)
{
    for (const auto& [cid, call] : calls_) {
        if (call->OnUnmatched2xx(layer, answer))
            return;
    }
}

void CallTable::AckWaitPass(TransactionLayer& layer, Clock::time_point now)
{
    for (auto& [cid, call] : calls_)
        call->AckWaitPass(layer, now);
}

// The minimum over the calls' own deadlines; nullopt only when no call has one.
std::optional<Clock::time_point> CallTable::AckDeadline() const
{
    std::optional<Clock::time_point> next;
    for (const auto& [cid, call] : calls_) {
        if (auto at = call->AckDeadline(); at && (!next || *at < *next))
            next = at;
    }
    return next;
}

void CallTable::SessionTimerPass(TransactionLayer& layer, Clock::time_point now)
{
    for (auto& [cid, call] : calls_)
        call->SessionTimerPass(layer, now);
}

std::optional<Clock::time_point> CallTable::SessionTimerDeadline() const
{
    std::optional<Clock::time_point> next;
    for (const auto& [cid, call] : calls_) {
        if (auto at = call->SessionTimerDeadline(); at && (!next || *at < *next))
            next = at;
    }
    return next;
}

// erase returns the next iterator, so the loop stays valid while removing; the event and
// StopRetransmissions read the Call before erase destroys it.
void CallTable::ReleaseFinished(TransactionLayer& layer)
{
    for (auto it = calls_.begin(); it != calls_.end();) {
        Call* call = it->second.get();
        int last_did = -1;
        if (!call->Finished(&last_did)) {
            ++it;
            continue;
        }
        auto event = std::make_unique<SipEvent>();
        event->type = SipEventType::kCallReleased;
        event->cid = call->cid();
        event->did = last_did;
        call->StopRetransmissions(layer);
        layer.Push(std::move(event));
        it = calls_.erase(it);
    }
}

// Unlike ReleaseFinished, no kCallReleased event is pushed for the dropped calls.
void CallTable::Clear(TransactionLayer& layer)
{
    for (auto& [cid, call] : calls_)
        call->StopRetransmissions(layer);
    calls_.clear();
}

}  // namespace orvale::sip

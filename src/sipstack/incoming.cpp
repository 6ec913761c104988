// SPDX-License-Identifier: GPL-3.0-or-later
// Incoming messages: RFC 3581 stamping, matching to transactions, new requests and in-dialog ones.
#include <strings.h>

#include <cstring>

#include "common/log.h"
#include "sipstack/stack_internal.h"

namespace orvale::sip {
namespace {

// These are the fields later code reads without checking for null. A message that lacks any of
// them is dropped without an answer.
bool HasRequiredHeaders(osip_message_t* m)
{
    return m->call_id != nullptr && m->call_id->number != nullptr && m->cseq != nullptr &&
           m->cseq->number != nullptr && m->cseq->method != nullptr && m->from != nullptr &&
           m->to != nullptr && osip_list_size(&m->vias) > 0 &&
           static_cast<osip_via_t*>(osip_list_get(&m->vias, 0))->host != nullptr;
}

// RFC 3581: a request gets `received` when its source differs from its top Via (or when it asks
// for rport), and its empty `rport` is filled with the source port.
void StampVia(osip_message_t* request, const std::string& host, int port)
{
    // Not null: HasRequiredHeaders has already required a top Via with a host.
    auto* via = static_cast<osip_via_t*>(osip_list_get(&request->vias, 0));
    osip_generic_param_t* rport = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
    osip_generic_param_t* received = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
    if (received == nullptr && (rport != nullptr || host != via->host)) {
        osip_via_param_add(via, osip_strdup("received"), osip_strdup(host.c_str()));
    } else if (received != nullptr) {
        ReplaceOsipString(&received->gvalue, host);
    }
    // A bare ";rport" becomes, for instance, ";rport=5062". A value that is already present is
    // also overwritten.
    if (rport != nullptr)
        ReplaceOsipString(&rport->gvalue, std::to_string(port));
    // Marks the parsed message as changed, so the next serialisation includes the edited Via.
    osip_message_force_update(request);
}

// Option tags of Require that this stack understands (RFC 3891 Replaces).
constexpr const char* kSupportedOptions[] = {"replaces"};

bool IsSupportedOption(const std::string& tag)
{
    for (const char* known : kSupportedOptions) {
        // Option tags are compared case-insensitively.
        if (strcasecmp(tag.c_str(), known) == 0)
            return true;
    }
    return false;
}

// The option tags of every Require header that we do not support, comma-separated.
std::string UnsupportedRequired(osip_message_t* request)
{
    std::string out;
    osip_header_t* header = nullptr;
    // The call returns the position where the header was found, or a negative value when there is
    // none; ++pos resumes the search after that header.
    for (int pos = 0; (pos = osip_message_header_get_byname(request, "require", pos, &header)) >= 0;
         ++pos) {
        if (header == nullptr || header->hvalue == nullptr)
            continue;
        const std::string value = header->hvalue;
        size_t start = 0;
        // The `<=` also handles the last segment, including an empty one after a trailing comma.
        // Example: "replaces, 100rel ,timer" yields "100rel, timer".
        while (start <= value.size()) {
            size_t end = value.find(',', start);
            if (end == std::string::npos)
                end = value.size();
            std::string tag = value.substr(start, end - start);
            const size_t a = tag.find_first_not_of(" \t");
            const size_t b = tag.find_last_not_of(" \t");
            tag = a == std::string::npos ? "" : tag.substr(a, b - a + 1);
            if (!tag.empty() && !IsSupportedOption(tag))
                out += (out.empty() ? "" : ", ") + tag;
            start = end + 1;
        }
    }
    return out;
}

// RFC 3261 8.1.1.5: a CSeq number is an unsigned integer below 2^31.
bool ValidCSeqNumber(const char* number)
{
    if (number == nullptr || *number == '\0')
        return false;
    unsigned long long value = 0;
    for (const char* p = number; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        // The limit is checked after each digit, so the value cannot overflow. "2147483647"
        // passes, "2147483648" fails at its last digit, and leading zeros are accepted.
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value >= (1ULL << 31))
            return false;
    }
    return true;
}

// Returns an empty string when there is no Via or the top Via has no branch.
std::string TopBranch(osip_message_t* m)
{
    auto* via = static_cast<osip_via_t*>(osip_list_get(&m->vias, 0));
    if (via == nullptr)
        return {};
    osip_generic_param_t* branch = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("branch"), &branch);
    return branch != nullptr && branch->gvalue != nullptr ? branch->gvalue : "";
}

}  // namespace

// Hands the event to its transaction (which takes it); false when none matches.
static bool AddToTransaction(SipStack::Impl* impl, OsipEventPtr& evt, bool server)
{
    // With an empty key, matching falls back to osip's own search. Ownership is released only
    // after a match, so on false the caller still owns the event.
    const std::string key = SipStack::Impl::MatchKey(evt->sip, server);
    if (key.empty()) {
        if (osip_find_transaction_and_add_event(impl->osip, evt.get()) != 0)
            return false;
        evt.release();
        return true;
    }
    auto it = impl->tx_index.find(key);
    if (it == impl->tx_index.end())
        return false;
    evt->transactionid = it->second->transactionid;
    osip_transaction_add_event(it->second, evt.release());
    // Tells the loop that transactions have events waiting to be run.
    impl->work_added = true;
    return true;
}

void SipStack::Impl::HandleIncoming(OsipEventPtr evt, const std::string& host, int from_port)
{
    // Order of handling: requests are stamped before matching; ACKs with no transaction go to the
    // dialog; then come transaction retransmissions, then INVITE repeats after the transaction has
    // ended, and only then a new server transaction. A response with no transaction is used only
    // when it is a 2xx to INVITE.
    osip_message_t* sip = evt->sip;
    if (!HasRequiredHeaders(sip))
        return;
    if (MSG_IS_REQUEST(sip)) {
        if (sip->sip_method == nullptr || sip->req_uri == nullptr)
            return;
        StampVia(sip, host, from_port);
        if (MSG_IS_ACK(sip)) {
            if (!AddToTransaction(this, evt, true))
                HandleUnmatchedAck(sip);
            return;
        }
        if (AddToTransaction(this, evt, true))
            return;  // a retransmission
        if (MSG_IS_INVITE(sip) && IsInviteRetransmission(sip))
            return;
        osip_transaction_t* tr = osip_create_transaction(osip, evt.get());
        if (tr == nullptr)
            return;
        auto ctx = std::make_unique<TxContext>();
        ctx->key = MatchKey(sip, true);
        // A transaction with an empty key is not indexed and can only be found by osip's own
        // matching.
        if (!ctx->key.empty())
            tx_index[ctx->key] = tr;
        // The transaction takes the TxContext as its instance pointer.
        osip_transaction_set_your_instance(tr, ctx.release());
        transactions[tr->transactionid] = tr;
        osip_transaction_add_event(tr, evt.release());
        work_added = true;
        return;
    }
    if (AddToTransaction(this, evt, false))
        return;
    if (MSG_IS_STATUS_2XX(sip) && std::strcmp(sip->cseq->method, "INVITE") == 0)
        HandleUnmatched2xx(sip);
}

// Sends our last 2xx again to where the (re-)INVITE came from (RFC 3581).
static void ResendOk(SipStack::Impl* impl, Dialog* d, osip_message_t* invite)
{
    if (d->last_2xx == nullptr)
        return;
    auto* via = static_cast<osip_via_t*>(osip_list_get(&invite->vias, 0));
    osip_generic_param_t* received = nullptr;
    osip_generic_param_t* rport = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
    osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
    std::string h = received != nullptr && received->gvalue ? received->gvalue : via->host;
    int p = rport != nullptr && rport->gvalue ? std::atoi(rport->gvalue)
                                              : (via->port ? std::atoi(via->port) : 5060);
    impl->SendMessage(nullptr, d->last_2xx.get(), h, p);
}

bool SipStack::Impl::IsInviteRetransmission(osip_message_t* invite)
{
    // After our 2xx the INVITE server transaction is gone; a retransmitted INVITE matches the
    // call by Call-ID, From tag, CSeq and branch and must not start a second call.
    std::string to_tag;
    // A To tag means a re-INVITE. Only a CSeq equal to the dialog's last remote CSeq counts as a
    // repeat; a higher CSeq goes on as a new request.
    TagOf(invite->to, &to_tag);
    if (!to_tag.empty()) {
        // A re-INVITE repeated after our 2xx: same CSeq as the last one of the dialog.
        Call* call = nullptr;
        Dialog* d = FindDialogForRequest(invite, &call);
        if (d == nullptr || std::atoi(invite->cseq->number) != d->od->remote_cseq)
            return false;
        ResendOk(this, d, invite);
        return true;
    }
    const std::string branch = TopBranch(invite);
    std::string from_tag;
    TagOf(invite->from, &from_tag);
    // A linear scan of every call's initial INVITE. A match resends the last 2xx of each dialog of
    // that call.
    for (auto& [cid, call] : calls) {
        if (call->initial_request == nullptr)
            continue;
        osip_message_t* first = call->initial_request.get();
        std::string first_tag;
        TagOf(first->from, &first_tag);
        if (std::strcmp(first->call_id->number, invite->call_id->number) != 0 ||
            first_tag != from_tag || std::strcmp(first->cseq->number, invite->cseq->number) != 0 ||
            TopBranch(first) != branch) {
            continue;
        }
        for (auto& d : call->dialogs)
            ResendOk(this, d.get(), invite);
        return true;
    }
    return false;
}

void SipStack::Impl::HandleUnmatchedAck(osip_message_t* ack)
{
    Call* call = nullptr;
    Dialog* d = FindDialogForRequest(ack, &call);
    if (d == nullptr || call == nullptr)
        return;
    // Any ACK matching a dialog stops the 2xx retransmissions. Clearing last_2xx marks the first
    // ACK, so only that ACK raises kCallAck.
    osip_stop_200ok_retransmissions(osip, ack);
    d->awaiting_ack = false;
    if (d->last_2xx == nullptr)
        return;  // a repeated ACK
    d->last_2xx.reset();
    auto event = std::make_unique<SipEvent>();
    event->type = SipEventType::kCallAck;
    event->cid = call->cid;
    event->did = d->did;
    event->ack = CloneToSipMessage(ack);
    Push(std::move(event));
}

void SipStack::Impl::HandleUnmatched2xx(osip_message_t* answer)
{
    // The INVITE client transaction ends with the first 2xx; its retransmissions are ACKed here
    // from the dialog (RFC 3261 13.2.2.4).
    for (auto& [cid, call] : calls) {
        // The forked-2xx case is checked before the ACK resend and ends the search.
        Dialog* d = call->FindDialogForAnswer(answer);
        if (call->IsForked2xx(answer, d)) {
            call->EndForkedDialog(*this, answer, d);
            return;
        }
        if (d == nullptr || d->last_ack == nullptr)
            continue;
        // When either CSeq is missing, the stored ACK is resent without comparing them.
        if (d->last_ack->cseq != nullptr && answer->cseq != nullptr &&
            std::strcmp(d->last_ack->cseq->number, answer->cseq->number) != 0) {
            continue;
        }
        std::string host;
        int p = 0;
        NextHop(d->last_ack.get(), &host, &p);
        SendMessage(nullptr, d->last_ack.get(), host, p);
        return;
    }
}

void SipStack::Impl::AnswerStatus(osip_transaction_t* tr, int status)
{
    OsipMessagePtr answer;
    // The answer gets a new random 10-character To tag. If building the answer fails, nothing is
    // sent.
    if (BuildAnswer(&answer, tr->orig_request, status, RandomToken(10)) == kSipOk)
        SendAnswerOnTransaction(tr, std::move(answer));
}

// Returns 0 when the request may be acted on, otherwise the status to refuse it with. Checks run
// in order, so a bad version wins over a bad CSeq. A "sips" or "tel" URI gets 416.
int SipStack::Impl::CheckRequest(osip_message_t* request, std::string* unsupported)
{
    // RFC 3261 8.2: what a request must pass before a UAS acts on it.
    if (request->sip_version == nullptr || strcasecmp(request->sip_version, "SIP/2.0") != 0)
        return 505;
    if (!ValidCSeqNumber(request->cseq->number))
        return 400;
    const char* scheme = request->req_uri->scheme;
    if (scheme == nullptr || strcasecmp(scheme, "sip") != 0)
        return 416;
    // Require is not applied to CANCEL (RFC 3261 8.2.2.3).
    if (!MSG_IS_CANCEL(request)) {
        *unsupported = UnsupportedRequired(request);
        if (!unsupported->empty())
            return 420;
    }
    return 0;
}

void SipStack::Impl::OnNewRequest(osip_transaction_t* tr, osip_message_t* request)
{
    TxContext* ctx = ContextOf(tr);
    // A transaction without a context is left unanswered.
    if (ctx == nullptr)
        return;
    std::string unsupported;
    if (const int status = CheckRequest(request, &unsupported); status != 0) {
        LogMessage("sip: %s refused with %d", request->sip_method, status);
        OsipMessagePtr answer;
        if (BuildAnswer(&answer, request, status, RandomToken(10)) == kSipOk) {
            // Only a 420 fills `unsupported`, so only that answer carries an Unsupported header.
            if (!unsupported.empty())
                osip_message_set_header(answer.get(), "Unsupported", unsupported.c_str());
            SendAnswerOnTransaction(tr, std::move(answer));
        }
        return;
    }
    std::string to_tag;
    TagOf(request->to, &to_tag);
    // CANCEL is dispatched before the To tag is examined, so CANCEL is always handled by OnCancel
    // whether or not it carries a To tag.
    if (MSG_IS_CANCEL(request)) {
        OnCancel(tr, request);
        return;
    }
    if (!to_tag.empty()) {
        Call* call = nullptr;
        if (Dialog* d = FindDialogForRequest(request, &call)) {
            OnRequestInDialog(tr, request, call, d);
            return;
        }
        if (MSG_IS_NOTIFY(request)) {
            if (Subscription* sub = MatchSubscription(request)) {
                // A true result means the subscription has ended, so it is released by its id.
                if (sub->OnNotify(*this, tr, request))
                    ReleaseSubscription(sub->sid());
                return;
            }
        }
        if (MSG_IS_SUBSCRIBE(request)) {
            if (Notification* n = MatchNotification(request)) {
                OnNewSubscribe(tr, request, n);
                return;
            }
        }
        // A To tag that matches no dialog, subscription or notification gets 481.
        AnswerStatus(tr, 481);
        return;
    }
    if (MSG_IS_INVITE(request)) {
        OnNewInvite(tr, request);
    } else if (MSG_IS_SUBSCRIBE(request)) {
        OnNewSubscribe(tr, request, nullptr);
    } else if (MSG_IS_NOTIFY(request)) {
        if (Subscription* sub = MatchSubscription(request)) {
            if (sub->OnNotify(*this, tr, request))
                ReleaseSubscription(sub->sid());
        } else {
            AnswerStatus(tr, 481);
        }
    } else if (MSG_IS_BYE(request)) {
        // A BYE without a To tag cannot belong to a dialog.
        AnswerStatus(tr, 481);
    } else {
        OnOutOfDialogRequest(tr, request);
    }
}

void SipStack::Impl::OnNewInvite(osip_transaction_t* tr, osip_message_t* invite)
{
    // live_transactions counts this INVITE transaction. The copied INVITE is what
    // IsInviteRetransmission compares against after the transaction has ended.
    auto call = std::make_unique<Call>(NewId());
    call->in_invite = tr;
    call->live_transactions = 1;
    call->local_tag = RandomToken(10);
    call->initial_request = CloneMessage(invite);
    auto dialog = NewDialogAsUas(invite, call->local_tag);
    TxContext* ctx = ContextOf(tr);
    ctx->owner = TxOwner::kCall;
    ctx->cid = call->cid;
    // If NewDialogAsUas returns no dialog, the call has no dialog and the context's did is left
    // unset.
    if (dialog) {
        ctx->did = dialog->did;
        call->dialogs.push_back(std::move(dialog));
    }
    // 100 Trying at once stops the caller's retransmissions.
    OsipMessagePtr trying;
    if (BuildAnswer(&trying, invite, 100, "") == kSipOk)
        SendAnswerOnTransaction(tr, std::move(trying));
    // The call is stored before the event is pushed, so anything handling the event can find it by
    // cid.
    calls[call->cid] = std::move(call);
    Push(NewEvent(SipEventType::kCallInvite, tr, nullptr));
}

void SipStack::Impl::OnCancel(osip_transaction_t* tr, osip_message_t* cancel)
{
    const std::string branch = TopBranch(cancel);
    osip_transaction_t* invite_tr = nullptr;
    // A linear search for the INVITE server transaction with the same top branch and Call-ID.
    for (auto& [tid, t] : transactions) {
        if (t->ctx_type == IST && t->orig_request != nullptr &&
            TopBranch(t->orig_request) == branch && t->callid != nullptr &&
            std::strcmp(t->callid->number, cancel->call_id->number) == 0) {
            invite_tr = t;
            break;
        }
    }
    if (invite_tr == nullptr) {
        AnswerStatus(tr, 481);
        return;
    }
    TxContext* ictx = ContextOf(invite_tr);
    // The CANCEL transaction is tied to the same call and dialog as the INVITE it cancels.
    ContextOf(tr)->owner = TxOwner::kCall;
    ContextOf(tr)->cid = ictx->cid;
    ContextOf(tr)->did = ictx->did;
    OsipMessagePtr ok;
    Call* call = nullptr;
    auto it = calls.find(ictx->cid);
    if (it != calls.end())
        call = it->second.get();
    // The call's local tag makes the To tag of the 200 match that of the INVITE's answers. A
    // random tag is used when the call is gone.
    std::string tag = call != nullptr ? call->local_tag : RandomToken(10);
    if (BuildAnswer(&ok, cancel, 200, tag) == kSipOk)
        SendAnswerOnTransaction(tr, std::move(ok));
    // Once the INVITE has a final answer, only the 200 to the CANCEL is sent, and the call carries
    // on.
    if (invite_tr->state != IST_PRE_PROCEEDING && invite_tr->state != IST_PROCEEDING)
        return;
    OsipMessagePtr terminated;
    if (BuildAnswer(&terminated, invite_tr->orig_request, 487, tag) == kSipOk)
        SendAnswerOnTransaction(invite_tr, std::move(terminated));
    Push(NewEvent(SipEventType::kCallCancelled, invite_tr, nullptr));
}

void SipStack::Impl::OnRequestInDialog(osip_transaction_t* tr, osip_message_t* request, Call* call,
                                       Dialog* d)
{
    TxContext* ctx = ContextOf(tr);
    ctx->owner = TxOwner::kCall;
    ctx->cid = call->cid;
    ctx->did = d->did;
    // A remote_cseq of 0 counts as unset, so any CSeq is accepted. An equal CSeq is also accepted.
    // Example: with a last CSeq of 5, CSeq 4 gets 500 and CSeq 6 is recorded.
    const int cseq = std::atoi(request->cseq->number);
    if (d->od->remote_cseq > 0 && cseq < d->od->remote_cseq) {
        AnswerStatus(tr, 500);  // out of order (RFC 3261 12.2.2)
        return;
    }
    d->od->remote_cseq = cseq;
    if (MSG_IS_BYE(request)) {
        OsipMessagePtr ok;
        if (BuildAnswer(&ok, request, 200, "") == kSipOk)
            SendAnswerOnTransaction(tr, std::move(ok));
        d->closed = true;
        // After a BYE, retransmissions tied to this dialog are stopped.
        osip_stop_retransmissions_from_dialog(osip, d->od);
        Push(NewEvent(SipEventType::kCallClosed, tr, nullptr));
        return;
    }
    if (MSG_IS_INVITE(request)) {
        // Counts the re-INVITE transaction, as OnNewInvite counts the first one.
        call->live_transactions++;
        OsipMessagePtr trying;
        if (BuildAnswer(&trying, request, 100, "") == kSipOk)
            SendAnswerOnTransaction(tr, std::move(trying));
        Push(NewEvent(SipEventType::kCallReinvite, tr, nullptr));
        return;
    }
    Push(NewEvent(SipEventType::kCallMessageNew, tr, nullptr));
}

void SipStack::Impl::OnOutOfDialogRequest(osip_transaction_t* tr, osip_message_t* /*request*/)
{
    // The transaction is handed over to the message layer rather than to a call.
    ContextOf(tr)->owner = TxOwner::kMessage;
    Push(NewEvent(SipEventType::kMessageNew, tr, nullptr));
}

}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// Dispatch: incoming messages stamped (RFC 3581) and matched to transactions; new requests, answers
// and time-outs handed to the call, registration or subscription they belong to.
#include <strings.h>

#include <cstring>

#include "common/log.h"
#include "sipstack/stack_internal.h"

namespace orvale::sip {
namespace {

bool HasRequiredHeaders(osip_message_t* m)
{
    // Later steps dereference Call-ID, CSeq, From, To and the top Via host without checking them.
    // A message missing any of these is dropped here with no answer.
    return m->call_id != nullptr && m->call_id->number != nullptr && m->cseq != nullptr &&
           m->cseq->number != nullptr && m->cseq->method != nullptr && m->from != nullptr &&
           m->to != nullptr && osip_list_size(&m->vias) > 0 &&
           static_cast<osip_via_t*>(osip_list_get(&m->vias, 0))->host != nullptr;
}

// RFC 3581: a request gets `received` when its source differs from its top Via (or when it asks
// for rport), and its empty `rport` is filled with the source port.
void StampVia(osip_message_t* request, const std::string& host, int port)
{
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
    // When `rport` is present, its value is set to the source port whether it was empty or not.
    if (rport != nullptr)
        ReplaceOsipString(&rport->gvalue, std::to_string(port));
    osip_message_force_update(request);
}

// Option tags of Require that this stack understands (RFC 3891 Replaces, RFC 4028 session
// timers).
constexpr const char* kSupportedOptions[] = {"replaces", "timer"};

bool IsSupportedOption(const std::string& tag)
{
    for (const char* known : kSupportedOptions) {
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
    // The lookup returns the position of the next Require header from `pos` onward, or a negative
    // value when there are no more. The increment moves the search past the header just read.
    for (int pos = 0; (pos = osip_message_header_get_byname(request, "require", pos, &header)) >= 0;
         ++pos) {
        if (header == nullptr || header->hvalue == nullptr)
            continue;
        const std::string value = header->hvalue;
        size_t start = 0;
        // Splits at commas and trims spaces and tabs, skipping empty tokens. For example, "timer,
        // 100rel" yields only "100rel". The `<=` test lets a token after the last comma be read,
        // and `start = size + 1` then ends the loop.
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
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Testing after each digit keeps `value` below 2^31 * 10, so it cannot overflow. "0001"
        // passes, while "2147483648" and "-1" fail.
        if (value >= (1ULL << 31))
            return false;
    }
    return true;
}

}  // namespace

// Hands the event to its transaction (which takes it); false when none matches.
static bool AddToTransaction(SipStack::Impl* impl, OsipEventPtr& evt, bool server)
{
    // With no key, osip's own search is used. Otherwise the lookup goes through tx_index.
    const std::string key = SipStack::Impl::MatchKey(evt->sip, server);
    if (key.empty()) {
        // Ownership of the event moves to a transaction only on a match. When this returns false,
        // `evt` still owns it.
        if (osip_find_transaction_and_add_event(impl->osip, evt.get()) != 0)
            return false;
        [[maybe_unused]] osip_event_t* taken = evt.release();  // now the transaction's
        return true;
    }
    auto it = impl->tx_index.find(key);
    if (it == impl->tx_index.end())
        return false;
    // The event is stamped with the transaction's id before being queued on it. `work_added`
    // records that a transaction received a new event.
    evt->transactionid = it->second->transactionid;
    osip_transaction_add_event(it->second, evt.release());
    impl->work_added = true;
    return true;
}

void SipStack::Impl::HandleIncoming(OsipEventPtr evt, const std::string& host, int from_port)
{
    osip_message_t* sip = evt->sip;
    if (!HasRequiredHeaders(sip))
        return;
    if (MSG_IS_REQUEST(sip)) {
        if (sip->sip_method == nullptr || sip->req_uri == nullptr)
            return;
        // Stamping happens before any matching, so a request that a new transaction keeps already
        // carries `received` and `rport`.
        StampVia(sip, host, from_port);
        // An ACK that matches no server transaction is taken as the ACK of a 2xx and is looked up
        // among the dialogs instead.
        if (MSG_IS_ACK(sip)) {
            if (!AddToTransaction(this, evt, true))
                HandleUnmatchedAck(sip);
            return;
        }
        if (AddToTransaction(this, evt, true))
            return;  // a retransmission
        // A true result from the call list ends dispatch for this INVITE without creating a
        // transaction.
        if (MSG_IS_INVITE(sip) && calls.RepeatAnswerToRepeatedInvite(*this, sip))
            return;
        // A new server transaction is set up. Its context, which holds the match key, passes to
        // the transaction's instance pointer. The transaction is indexed by key when the key is
        // not empty, and by id in all cases, and only then receives the event.
        osip_transaction_t* tr = osip_create_transaction(osip, evt.get());
        if (tr == nullptr)
            return;
        auto ctx = std::make_unique<TxContext>();
        ctx->key = MatchKey(sip, true);
        if (!ctx->key.empty())
            tx_index[ctx->key] = tr;
        osip_transaction_set_your_instance(tr, ctx.release());
        transactions[tr->transactionid] = tr;
        osip_transaction_add_event(tr, evt.release());
        work_added = true;
        return;
    }
    if (AddToTransaction(this, evt, false))
        return;
    // An answer that matches no transaction is passed on only when it is a 2xx to an INVITE. All
    // other unmatched answers are dropped.
    if (MSG_IS_STATUS_2XX(sip) && std::strcmp(sip->cseq->method, "INVITE") == 0)
        calls.OnUnmatched2xx(*this, sip);
}

void SipStack::Impl::HandleUnmatchedAck(osip_message_t* ack)
{
    Call* call = nullptr;
    // An ACK outside any known dialog is ignored.
    if (Dialog* d = calls.FindDialogForRequest(ack, &call))
        call->OnAck(*this, d, ack);
}

void SipStack::Impl::AnswerStatus(osip_transaction_t* tr, int status)
{
    OsipMessagePtr answer;
    // The answer gets a fresh 10-character To tag. If it cannot be built, nothing is sent.
    if (BuildAnswer(&answer, tr->orig_request, status, RandomToken(10)) == kSipOk)
        SendAnswerOnTransaction(tr, std::move(answer));
}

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
    if (ctx == nullptr)
        return;
    std::string unsupported;
    if (const int status = CheckRequest(request, &unsupported); status != 0) {
        LogMessage("sip: %s refused with %d", request->sip_method, status);
        OsipMessagePtr answer;
        if (BuildAnswer(&answer, request, status, RandomToken(10)) == kSipOk) {
            // Only a 420 fills `unsupported`, so only that refusal carries an Unsupported header
            // listing the rejected tags.
            if (!unsupported.empty())
                osip_message_set_header(answer.get(), "Unsupported", unsupported.c_str());
            SendAnswerOnTransaction(tr, std::move(answer));
        }
        return;
    }
    std::string to_tag;
    TagOf(request->to, &to_tag);
    // A CANCEL is handled before any To-tag routing, whatever its To tag.
    if (MSG_IS_CANCEL(request)) {
        OnCancel(tr, request);
        return;
    }
    // A request with a To tag belongs to a dialog. Call dialogs are tried first, then a NOTIFY for
    // one of our subscriptions, then a SUBSCRIBE refreshing an existing notification. Anything
    // else gets 481.
    if (!to_tag.empty()) {
        Call* call = nullptr;
        if (Dialog* d = calls.FindDialogForRequest(request, &call)) {
            call->OnRequestInDialog(*this, tr, request, d);
            return;
        }
        if (MSG_IS_NOTIFY(request)) {
            OnNotify(tr, request);
            return;
        }
        if (MSG_IS_SUBSCRIBE(request)) {
            if (Notification* n = MatchNotification(request)) {
                OnNewSubscribe(tr, request, n);
                return;
            }
        }
        AnswerStatus(tr, 481);
        return;
    }
    if (MSG_IS_INVITE(request)) {
        OnNewInvite(tr, request);
    } else if (MSG_IS_SUBSCRIBE(request)) {
        OnNewSubscribe(tr, request, nullptr);
    } else if (MSG_IS_NOTIFY(request)) {
        OnNotify(tr, request);
    } else if (MSG_IS_BYE(request)) {
        AnswerStatus(tr, 481);
    } else {
        OnOutOfDialogRequest(tr, request);
    }
}

void SipStack::Impl::OnNewInvite(osip_transaction_t* tr, osip_message_t* invite)
{
    // When this returns true, no call is created and no event is pushed.
    if (Call::RefuseShortInterval(*this, tr, invite, RandomToken(10)))
        return;
    // The call is added before the event is pushed, so the application can find it when it handles
    // kCallInvite.
    calls.Add(Call::FromInvite(*this, NewId(), tr, invite));
    Push(NewEvent(SipEventType::kCallInvite, tr, nullptr));
}

void SipStack::Impl::OnCancel(osip_transaction_t* tr, osip_message_t* cancel)
{
    // RFC 3261 9.2: the CANCEL matches the INVITE server transaction by its top Via branch.
    const std::string branch = TopBranch(cancel);
    // Linear search over all transactions for an INVITE server transaction with the same top
    // branch and Call-ID.
    osip_transaction_t* invite_tr = nullptr;
    for (auto& [tid, t] : transactions) {
        if (t->ctx_type == IST && t->orig_request != nullptr &&
            TopBranch(t->orig_request) == branch && t->callid != nullptr &&
            std::strcmp(t->callid->number, cancel->call_id->number) == 0) {
            invite_tr = t;
            break;
        }
    }
    // If no INVITE transaction matches, or its call is gone, the CANCEL is answered with 481.
    Call* call = invite_tr != nullptr ? calls.Find(ContextOf(invite_tr)->cid) : nullptr;
    if (call == nullptr) {
        AnswerStatus(tr, 481);
        return;
    }
    call->OnCancel(*this, tr, cancel, invite_tr);
}

void SipStack::Impl::OnOutOfDialogRequest(osip_transaction_t* tr, osip_message_t* /*request*/)
{
    // Marks the transaction as the application's, so that later answers and time-outs on it are
    // routed as message events.
    ContextOf(tr)->owner = TxOwner::kMessage;
    Push(NewEvent(SipEventType::kMessageNew, tr, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Answers to our requests and their time-outs.

void SipStack::Impl::OnClientAnswer(osip_transaction_t* tr, osip_message_t* answer)
{
    TxContext* ctx = ContextOf(tr);
    // A quiet transaction, or one owned by a notification, reports its answers to no one.
    if (ctx == nullptr || ctx->quiet || answer == nullptr)
        return;
    switch (ctx->owner) {
        case TxOwner::kCall:
            if (Call* call = calls.Find(ctx->cid))
                call->OnAnswer(*this, tr, answer);
            return;
        case TxOwner::kRegistration:
            if (Registration* reg = FindRegistration(ctx->rid))
                reg->OnAnswer(*this, tr, answer);
            return;
        case TxOwner::kSubscription: {
            auto it = subscriptions.find(ctx->sid);
            // When the subscription's handler returns true, the subscription is released, which
            // pushes kSubscriptionReleased and erases it.
            if (it != subscriptions.end() && it->second->OnAnswer(*this, tr, answer))
                ReleaseSubscription(ctx->sid);
            return;
        }
        case TxOwner::kNotification:
            return;
        case TxOwner::kMessage:
            OnMessageAnswer(tr, answer);
            return;
    }
}

void SipStack::Impl::OnMessageAnswer(osip_transaction_t* tr, osip_message_t* answer)
{
    const int status = answer->status_code;
    osip_message_t* request = tr->orig_request;
    // PUBLISH entity tags are stored per Request-URI text. A 2xx stores the SIP-ETag. A 412
    // forgets the tag and queues a clone of the request in `republish`.
    if (request != nullptr && MSG_IS_PUBLISH(request) && request->req_uri != nullptr) {
        const std::string key = UriText(request->req_uri);
        if (status >= 200 && status < 300) {
            std::string etag = HeaderValue(answer, "sip-etag");
            if (!etag.empty())
                publish_etags[key] = etag;
        } else if (status == 412) {
            // RFC 3903: the entity tag is unknown to the server; publish the state afresh.
            publish_etags.erase(key);
            if (OsipMessagePtr again = CloneMessage(request))
                republish.push_back(std::move(again));
        }
    }
    Push(NewEvent(ByClass(status, SipEventType::kMessageProceeding, SipEventType::kMessageAnswered,
                          SipEventType::kMessageRedirected, SipEventType::kMessageRequestFailure,
                          SipEventType::kMessageServerFailure, SipEventType::kMessageGlobalFailure),
                  tr, answer));
}

void SipStack::Impl::OnClientTimeout(osip_transaction_t* tr)
{
    TxContext* ctx = ContextOf(tr);
    if (ctx == nullptr || ctx->quiet)
        return;
    switch (ctx->owner) {
        case TxOwner::kCall:
            if (Call* call = calls.Find(ctx->cid))
                call->OnTimeout(*this, tr);
            return;
        case TxOwner::kRegistration:
            if (Registration* reg = FindRegistration(ctx->rid))
                reg->OnTimeout(*this, tr);
            return;
        case TxOwner::kSubscription: {
            auto it = subscriptions.find(ctx->sid);
            // A time-out for a subscription that is already gone is still reported as
            // kSubscriptionNoAnswer.
            if (it == subscriptions.end()) {
                Push(NewEvent(SipEventType::kSubscriptionNoAnswer, tr, nullptr));
            } else if (it->second->OnTimeout(*this, tr)) {
                ReleaseSubscription(ctx->sid);
            }
            return;
        }
        case TxOwner::kNotification:
            return;
        case TxOwner::kMessage:
            // A timed-out message request is reported as a request failure with no answer
            // attached.
            Push(NewEvent(SipEventType::kMessageRequestFailure, tr, nullptr));
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// Subscriptions in both directions: matching NOTIFYs and SUBSCRIBEs, and their release.

Subscription* SipStack::Impl::FindSubscriptionByDialog(int did)
{
    // A linear scan that returns the first subscription whose dialog has this id, or null.
    for (auto& [sid, sub] : subscriptions) {
        if (sub->dialog() != nullptr && sub->dialog()->did == did)
            return sub.get();
    }
    return nullptr;
}

Notification* SipStack::Impl::FindNotificationByDialog(int did)
{
    // A linear scan that returns the first notification whose dialog has this id, or null.
    for (auto& [nid, n] : notifications) {
        if (n->dialog() != nullptr && n->dialog()->did == did)
            return n.get();
    }
    return nullptr;
}

Subscription* SipStack::Impl::MatchSubscription(osip_message_t* notify)
{
    // The first subscription that accepts the NOTIFY wins.
    for (auto& [sid, sub] : subscriptions) {
        if (sub->Matches(notify))
            return sub.get();
    }
    return nullptr;
}

void SipStack::Impl::OnNotify(osip_transaction_t* tr, osip_message_t* notify)
{
    Subscription* sub = MatchSubscription(notify);
    if (sub == nullptr) {
        AnswerStatus(tr, 481);
        return;
    }
    // A true result from the subscription releases it, with the same event and erasure as after an
    // answer.
    if (sub->OnNotify(*this, tr, notify))
        ReleaseSubscription(sub->sid());
}

Notification* SipStack::Impl::MatchNotification(osip_message_t* subscribe)
{
    // The first notification that accepts the SUBSCRIBE wins.
    for (auto& [nid, n] : notifications) {
        if (n->Matches(subscribe))
            return n.get();
    }
    return nullptr;
}

void SipStack::Impl::ReleaseSubscription(int sid)
{
    auto it = subscriptions.find(sid);
    if (it == subscriptions.end())
        return;
    Subscription* sub = it->second.get();
    auto event = std::make_unique<SipEvent>();
    event->type = SipEventType::kSubscriptionReleased;
    event->sid = sid;
    // The event gets a dialog id of -1 when the subscription has no dialog. The last request is
    // cloned because erasing the subscription below destroys its own copy.
    event->did = sub->dialog() != nullptr ? sub->dialog()->did : -1;
    if (sub->last_request() != nullptr)
        event->request = CloneToSipMessage(sub->last_request());
    Push(std::move(event));
    subscriptions.erase(it);
}

void SipStack::Impl::OnNewSubscribe(osip_transaction_t* tr, osip_message_t* subscribe,
                                    Notification* existing)
{
    Notification* n = existing;
    if (n == nullptr) {
        // An initial SUBSCRIBE creates a UAS dialog with a fresh 10-character tag. If that fails,
        // the request gets 400 and no notification is stored. Otherwise the tag moves into the new
        // Notification, which is kept under a new id.
        std::string local_tag = RandomToken(10);
        auto dialog = NewDialogAsUas(*this, subscribe, local_tag);
        if (!dialog) {
            AnswerStatus(tr, 400);
            return;
        }
        const int nid = NewId();
        auto created = std::make_unique<Notification>(nid, std::move(local_tag), std::move(dialog));
        n = created.get();
        notifications[nid] = std::move(created);
    }
    // The last argument tells the notification whether this SUBSCRIBE refreshes an existing one.
    n->OnSubscribe(*this, tr, subscribe, existing != nullptr);
}

void SipStack::Impl::ReleaseNotification(Notification* n)
{
    auto event = std::make_unique<SipEvent>();
    event->type = SipEventType::kInSubscriptionReleased;
    event->nid = n->nid();
    event->did = n->dialog()->did;
    if (osip_transaction_t* last = n->last_subscribe())
        event->request = CloneToSipMessage(last->orig_request);
    Push(std::move(event));
    // Erasing the notification destroys `n`, so every field the event needs is read first, and `n`
    // must not be used after this function.
    StopRetransmissions(n->dialog());
    notifications.erase(n->nid());
}

}  // namespace orvale::sip

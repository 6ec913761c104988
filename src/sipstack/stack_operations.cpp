// SPDX-License-Identifier: GPL-3.0-or-later
// The application's operations on registrations, subscriptions, requests outside any dialog and
// credentials, and the default reaction to an answer: each finds its object under the stack lock
// and hands the work to it.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "sipstack/stack_internal.h"

namespace orvale::sip {

// --- Registrations -----------------------------------------------------------------------------

int SipStack::RegisterBuildInitial(SipMessage* out, std::string_view from, std::string_view proxy,
                                   std::string_view contact, int expires)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    // Only `proxy` and `from` are required; an empty `contact` is replaced further down by the
    // builder's default Contact.
    if (out == nullptr || proxy.empty() || from.empty())
        return kSipBadParameter;
    OsipMessagePtr owner;
    // The address being registered is passed as both To and From, with no route; the request URI
    // this produces is replaced just below.
    int rc =
        impl_->builder.BuildRequest(&owner, "REGISTER", std::string(from), std::string(from), "");
    if (rc != kSipOk)
        return rc;
    osip_message_t* m = owner.get();
    // The request URI is the registrar (RFC 3261 10.2).
    osip_uri_t* parsed = nullptr;
    if (osip_uri_init(&parsed) != 0)
        return kSipNoMemory;
    // `uri` holds the parsed registrar URI so that the early return on a parse error does not
    // leave it behind; release() hands it to the message only once parsing succeeded.
    OsipUriPtr uri(parsed);
    if (osip_uri_parse(parsed, std::string(proxy).c_str()) != 0)
        return kSipSyntaxError;
    ReplaceOsipPart<osip_uri_t, &osip_uri_free>(&m->req_uri, uri.release());
    // The Via list is emptied and one Via added again after the request URI was replaced, so
    // LocalHostFor sees the message with the registrar as its target.
    ClearOsipList<osip_via_t, &osip_via_free>(&m->vias);
    impl_->builder.AddVia(m, impl_->builder.LocalHostFor(m));
    std::string contact_text =
        contact.empty() ? impl_->builder.DefaultContact(m) : std::string(contact);
    if (osip_message_set_contact(m, contact_text.c_str()) != 0) {
        return kSipSyntaxError;
    }
    // Expires is written exactly as given, including 0.
    osip_message_set_header(m, "Expires", std::to_string(expires).c_str());
    // The Registration is created and stored under its id before anything is sent, since
    // RegisterSend finds it only by that id. It keeps CloneMessage's result, not the message
    // handed to the caller. The return value is the new id rather than kSipOk.
    const int rid = impl_->NewId();
    impl_->registrations[rid] = std::make_unique<Registration>(rid, CloneMessage(m), expires);
    *out = SipMessage(std::move(owner));
    return rid;
}

// Builds the next REGISTER from the registration's own state with the given Expires; nothing is
// sent until RegisterSend is called with the result.
int SipStack::RegisterBuild(int rid, int expires, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    Registration* reg = impl_->FindRegistration(rid);
    if (reg == nullptr)
        return kSipNotFound;
    OsipMessagePtr m;
    const int rc = reg->BuildNext(*impl_, expires, &m);
    if (rc != kSipOk)
        return rc;
    *out = SipMessage(m.release());
    return kSipOk;
}

int SipStack::RegisterSend(int rid, SipMessage request)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Registration* reg = impl_->FindRegistration(rid);
    // A missing request is reported as kSipNotFound here, the same code as an unknown id.
    if (reg == nullptr || !request)
        return kSipNotFound;
    return reg->Send(*impl_, request.Take());
}

int SipStack::RegisterRemove(int rid)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    auto it = impl_->registrations.find(rid);
    if (it == impl_->registrations.end())
        return kSipNotFound;
    // Detach is called on the Registration while it still exists; erasing the map entry then
    // destroys it.
    it->second->Detach();
    impl_->registrations.erase(it);
    return kSipOk;
}

// Due items are gathered first and sent in a second loop, so neither map is walked while the build
// and send calls below run. Those calls take the same mutex again, which the recursive mutex
// allows on this thread.
void SipStack::AutomaticRefresh()
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    const auto now = Clock::now();
    std::vector<std::pair<int, int>> due;
    for (auto& [rid, reg] : impl_->registrations) {
        // A registration is due once now has reached its RefreshAt; the refresh reuses the
        // registration's own expires value.
        if (auto at = reg->RefreshAt(); at && now >= *at)
            due.emplace_back(rid, reg->expires());
    }
    for (auto [rid, expires] : due) {
        SipMessage m;
        // A refresh that fails to build is skipped without an error; nothing here changes its
        // state.
        if (RegisterBuild(rid, expires, &m) == kSipOk) {
            RegisterSend(rid, std::move(m));
        }
    }
    std::vector<int> subs;
    for (auto& [sid, sub] : impl_->subscriptions) {
        if (auto at = sub->RefreshAt(); at && now >= *at)
            subs.push_back(sub->dialog()->did);
    }
    for (int did : subs) {
        SipMessage m;
        if (SubscribeBuildRefresh(did, &m) == kSipOk)
            SubscribeSendRefresh(did, std::move(m));
    }
}

// Returns the milliseconds until the earliest armed refresh, -1 when none is armed, and 0 for one
// already overdue.
long long SipStack::NextRefreshMs()
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    const auto now = Clock::now();
    long long next = -1;
    auto consider = [&](Clock::time_point at) {
        const long long ms =
            std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
        if (next < 0 || ms < next)
            next = ms;
    };
    // Only refreshes that AutomaticRefresh could send: one waiting for its transaction to end is
    // woken by that transaction's answer or time-out event instead.
    for (auto& [rid, reg] : impl_->registrations) {
        if (auto at = reg->RefreshAt())
            consider(*at);
    }
    for (auto& [sid, sub] : impl_->subscriptions) {
        if (auto at = sub->RefreshAt())
            consider(*at);
    }
    return next;
}

// --- Subscriptions -----------------------------------------------------------------------------

int SipStack::SubscribeBuildInitial(SipMessage* out, std::string_view to, std::string_view from,
                                    std::string_view route, std::string_view event, int expires)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    OsipMessagePtr m;
    // No Subscription exists yet; it is created by SubscribeSendInitial from whatever message the
    // caller finally sends.
    int rc = impl_->builder.BuildRequest(&m, "SUBSCRIBE", std::string(to), std::string(from),
                                         std::string(route));
    if (rc != kSipOk)
        return rc;
    // Event defaults to "presence" when `event` is empty; Expires is written as given.
    osip_message_set_header(m.get(), "Event",
                            std::string(event.empty() ? "presence" : event).c_str());
    osip_message_set_header(m.get(), "Expires", std::to_string(expires).c_str());
    *out = SipMessage(std::move(m));
    return kSipOk;
}

int SipStack::SubscribeSendInitial(SipMessage request)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (!request || !request.IsRequest())
        return kSipBadParameter;
    const int sid = impl_->NewId();
    // request.raw() is read before Take() hands the message to Send, because the Subscription
    // takes its Expires and Event from it.
    auto sub = std::make_unique<Subscription>(sid, request.raw());
    Subscription* raw = sub.get();
    // The entry is stored before Send, so the transaction's context can already refer to this sid.
    impl_->subscriptions[sid] = std::move(sub);
    const int tid = raw->Send(*impl_, request.Take());
    // A tid of zero or below means no transaction was started. The entry is removed again and that
    // value is returned as the error.
    if (tid <= 0) {
        impl_->subscriptions.erase(sid);
        return tid;
    }
    // Success returns the subscription id. The refresh calls take a dialog id instead, which
    // exists only after a 2xx or a NOTIFY.
    return sid;
}

int SipStack::SubscribeBuildRefresh(int did, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    Subscription* sub = impl_->FindSubscriptionByDialog(did);
    if (sub == nullptr)
        return kSipNotFound;
    OsipMessagePtr m;
    const int rc = sub->BuildRefresh(*impl_, &m);
    if (rc != kSipOk)
        return rc;
    *out = SipMessage(std::move(m));
    return kSipOk;
}

int SipStack::SubscribeSendRefresh(int did, SipMessage request)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Subscription* sub = impl_->FindSubscriptionByDialog(did);
    if (sub == nullptr || !request)
        return kSipNotFound;
    const int tid = sub->Send(*impl_, request.Take());
    // A positive transaction id becomes kSipOk; anything else is returned unchanged.
    return tid > 0 ? kSipOk : tid;
}

// The incoming subscription whose SUBSCRIBE transaction `tid` is, if that transaction is one.
static Notification* NotificationOf(SipStack::Impl* impl, int tid, osip_transaction_t** tr_out)
{
    osip_transaction_t* tr = impl->FindTransaction(tid);
    TxContext* ctx = ContextOf(tr);
    // `*tr_out` is set only for a transaction owned by an incoming subscription. A caller that
    // sees it set but gets null back knows that the notification entry has already been released.
    if (tr == nullptr || ctx == nullptr || ctx->owner != TxOwner::kNotification)
        return nullptr;
    *tr_out = tr;
    auto it = impl->notifications.find(ctx->nid);
    return it != impl->notifications.end() ? it->second.get() : nullptr;
}

int SipStack::InSubscriptionBuildAnswer(int tid, int status, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    osip_transaction_t* tr = nullptr;
    Notification* n = NotificationOf(impl_.get(), tid, &tr);
    if (tr == nullptr)
        return kSipNotFound;
    // The answer is built only while NonInviteServerOpen accepts the transaction; otherwise
    // kSipWrongState is returned.
    if (!NonInviteServerOpen(tr))
        return kSipWrongState;
    if (n == nullptr)
        return kSipNotFound;
    OsipMessagePtr m;
    const int rc = n->BuildAnswer(*impl_, tr, status, &m);
    if (rc != kSipOk)
        return rc;
    *out = SipMessage(std::move(m));
    return kSipOk;
}

int SipStack::InSubscriptionSendAnswer(int tid, int status, SipMessage answer)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    osip_transaction_t* tr = nullptr;
    Notification* n = NotificationOf(impl_.get(), tid, &tr);
    if (tr == nullptr)
        return kSipNotFound;
    if (!answer) {
        // With no answer given, one is built here. This returns kSipNotFound when `n` is null, so
        // the bare-transaction send below is reached only with an answer the caller supplied.
        const int rc = InSubscriptionBuildAnswer(tid, status, &answer);
        if (rc != kSipOk)
            return rc;
    }
    if (!NonInviteServerOpen(tr))
        return kSipWrongState;
    if (n == nullptr)
        return impl_->SendAnswerOnTransaction(tr, answer.Take());
    // Sending through the Notification confirms its dialog when the answer is a 2xx.
    return n->SendAnswer(*impl_, tr, answer.Take());
}

int SipStack::InSubscriptionBuildNotify(int did, SubscriptionState state, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    Notification* n = impl_->FindNotificationByDialog(did);
    if (n == nullptr)
        return kSipNotFound;
    OsipMessagePtr m;
    const int rc = n->BuildNotify(*impl_, state, &m);
    if (rc != kSipOk)
        return rc;
    *out = SipMessage(std::move(m));
    return kSipOk;
}

int SipStack::InSubscriptionSendRequest(int did, SipMessage request)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Notification* n = impl_->FindNotificationByDialog(did);
    if (n == nullptr || !request)
        return kSipNotFound;
    bool ended = false;
    // `ended` is read from the Subscription-State header of the request actually sent, so a
    // caller-built NOTIFY saying "terminated" also ends the subscription.
    const int tid = n->SendNotify(*impl_, request.Take(), &ended);
    // The subscription ends with a "terminated" NOTIFY.
    if (ended)
        impl_->ReleaseNotification(n);
    return tid;
}

// --- Requests outside any dialog ---------------------------------------------------------------

int SipStack::MessageBuildRequest(SipMessage* out, std::string_view method, std::string_view to,
                                  std::string_view from, std::string_view route)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    OsipMessagePtr m;
    const std::string name(method);
    int rc = impl_->builder.BuildRequest(&m, name, std::string(to), std::string(from),
                                         std::string(route));
    if (rc != kSipOk)
        return rc;
    // Only OPTIONS and PUBLISH get headers beyond what the builder adds.
    if (name == "OPTIONS")
        osip_message_set_header(m.get(), "Expires", "120");
    if (name == "PUBLISH") {
        // An entity tag recorded under this request URI is sent back as SIP-If-Match (RFC 3903);
        // without one, the PUBLISH goes out without it.
        auto it = impl_->publish_etags.find(UriText(m->req_uri));
        if (it != impl_->publish_etags.end())
            osip_message_set_header(m.get(), "SIP-If-Match", it->second.c_str());
    }
    *out = SipMessage(std::move(m));
    return kSipOk;
}

int SipStack::MessageSendRequest(SipMessage request)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (!request || !request.IsRequest())
        return kSipBadParameter;
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kMessage;
    // The context marks the transaction as an out-of-dialog request with no sid or did. The result
    // is the new transaction id or an error code.
    return impl_->StartClientTransaction(request.Take(), std::move(ctx));
}

int SipStack::MessageBuildAnswer(int tid, int status, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    osip_transaction_t* tr = impl_->FindTransaction(tid);
    // Only non-INVITE server transactions (NIST) can be answered here; a tid of any other kind
    // counts as not found.
    if (tr == nullptr || tr->ctx_type != NIST)
        return kSipNotFound;
    if (!NonInviteServerOpen(tr))
        return kSipWrongState;
    OsipMessagePtr m;
    // Each build draws a new 10-character To tag, so building an answer twice gives two different
    // tags.
    int rc = impl_->BuildAnswer(&m, tr->orig_request, status, RandomToken(10));
    if (rc != kSipOk)
        return rc;
    *out = SipMessage(std::move(m));
    return kSipOk;
}

int SipStack::MessageSendAnswer(int tid, int status, SipMessage answer)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    osip_transaction_t* tr = impl_->FindTransaction(tid);
    if (tr == nullptr || tr->ctx_type != NIST)
        return kSipNotFound;
    if (!NonInviteServerOpen(tr))
        return kSipWrongState;
    if (!answer) {
        // The state check is repeated inside MessageBuildAnswer; re-entering the lock is allowed
        // by the recursive mutex.
        int rc = MessageBuildAnswer(tid, status, &answer);
        if (rc != kSipOk)
            return rc;
    }
    return impl_->SendAnswerOnTransaction(tr, answer.Take());
}

void SipStack::AutomaticAction()
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    std::vector<OsipMessagePtr> pending;
    // The pending list is swapped out first, so any PUBLISH queued for republication while these
    // are being sent waits for the next call instead of extending this loop.
    pending.swap(impl_->republish);
    for (OsipMessagePtr& owned : pending) {
        osip_message_t* m = owned.get();
        // Each queued PUBLISH is sent again without SIP-If-Match, with a higher CSeq and a new
        // branch. osip_message_force_update makes osip serialise the changed message again. Send
        // results are not checked.
        RemoveHeaders(m, "sip-if-match");
        BumpCSeqNumber(m);
        impl_->NewBranch(m);
        osip_message_force_update(m);
        MessageSendRequest(SipMessage(std::move(owned)));
    }
}

// --- Credentials -------------------------------------------------------------------------------

int SipStack::AddAuthenticationInfo(std::string_view username, std::string_view userid,
                                    std::string_view password, std::string_view realm)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    // A username is required; userid, password and realm may be empty.
    if (username.empty())
        return kSipBadParameter;
    impl_->credentials.Add(Credential{std::string(username), std::string(userid),
                                      std::string(password), std::string(realm)});
    return kSipOk;
}

void SipStack::ClearAuthenticationInfo()
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    impl_->credentials.Clear();
}

// --- The default reaction to an answer: credentials after a challenge, redirection of an INVITE
// or a REGISTER, Min-SE retry ---------------------------------------------------------------------

// Re-sends the request of `event` after `modify` changed it, with a new CSeq and branch, in the
// same call, dialog, subscription or as a new out-of-dialog transaction.
static int Resend(SipStack& stack, SipStack::Impl* impl, const SipEvent& event,
                  const std::function<bool(osip_message_t*)>& modify)
{
    // The request is cloned, so the event's own message is left as it was; a clone without a CSeq
    // cannot be renumbered.
    OsipMessagePtr owner = CloneMessage(event.request.raw());
    if (owner == nullptr || owner->cseq == nullptr)
        return kSipNoMemory;
    osip_message_t* m = owner.get();
    std::string to_tag;
    TagOf(m->to, &to_tag);
    Call* call = event.cid > 0 ? impl->calls.Find(event.cid) : nullptr;
    Dialog* d = nullptr;
    // The dialog is used only when the event names a call, the request carries a To tag and the
    // event has a dialog id; otherwise the CSeq of the copy is just increased.
    if (call != nullptr && !to_tag.empty() && event.did > 0)
        d = impl->calls.FindDialog(event.did);
    if (d != nullptr) {
        // Inside a dialog, its local CSeq counter advances, so later requests in that dialog do
        // not reuse this number.
        SetCSeqNumber(m, ++d->od->local_cseq);
    } else {
        BumpCSeqNumber(m);
    }
    // The new branch makes the copy a new transaction; `modify` runs after numbering, and if it
    // fails the copy is dropped with kSipError.
    impl->NewBranch(m);
    if (!modify(m))
        return kSipError;
    // The target is chosen in this order: registration, subscription, call, then a plain
    // out-of-dialog transaction.
    if (event.rid > 0) {
        Registration* reg = impl->FindRegistration(event.rid);
        if (reg == nullptr)
            return kSipNotFound;
        // Later REGISTERs continue from this CSeq.
        SetCSeqNumber(reg->last_request(), std::atoi(m->cseq->number));
        return stack.RegisterSend(event.rid, SipMessage(std::move(owner)));
    }
    if (event.sid > 0) {
        auto it = impl->subscriptions.find(event.sid);
        if (it == impl->subscriptions.end())
            return kSipNotFound;
        const int tid = it->second->Send(*impl, std::move(owner));
        return tid > 0 ? kSipOk : tid;
    }
    if (call != nullptr) {
        // A challenged initial INVITE, which has no dialog yet, becomes a new INVITE transaction
        // of the same call; anything else goes into the dialog.
        if (d == nullptr && MSG_IS_INVITE(m)) {
            const int tid = call->SendInvite(*impl, std::move(owner));
            return tid > 0 ? kSipOk : tid;
        }
        return call->SendInDialog(*impl, d, std::move(owner)) > 0 ? kSipOk : kSipError;
    }
    return stack.MessageSendRequest(SipMessage(std::move(owner))) > 0 ? kSipOk : kSipError;
}

int SipStack::DefaultAction(const SipEvent& event)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (!event.request || !event.response)
        return kSipBadParameter;
    osip_message_t* answer = event.response.raw();
    const int status = answer->status_code;
    // After a 401 or 407, the request is resent only when the credential store added at least one
    // answer to the challenge; otherwise modify fails and the result is kSipError.
    if (status == 401 || status == 407) {
        return Resend(*this, impl_.get(), event,
                      [&](osip_message_t* m) { return impl_->credentials.Answer(m, answer) > 0; });
    }
    // Redirection is followed only for a call's INVITE or for a registration; a 3xx to any other
    // request falls through to kSipWrongState.
    const bool follows = (event.cid > 0 && MSG_IS_INVITE(event.request.raw())) || event.rid > 0;
    if (status >= 300 && status < 400 && follows) {
        // Only the first Contact of the 3xx is tried.
        auto* contact = static_cast<osip_contact_t*>(osip_list_get(&answer->contacts, 0));
        if (contact == nullptr || contact->url == nullptr)
            return kSipNotFound;
        return Resend(*this, impl_.get(), event, [&](osip_message_t* m) {
            osip_uri_t* target = nullptr;
            if (osip_uri_clone(contact->url, &target) != 0)
                return false;
            ReplaceOsipPart<osip_uri_t, &osip_uri_free>(&m->req_uri, target);
            // A new target: the previous hop's credentials do not apply.
            RemoveCredentials(m);
            ClearOsipList<osip_via_t, &osip_via_free>(&m->vias);
            impl_->builder.AddVia(m, impl_->builder.LocalHostFor(m));
            return true;
        });
    }
    if (status == 422) {
        // RFC 4028: retry with the interval the server asks for.
        const std::string min_se = HeaderValue(answer, "min-se");
        if (min_se.empty())
            return kSipNotFound;
        return Resend(*this, impl_.get(), event, [&](osip_message_t* m) {
            SetHeaderValue(m, "session-expires", min_se);
            SetHeaderValue(m, "min-se", min_se);
            return true;
        });
    }
    // kSipWrongState here means that this answer has no default reaction.
    return kSipWrongState;
}

}  // namespace orvale::sip

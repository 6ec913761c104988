// SPDX-License-Identifier: GPL-3.0-or-later
// Subscriptions (RFC 6665): outgoing SUBSCRIBE with refresh and NOTIFY handling; incoming
// SUBSCRIBE answered and followed by NOTIFYs.
#include <strings.h>

#include <cstring>

#include "common/log.h"
#include "sipstack/stack_internal.h"

namespace orvale::sip {
SubscriptionState ParseSubscriptionState(const std::string& value)
{
    if (strncasecmp(value.c_str(), "active", 6) == 0)
        return SubscriptionState::kActive;
    if (strncasecmp(value.c_str(), "pending", 7) == 0)
        return SubscriptionState::kPending;
    if (strncasecmp(value.c_str(), "terminated", 10) == 0)
        return SubscriptionState::kTerminated;
    return SubscriptionState::kUnknown;
}

Subscription::Subscription(int sid, const osip_message_t* first) : sid_(sid)
{
    last_request_ = CloneMessage(first);
    const std::string expires = HeaderValue(last_request_.get(), "expires");
    if (!expires.empty())
        expires_ = std::atoi(expires.c_str());
    const std::string event = HeaderValue(last_request_.get(), "event");
    if (!event.empty())
        event_ = event;
}

bool Subscription::TransactionFinished() const
{
    return tr_ == nullptr || tr_->state == NICT_COMPLETED || tr_->state == NICT_TERMINATED;
}

bool Subscription::Matches(osip_message_t* notify) const
{
    osip_message_t* req = last_request_.get();
    if (req == nullptr || req->call_id == nullptr || req->call_id->number == nullptr)
        return false;
    std::string to_tag;
    TagOf(notify->to, &to_tag);
    std::string from_tag;
    TagOf(req->from, &from_tag);
    return std::strcmp(req->call_id->number, notify->call_id->number) == 0 && from_tag == to_tag;
}

int Subscription::BuildRefresh(TransactionLayer& layer, OsipMessagePtr* out)
{
    if (!dialog_)
        return kSipNotFound;
    OsipMessagePtr m;
    const int rc = layer.BuildRequestInDialog(&m, dialog_.get(), "SUBSCRIBE");
    if (rc != kSipOk)
        return rc;
    osip_message_set_header(m.get(), "Event", event_.c_str());
    osip_message_set_header(m.get(), "Expires", std::to_string(expires_).c_str());
    *out = std::move(m);
    return kSipOk;
}

int Subscription::Send(TransactionLayer& layer, OsipMessagePtr request)
{
    last_request_ = CloneMessage(request.get());
    const std::string expires = HeaderValue(request.get(), "expires");
    if (!expires.empty() && std::atoi(expires.c_str()) > 0)
        expires_ = std::atoi(expires.c_str());
    refresh_armed_ = false;
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kSubscription;
    ctx->sid = sid_;
    ctx->did = dialog_ ? dialog_->did : -1;
    osip_transaction_t* tr = nullptr;
    const int tid = layer.StartClientTransaction(std::move(request), std::move(ctx), &tr);
    if (tid > 0)
        tr_ = tr;
    return tid;
}

bool Subscription::OnAnswer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer)
{
    const int status = answer->status_code;
    if (status >= 200 && status < 300) {
        if (!dialog_) {
            dialog_ = NewDialogAsUac(layer, answer);
            if (dialog_)
                osip_dialog_set_state(dialog_->od, DIALOG_CONFIRMED);
        }
        if (dialog_) {
            dialog_->established = true;
            RefreshTarget(dialog_.get(), answer);
            ContextOf(tr)->did = dialog_->did;
        }
        const int granted = GrantedExpires(tr->orig_request, answer);
        if (granted > 0) {
            refresh_at_ = RefreshTime(granted);
            refresh_armed_ = true;
        } else if (!closed_) {
            // Un-subscribed: the notifier's final NOTIFY may still come (RFC 6665 4.1.2.3).
            refresh_armed_ = false;
            closed_ = true;
            release_armed_ = true;
            release_at_ = Clock::now() + layer.SixtyFourT1();
        }
    } else if (status >= 300) {
        refresh_armed_ = false;
    }
    layer.Push(layer.NewEvent(
        ByClass(status, SipEventType::kSubscriptionProceeding, SipEventType::kSubscriptionAnswered,
                SipEventType::kSubscriptionRedirected, SipEventType::kSubscriptionRequestFailure,
                SipEventType::kSubscriptionServerFailure, SipEventType::kSubscriptionGlobalFailure),
        tr, answer));
    // A failed initial SUBSCRIBE or a 481 to a refresh ends the subscription; a challenge may
    // still be answered by the default action.
    return status >= 300 && status != 401 && status != 407 &&
           (status == 481 || !dialog_ || !dialog_->established);
}

bool Subscription::OnNotify(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* notify)
{
    if (!dialog_) {
        // The NOTIFY may overtake the 2xx to our SUBSCRIBE (RFC 6665 4.1.2.4).
        osip_dialog_t* od = nullptr;
        const int local_cseq =
            last_request_ != nullptr ? std::atoi(last_request_->cseq->number) : 1;
        if (osip_dialog_init_as_uac_with_remote_request(&od, notify, local_cseq) == 0 &&
            od != nullptr) {
            dialog_ = std::make_unique<Dialog>();
            dialog_->did = layer.NewId();
            dialog_->od = od;
            osip_dialog_set_state(od, DIALOG_CONFIRMED);
        }
    }
    if (dialog_) {
        dialog_->established = true;
        dialog_->od->remote_cseq = std::atoi(notify->cseq->number);
        RefreshTarget(dialog_.get(), notify);
    }
    TxContext* ctx = ContextOf(tr);
    ctx->owner = TxOwner::kSubscription;
    ctx->sid = sid_;
    ctx->did = dialog_ ? dialog_->did : -1;
    OsipMessagePtr ok;
    if (layer.BuildAnswer(&ok, notify, 200, "") == kSipOk)
        layer.SendAnswerOnTransaction(tr, std::move(ok));
    auto event = layer.NewEvent(SipEventType::kSubscriptionNotify, tr, nullptr);
    event->ss_status = ParseSubscriptionState(HeaderValue(notify, "subscription-state"));
    const bool terminated = event->ss_status == SubscriptionState::kTerminated;
    layer.Push(std::move(event));
    return terminated;
}

bool Subscription::OnTimeout(TransactionLayer& layer, osip_transaction_t* tr)
{
    layer.Push(layer.NewEvent(SipEventType::kSubscriptionNoAnswer, tr, nullptr));
    return true;
}

void Subscription::OnTransactionGone(const osip_transaction_t* tr)
{
    if (tr_ == tr)
        tr_ = nullptr;
}

std::optional<Clock::time_point> Subscription::RefreshAt() const
{
    if (!refresh_armed_ || closed_ || !dialog_ || !TransactionFinished())
        return std::nullopt;
    return refresh_at_;
}

std::optional<Clock::time_point> Subscription::ReleaseAt() const
{
    if (!release_armed_)
        return std::nullopt;
    return release_at_;
}

// ---------------------------------------------------------------------------------------------

Notification::Notification(int nid, std::string local_tag, std::unique_ptr<Dialog> dialog)
    : nid_(nid), local_tag_(std::move(local_tag)), dialog_(std::move(dialog))
{
}

bool Notification::Matches(osip_message_t* subscribe) const
{
    return dialog_ && dialog_->od != nullptr &&
           osip_dialog_match_as_uas(dialog_->od, subscribe) == 0;
}

void Notification::OnSubscribe(TransactionLayer& layer, osip_transaction_t* tr,
                               osip_message_t* subscribe, bool refresh)
{
    if (refresh) {
        dialog_->od->remote_cseq = std::atoi(subscribe->cseq->number);
        RefreshTarget(dialog_.get(), subscribe);
    }
    const std::string event = HeaderValue(subscribe, "event");
    if (!event.empty())
        event_ = event;
    const std::string expires = HeaderValue(subscribe, "expires");
    expires_ = expires.empty() ? 600 : std::atoi(expires.c_str());
    tr_ = tr;
    TxContext* ctx = ContextOf(tr);
    ctx->owner = TxOwner::kNotification;
    ctx->nid = nid_;
    ctx->did = dialog_->did;
    layer.Push(layer.NewEvent(SipEventType::kInSubscriptionNew, tr, nullptr));
}

int Notification::BuildAnswer(TransactionLayer& layer, osip_transaction_t* tr, int status,
                              OsipMessagePtr* out)
{
    OsipMessagePtr m;
    const int rc = layer.BuildAnswer(&m, tr->orig_request, status, local_tag_);
    if (rc != kSipOk)
        return rc;
    if (status >= 200 && status < 300)
        osip_message_set_header(m.get(), "Expires", std::to_string(expires_).c_str());
    *out = std::move(m);
    return kSipOk;
}

int Notification::SendAnswer(TransactionLayer& layer, osip_transaction_t* tr, OsipMessagePtr answer)
{
    if (answer->status_code >= 200 && answer->status_code < 300) {
        dialog_->established = true;
        osip_dialog_set_state(dialog_->od, DIALOG_CONFIRMED);
    }
    return layer.SendAnswerOnTransaction(tr, std::move(answer));
}

int Notification::BuildNotify(TransactionLayer& layer, SubscriptionState state, OsipMessagePtr* out)
{
    OsipMessagePtr m;
    const int rc = layer.BuildRequestInDialog(&m, dialog_.get(), "NOTIFY");
    if (rc != kSipOk)
        return rc;
    osip_message_set_header(m.get(), "Event", event_.c_str());
    const std::string value =
        state == SubscriptionState::kTerminated ? "terminated;reason=noresource"
        : state == SubscriptionState::kPending  ? "pending;expires=" + std::to_string(expires_)
                                                : "active;expires=" + std::to_string(expires_);
    osip_message_set_header(m.get(), "Subscription-State", value.c_str());
    *out = std::move(m);
    return kSipOk;
}

int Notification::SendNotify(TransactionLayer& layer, OsipMessagePtr request, bool* ended)
{
    *ended = ParseSubscriptionState(HeaderValue(request.get(), "subscription-state")) ==
             SubscriptionState::kTerminated;
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kNotification;
    ctx->nid = nid_;
    ctx->did = dialog_->did;
    return layer.StartClientTransaction(std::move(request), std::move(ctx));
}

void Notification::OnTransactionGone(const osip_transaction_t* tr)
{
    if (tr_ == tr)
        tr_ = nullptr;
}

// ---------------------------------------------------------------------------------------------

Subscription* SipStack::Impl::FindSubscriptionByDialog(int did)
{
    for (auto& [sid, sub] : subscriptions) {
        if (sub->dialog() != nullptr && sub->dialog()->did == did)
            return sub.get();
    }
    return nullptr;
}

Notification* SipStack::Impl::FindNotificationByDialog(int did)
{
    for (auto& [nid, n] : notifications) {
        if (n->dialog() != nullptr && n->dialog()->did == did)
            return n.get();
    }
    return nullptr;
}

Subscription* SipStack::Impl::MatchSubscription(osip_message_t* notify)
{
    for (auto& [sid, sub] : subscriptions) {
        if (sub->Matches(notify))
            return sub.get();
    }
    return nullptr;
}

Notification* SipStack::Impl::MatchNotification(osip_message_t* subscribe)
{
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
    if (n->dialog()->od != nullptr)
        osip_stop_retransmissions_from_dialog(osip, n->dialog()->od);
    notifications.erase(n->nid());
}

int SipStack::SubscribeBuildInitial(SipMessage* out, std::string_view to, std::string_view from,
                                    std::string_view route, std::string_view event, int expires)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    OsipMessagePtr m;
    int rc = impl_->BuildRequest(&m, "SUBSCRIBE", std::string(to), std::string(from),
                                 std::string(route));
    if (rc != kSipOk)
        return rc;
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
    auto sub = std::make_unique<Subscription>(sid, request.raw());
    Subscription* raw = sub.get();
    impl_->subscriptions[sid] = std::move(sub);
    const int tid = raw->Send(*impl_, request.Take());
    if (tid <= 0) {
        impl_->subscriptions.erase(sid);
        return tid;
    }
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
    return tid > 0 ? kSipOk : tid;
}

// The incoming subscription whose SUBSCRIBE transaction `tid` is, if that transaction is one.
static Notification* NotificationOf(SipStack::Impl* impl, int tid, osip_transaction_t** tr_out)
{
    osip_transaction_t* tr = impl->FindTransaction(tid);
    TxContext* ctx = ContextOf(tr);
    if (tr == nullptr || ctx == nullptr || ctx->owner != TxOwner::kNotification)
        return nullptr;
    *tr_out = tr;
    auto it = impl->notifications.find(ctx->nid);
    return it != impl->notifications.end() ? it->second.get() : nullptr;
}

static bool ServerTransactionOpen(const osip_transaction_t* tr)
{
    return tr->state == NIST_TRYING || tr->state == NIST_PROCEEDING;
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
    if (!ServerTransactionOpen(tr))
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
        const int rc = InSubscriptionBuildAnswer(tid, status, &answer);
        if (rc != kSipOk)
            return rc;
    }
    if (!ServerTransactionOpen(tr))
        return kSipWrongState;
    if (n == nullptr)
        return impl_->SendAnswerOnTransaction(tr, answer.Take());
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
    const int tid = n->SendNotify(*impl_, request.Take(), &ended);
    // The subscription ends with a "terminated" NOTIFY.
    if (ended)
        impl_->ReleaseNotification(n);
    return tid;
}

}  // namespace orvale::sip

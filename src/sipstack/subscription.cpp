// SPDX-License-Identifier: GPL-3.0-or-later
// Subscriptions (RFC 6665): outgoing SUBSCRIBE with refresh and NOTIFY handling; incoming
// SUBSCRIBE answered and followed by NOTIFYs.
#include <strings.h>

#include <cstring>

#include "common/log.h"
#include "sipstack/stack_internal.h"

namespace orvale::sip {
namespace {

SubscriptionState ParseState(const std::string& value) {
    if (strncasecmp(value.c_str(), "active", 6) == 0) return SubscriptionState::kActive;
    if (strncasecmp(value.c_str(), "pending", 7) == 0) return SubscriptionState::kPending;
    if (strncasecmp(value.c_str(), "terminated", 10) == 0) return SubscriptionState::kTerminated;
    return SubscriptionState::kUnknown;
}

}  // namespace

Subscription* SipStack::Impl::FindSubscriptionByDialog(int did) {
    for (auto& [sid, sub] : subscriptions) {
        if (sub->dialog && sub->dialog->did == did) return sub.get();
    }
    return nullptr;
}

Notification* SipStack::Impl::FindNotificationByDialog(int did) {
    for (auto& [nid, n] : notifications) {
        if (n->dialog && n->dialog->did == did) return n.get();
    }
    return nullptr;
}

Subscription* SipStack::Impl::MatchSubscription(osip_message_t* notify) {
    std::string to_tag;
    TagOf(notify->to, &to_tag);
    for (auto& [sid, sub] : subscriptions) {
        osip_message_t* req = sub->last_request.get();
        if (req == nullptr || req->call_id == nullptr || req->call_id->number == nullptr) continue;
        std::string from_tag;
        TagOf(req->from, &from_tag);
        if (std::strcmp(req->call_id->number, notify->call_id->number) == 0 && from_tag == to_tag) {
            return sub.get();
        }
    }
    return nullptr;
}

Notification* SipStack::Impl::MatchNotification(osip_message_t* subscribe) {
    for (auto& [nid, n] : notifications) {
        if (n->dialog && n->dialog->od != nullptr && osip_dialog_match_as_uas(n->dialog->od, subscribe) == 0) {
            return n.get();
        }
    }
    return nullptr;
}

void SipStack::Impl::OnNotifyForSubscription(osip_transaction_t* tr, osip_message_t* notify, Subscription* sub) {
    if (!sub->dialog) {
        // The NOTIFY may overtake the 2xx to our SUBSCRIBE (RFC 6665 4.1.2.4).
        osip_dialog_t* od = nullptr;
        int local_cseq = sub->last_request != nullptr ? std::atoi(sub->last_request->cseq->number) : 1;
        if (osip_dialog_init_as_uac_with_remote_request(&od, notify, local_cseq) == 0 && od != nullptr) {
            sub->dialog = std::make_unique<Dialog>();
            sub->dialog->did = NewId();
            sub->dialog->od = od;
            osip_dialog_set_state(od, DIALOG_CONFIRMED);
        }
    }
    if (sub->dialog) {
        sub->dialog->established = true;
        sub->dialog->od->remote_cseq = std::atoi(notify->cseq->number);
        RefreshTarget(sub->dialog.get(), notify);
    }
    TxContext* ctx = ContextOf(tr);
    ctx->owner = TxOwner::kSubscription;
    ctx->sid = sub->sid;
    ctx->did = sub->dialog ? sub->dialog->did : -1;
    osip_message_t* ok = nullptr;
    if (BuildAnswer(&ok, notify, 200, "") == kSipOk) SendAnswerOnTransaction(tr, ok);
    auto event = NewEvent(SipEventType::kSubscriptionNotify, tr, nullptr);
    event->ss_status = ParseState(HeaderValue(notify, "subscription-state"));
    const bool terminated = event->ss_status == SubscriptionState::kTerminated;
    Push(std::move(event));
    if (terminated) ReleaseSubscription(sub->sid);
}

void SipStack::Impl::ReleaseSubscription(int sid) {
    auto it = subscriptions.find(sid);
    if (it == subscriptions.end()) return;
    Subscription* sub = it->second.get();
    auto event = std::make_unique<SipEvent>();
    event->type = SipEventType::kSubscriptionReleased;
    event->sid = sid;
    event->did = sub->dialog ? sub->dialog->did : -1;
    if (sub->last_request != nullptr) event->request = CloneToSipMessage(sub->last_request.get());
    Push(std::move(event));
    subscriptions.erase(it);
}

void SipStack::Impl::OnNewSubscribe(osip_transaction_t* tr, osip_message_t* subscribe, Notification* existing) {
    Notification* n = existing;
    if (n == nullptr) {
        auto created = std::make_unique<Notification>();
        created->nid = NewId();
        created->local_tag = RandomToken(10);
        created->dialog = NewDialogAsUas(subscribe, created->local_tag);
        if (!created->dialog) {
            AnswerStatus(tr, 400);
            return;
        }
        n = created.get();
        notifications[n->nid] = std::move(created);
    } else {
        n->dialog->od->remote_cseq = std::atoi(subscribe->cseq->number);
        RefreshTarget(n->dialog.get(), subscribe);
    }
    std::string event = HeaderValue(subscribe, "event");
    if (!event.empty()) n->event = event;
    std::string expires = HeaderValue(subscribe, "expires");
    n->expires = expires.empty() ? 600 : std::atoi(expires.c_str());
    n->tr = tr;
    TxContext* ctx = ContextOf(tr);
    ctx->owner = TxOwner::kNotification;
    ctx->nid = n->nid;
    ctx->did = n->dialog->did;
    Push(NewEvent(SipEventType::kInSubscriptionNew, tr, nullptr));
}

int SipStack::SubscribeBuildInitial(SipMessage* out, std::string_view to, std::string_view from,
                                    std::string_view route, std::string_view event, int expires) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr) return kSipBadParameter;
    osip_message_t* m = nullptr;
    int rc = impl_->BuildRequest(&m, "SUBSCRIBE", std::string(to), std::string(from), std::string(route));
    if (rc != kSipOk) return rc;
    osip_message_set_header(m, "Event", std::string(event.empty() ? "presence" : event).c_str());
    osip_message_set_header(m, "Expires", std::to_string(expires).c_str());
    *out = SipMessage(m);
    return kSipOk;
}

int SipStack::SubscribeSendInitial(SipMessage request) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (!request || !request.IsRequest()) return kSipBadParameter;
    auto sub = std::make_unique<Subscription>();
    sub->sid = impl_->NewId();
    sub->last_request = CloneMessage(request.raw());
    std::string expires = HeaderValue(request.raw(), "expires");
    if (!expires.empty()) sub->expires = std::atoi(expires.c_str());
    std::string event = HeaderValue(request.raw(), "event");
    if (!event.empty()) sub->event = event;
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kSubscription;
    ctx->sid = sub->sid;
    const int sid = sub->sid;
    Subscription* raw = sub.get();
    impl_->subscriptions[sid] = std::move(sub);
    osip_transaction_t* tr = nullptr;
    int tid = impl_->StartClientTransaction(request.release(), std::move(ctx), &tr);
    if (tid <= 0) {
        impl_->subscriptions.erase(sid);
        return tid;
    }
    raw->tr = tr;
    return sid;
}

int SipStack::SubscribeBuildRefresh(int did, SipMessage* out) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr) return kSipBadParameter;
    Subscription* sub = impl_->FindSubscriptionByDialog(did);
    if (sub == nullptr) return kSipNotFound;
    osip_message_t* m = nullptr;
    int rc = impl_->BuildRequestInDialog(&m, sub->dialog.get(), "SUBSCRIBE");
    if (rc != kSipOk) return rc;
    osip_message_set_header(m, "Event", sub->event.c_str());
    osip_message_set_header(m, "Expires", std::to_string(sub->expires).c_str());
    *out = SipMessage(m);
    return kSipOk;
}

int SipStack::SubscribeSendRefresh(int did, SipMessage request) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Subscription* sub = impl_->FindSubscriptionByDialog(did);
    if (sub == nullptr || !request) return kSipNotFound;
    sub->last_request = CloneMessage(request.raw());
    std::string expires = HeaderValue(request.raw(), "expires");
    if (!expires.empty() && std::atoi(expires.c_str()) > 0) sub->expires = std::atoi(expires.c_str());
    sub->refresh_armed = false;
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kSubscription;
    ctx->sid = sub->sid;
    ctx->did = did;
    osip_transaction_t* tr = nullptr;
    int tid = impl_->StartClientTransaction(request.release(), std::move(ctx), &tr);
    if (tid > 0) sub->tr = tr;
    return tid > 0 ? kSipOk : tid;
}

int SipStack::InSubscriptionBuildAnswer(int tid, int status, SipMessage* out) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr) return kSipBadParameter;
    osip_transaction_t* tr = impl_->FindTransaction(tid);
    TxContext* ctx = ContextOf(tr);
    if (tr == nullptr || ctx == nullptr || ctx->owner != TxOwner::kNotification) return kSipNotFound;
    if (tr->state != NIST_TRYING && tr->state != NIST_PROCEEDING) return kSipWrongState;
    auto it = impl_->notifications.find(ctx->nid);
    if (it == impl_->notifications.end()) return kSipNotFound;
    osip_message_t* m = nullptr;
    int rc = impl_->BuildAnswer(&m, tr->orig_request, status, it->second->local_tag);
    if (rc != kSipOk) return rc;
    if (status >= 200 && status < 300) {
        osip_message_set_header(m, "Expires", std::to_string(it->second->expires).c_str());
    }
    *out = SipMessage(m);
    return kSipOk;
}

int SipStack::InSubscriptionSendAnswer(int tid, int status, SipMessage answer) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    osip_transaction_t* tr = impl_->FindTransaction(tid);
    TxContext* ctx = ContextOf(tr);
    if (tr == nullptr || ctx == nullptr || ctx->owner != TxOwner::kNotification) return kSipNotFound;
    if (!answer) {
        int rc = InSubscriptionBuildAnswer(tid, status, &answer);
        if (rc != kSipOk) return rc;
    }
    if (tr->state != NIST_TRYING && tr->state != NIST_PROCEEDING) return kSipWrongState;
    auto it = impl_->notifications.find(ctx->nid);
    if (it != impl_->notifications.end() && answer.StatusCode() >= 200 && answer.StatusCode() < 300) {
        Dialog* d = it->second->dialog.get();
        d->established = true;
        osip_dialog_set_state(d->od, DIALOG_CONFIRMED);
    }
    return impl_->SendAnswerOnTransaction(tr, answer.release());
}

int SipStack::InSubscriptionBuildNotify(int did, SubscriptionState state, SipMessage* out) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr) return kSipBadParameter;
    Notification* n = impl_->FindNotificationByDialog(did);
    if (n == nullptr) return kSipNotFound;
    osip_message_t* m = nullptr;
    int rc = impl_->BuildRequestInDialog(&m, n->dialog.get(), "NOTIFY");
    if (rc != kSipOk) return rc;
    osip_message_set_header(m, "Event", n->event.c_str());
    std::string value = state == SubscriptionState::kTerminated ? "terminated;reason=noresource"
                        : state == SubscriptionState::kPending
                            ? "pending;expires=" + std::to_string(n->expires)
                            : "active;expires=" + std::to_string(n->expires);
    osip_message_set_header(m, "Subscription-State", value.c_str());
    *out = SipMessage(m);
    return kSipOk;
}

int SipStack::InSubscriptionSendRequest(int did, SipMessage request) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Notification* n = impl_->FindNotificationByDialog(did);
    if (n == nullptr || !request) return kSipNotFound;
    if (ParseState(HeaderValue(request.raw(), "subscription-state")) == SubscriptionState::kTerminated) {
        n->closing = true;
    }
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kNotification;
    ctx->nid = n->nid;
    ctx->did = did;
    int tid = impl_->StartClientTransaction(request.release(), std::move(ctx));
    if (n->closing) {
        // The subscription ends with this NOTIFY.
        auto event = std::make_unique<SipEvent>();
        event->type = SipEventType::kInSubscriptionReleased;
        event->nid = n->nid;
        event->did = did;
        osip_transaction_t* last = n->tr;
        if (last != nullptr) event->request = CloneToSipMessage(last->orig_request);
        impl_->Push(std::move(event));
        if (n->dialog && n->dialog->od != nullptr) osip_stop_retransmissions_from_dialog(impl_->osip, n->dialog->od);
        impl_->notifications.erase(n->nid);
    }
    return tid;
}

}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// Subscriptions (RFC 6665): outgoing SUBSCRIBE with refresh and NOTIFY handling; incoming
// SUBSCRIBE answered and followed by NOTIFYs.
#include <strings.h>

#include <cstring>

#include "common/log.h"
#include "sipstack/notification.h"
#include "sipstack/sipstack.h"
#include "sipstack/subscription.h"

namespace orvale::sip {
SubscriptionState ParseSubscriptionState(const std::string& value)
{
    // Matching is by case-insensitive prefix, so "active;expires=3600" and "Active" both give
    // kActive; an empty or other value gives kUnknown.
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
    // A missing Expires keeps the default of 600, and a missing Event keeps "presence".
    if (!expires.empty())
        expires_ = std::atoi(expires.c_str());
    const std::string event = HeaderValue(last_request_.get(), "event");
    if (!event.empty())
        event_ = event;
}

bool Subscription::TransactionFinished() const
{
    // True when no SUBSCRIBE is outstanding or its client transaction has reached completed or
    // terminated.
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
    // Our From tag must equal the NOTIFY's To tag, and the Call-IDs must be equal.
    return std::strcmp(req->call_id->number, notify->call_id->number) == 0 && from_tag == to_tag;
}

int Subscription::BuildRefresh(TransactionLayer& layer, OsipMessagePtr* out)
{
    // Refreshes need the dialog; before a 2xx or a NOTIFY made one, the result is kSipNotFound.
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
    // Only a positive Expires replaces the stored one, so an un-SUBSCRIBE with "Expires: 0" leaves
    // the interval used by later refreshes unchanged.
    if (!expires.empty() && std::atoi(expires.c_str()) > 0)
        expires_ = std::atoi(expires.c_str());
    // Any armed refresh is dropped until the answer to this SUBSCRIBE grants a new interval.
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
        // A dialog is created from the 2xx only if an earlier NOTIFY did not already create one.
        if (!dialog_) {
            dialog_ = NewDialogAsUac(layer, answer);
            if (dialog_)
                osip_dialog_set_state(dialog_->od, DIALOG_CONFIRMED);
        }
        if (dialog_) {
            dialog_->established = true;
            RefreshTarget(dialog_.get(), answer);
            // The transaction's context gets the dialog id, so events built from it carry the
            // dialog.
            ContextOf(tr)->did = dialog_->did;
        }
        const int granted = GrantedExpires(tr->orig_request, answer);
        // A positive granted interval arms the next refresh. A granted 0 means un-subscribed: the
        // subscription closes, and it waits 64*T1 for the notifier's last NOTIFY before it may be
        // released.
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
        // A final failure answer disarms the refresh.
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
        // The dialog's local CSeq is taken from the last SUBSCRIBE sent, or is 1 if none is
        // stored.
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
    // The NOTIFY's server transaction is tagged as belonging to this subscription and dialog.
    TxContext* ctx = ContextOf(tr);
    ctx->owner = TxOwner::kSubscription;
    ctx->sid = sid_;
    ctx->did = dialog_ ? dialog_->did : -1;
    OsipMessagePtr ok;
    // Every NOTIFY gets a 200, whatever its Subscription-State says.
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
    // A timed-out SUBSCRIBE always ends the subscription.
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
    // A refresh is offered only when it is armed, the subscription is not closed, a dialog exists
    // and no SUBSCRIBE transaction is still running.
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
    // Match is decided by osip's UAS dialog match against our stored dialog.
    return dialog_ && dialog_->od != nullptr &&
           osip_dialog_match_as_uas(dialog_->od, subscribe) == 0;
}

void Notification::OnSubscribe(TransactionLayer& layer, osip_transaction_t* tr,
                               osip_message_t* subscribe, bool refresh)
{
    // Only a refresh updates the dialog's remote CSeq and target; the dialog passed to the
    // constructor is used as it is for the first SUBSCRIBE.
    if (refresh) {
        dialog_->od->remote_cseq = std::atoi(subscribe->cseq->number);
        RefreshTarget(dialog_.get(), subscribe);
    }
    const std::string event = HeaderValue(subscribe, "event");
    if (!event.empty())
        event_ = event;
    const std::string expires = HeaderValue(subscribe, "expires");
    // A missing Expires becomes 600; "Expires: 0" becomes 0.
    expires_ = expires.empty() ? 600 : std::atoi(expires.c_str());
    tr_ = tr;
    // The context is tagged so that NotificationOf finds this entry from the transaction id.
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
    // Every answer uses the same local tag, so all 2xx answers name the same dialog.
    const int rc = layer.BuildAnswer(&m, tr->orig_request, status, local_tag_);
    if (rc != kSipOk)
        return rc;
    // A 2xx grants exactly the interval that was asked for.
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
    // A terminated NOTIFY carries reason=noresource and no expires. Any other state, kUnknown
    // included, that is not pending is sent as active; with expires_ 600, pending gives
    // "pending;expires=600".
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

}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// Answers to our requests and their time-outs, turned into events.
#include <cstring>

#include "common/log.h"
#include "sipstack/stack_internal.h"

namespace orvale::sip {
// Picks the event by status class, one per hundred: 180 gives `proceeding`, 486 `request_failure`,
// and 603 or anything from 600 up `global_failure`; a status below 100 also counts as proceeding.
SipEventType ByClass(int status, SipEventType proceeding, SipEventType answered,
                     SipEventType redirected, SipEventType request_failure,
                     SipEventType server_failure, SipEventType global_failure)
{
    if (status < 200)
        return proceeding;
    if (status < 300)
        return answered;
    if (status < 400)
        return redirected;
    if (status < 500)
        return request_failure;
    if (status < 600)
        return server_failure;
    return global_failure;
}

// Starts from the request's Expires (-1 when absent); an answer then overrides it with its first
// Contact's expires parameter, or failing that its Expires header. Example: request 3600, answer
// Contact ;expires=600 gives 600. A non-numeric value reads as 0 through atoi.
int GrantedExpires(osip_message_t* request, osip_message_t* answer)
{
    int expires = -1;
    std::string value = HeaderValue(request, "expires");
    if (!value.empty())
        expires = std::atoi(value.c_str());
    // The registrar's answer may shorten it, in the Contact's expires or an Expires header.
    if (answer != nullptr) {
        auto* contact = static_cast<osip_contact_t*>(osip_list_get(&answer->contacts, 0));
        osip_generic_param_t* param = nullptr;
        if (contact != nullptr)
            osip_contact_param_get_byname(contact, const_cast<char*>("expires"), &param);
        if (param != nullptr && param->gvalue != nullptr) {
            expires = std::atoi(param->gvalue);
        } else {
            std::string answered = HeaderValue(answer, "expires");
            if (!answered.empty())
                expires = std::atoi(answered.c_str());
        }
    }
    return expires;
}

// Example: 3600 s has margin 15 and refreshes after 3585 s; 20 s has margin 10 and refreshes after
// 10 s. An expiry of -1 gives margin 0 and a time one second in the past.
Clock::time_point RefreshTime(int expires)
{
    // Refresh shortly before expiry: 15 s early, or at half time for short expiries.
    int margin = expires > 30 ? 15 : expires / 2;
    return Clock::now() + std::chrono::seconds(expires - margin);
}

void SipStack::Impl::OnClientAnswer(osip_transaction_t* tr, osip_message_t* answer)
{
    TxContext* ctx = ContextOf(tr);
    // Quiet transactions, those without a context, and null answers produce nothing.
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
        // An answer that makes OnAnswer return true releases the subscription; an answer for an
        // unknown sid is dropped.
        case TxOwner::kSubscription: {
            auto it = subscriptions.find(ctx->sid);
            if (it != subscriptions.end() && it->second->OnAnswer(*this, tr, answer))
                ReleaseSubscription(ctx->sid);
            return;
        }
        // Answers to our notifications are not reported.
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
    // Only a PUBLISH with a request URI touches the entity tags, which are keyed by the text of
    // that URI.
    if (request != nullptr && MSG_IS_PUBLISH(request) && request->req_uri != nullptr) {
        const std::string key = UriText(request->req_uri);
        if (status >= 200 && status < 300) {
            std::string etag = HeaderValue(answer, "sip-etag");
            // A 2xx without SIP-ETag keeps the stored tag.
            if (!etag.empty())
                publish_etags[key] = etag;
        } else if (status == 412) {
            // RFC 3903: the entity tag is unknown to the server; publish the state afresh.
            publish_etags.erase(key);
            // The clone is only queued here; this method sends nothing.
            if (OsipMessagePtr again = CloneMessage(request))
                republish.push_back(std::move(again));
        }
    }
    // Every answer, provisional ones included, becomes a message event, whether or not it was a
    // PUBLISH.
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
            // Unlike an answer, a time-out for a subscription no longer in the table still reports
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
            // A message time-out is reported as a request failure with no answer attached.
            Push(NewEvent(SipEventType::kMessageRequestFailure, tr, nullptr));
            return;
    }
}

}  // namespace orvale::sip

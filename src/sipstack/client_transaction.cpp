// SPDX-License-Identifier: GPL-3.0-or-later
// Answers to our requests and their time-outs, turned into events.
#include <cstring>

#include "common/log.h"
#include "sipstack/stack_internal.h"

namespace orvale::sip {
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

Clock::time_point RefreshTime(int expires)
{
    // Refresh shortly before expiry: 15 s early, or at half time for short expiries.
    int margin = expires > 30 ? 15 : expires / 2;
    return Clock::now() + std::chrono::seconds(expires - margin);
}

void SipStack::Impl::OnClientAnswer(osip_transaction_t* tr, osip_message_t* answer)
{
    TxContext* ctx = ContextOf(tr);
    if (ctx == nullptr || ctx->quiet || answer == nullptr)
        return;
    const int status = answer->status_code;
    switch (ctx->owner) {
        case TxOwner::kCall: {
            auto it = calls.find(ctx->cid);
            if (it == calls.end())
                return;
            if (tr->ctx_type == ICT) {
                OnInviteAnswer(tr, it->second.get(), answer);
                return;
            }
            if (MSG_IS_CANCEL(tr->orig_request))
                return;
            Push(NewEvent(
                ByClass(status, SipEventType::kCallMessageProceeding,
                        SipEventType::kCallMessageAnswered, SipEventType::kCallMessageRedirected,
                        SipEventType::kCallMessageRequestFailure,
                        SipEventType::kCallMessageServerFailure,
                        SipEventType::kCallMessageGlobalFailure),
                tr, answer));
            return;
        }
        case TxOwner::kRegistration:
            if (Registration* reg = FindRegistration(ctx->rid))
                reg->OnAnswer(*this, tr, answer);
            return;
        case TxOwner::kSubscription: {
            auto it = subscriptions.find(ctx->sid);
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

void SipStack::Impl::OnInviteAnswer(osip_transaction_t* tr, Call* call, osip_message_t* answer)
{
    TxContext* ctx = ContextOf(tr);
    const int status = answer->status_code;
    std::string to_tag;
    TagOf(answer->to, &to_tag);
    const bool reinvite = call->out_invite != tr;
    if (status < 200) {
        if (!reinvite && status > 100 && !to_tag.empty()) {
            Dialog* d = call->FindDialogForAnswer(answer);
            if (d == nullptr) {
                auto created = NewDialogAsUac(answer);
                if (created) {
                    d = created.get();
                    call->dialogs.push_back(std::move(created));
                }
            }
            if (d != nullptr) {
                ctx->did = d->did;
                RefreshTarget(d, answer);
            }
        }
        if (call->cancel_pending && !reinvite) {
            // The caller ended the call before this first provisional answer (RFC 3261 9.1).
            call->cancel_pending = false;
            OsipMessagePtr cancel;
            if (BuildCancel(tr->orig_request, &cancel) == kSipOk)
                call->SendInDialog(*this, nullptr, std::move(cancel));
            return;
        }
        if (reinvite)
            return;
        const bool ringing = status == 180 || status == 183;
        Push(NewEvent(ringing ? SipEventType::kCallRinging : SipEventType::kCallProceeding, tr,
                      answer));
        return;
    }
    if (status < 300) {
        Dialog* d = call->FindDialogForAnswer(answer);
        if (!reinvite && call->IsForked2xx(answer, d)) {
            call->EndForkedDialog(*this, answer, d);
            return;
        }
        d = call->ConfirmDialogAsUac(*this, d, answer);
        if (d == nullptr)
            return;
        ctx->did = d->did;
        if (call->terminated) {
            // The call was ended while the INVITE was pending: confirm, then hang up.
            Call::Acknowledge(*this, d);
            call->Terminate(*this, d->did);
            return;
        }
        Push(NewEvent(SipEventType::kCallAnswered, tr, answer));
        return;
    }
    Push(NewEvent(ByClass(status, SipEventType::kCallProceeding, SipEventType::kCallAnswered,
                          SipEventType::kCallRedirected, SipEventType::kCallRequestFailure,
                          SipEventType::kCallServerFailure, SipEventType::kCallGlobalFailure),
                  tr, answer));
}

void SipStack::Impl::OnMessageAnswer(osip_transaction_t* tr, osip_message_t* answer)
{
    const int status = answer->status_code;
    osip_message_t* request = tr->orig_request;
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
            if (calls.find(ctx->cid) == calls.end())
                return;
            if (tr->ctx_type == ICT) {
                Push(NewEvent(SipEventType::kCallNoAnswer, tr, nullptr));
            } else if (!MSG_IS_CANCEL(tr->orig_request)) {
                Push(NewEvent(SipEventType::kCallMessageRequestFailure, tr, nullptr));
            }
            return;
        case TxOwner::kRegistration:
            if (Registration* reg = FindRegistration(ctx->rid))
                reg->OnTimeout(*this, tr);
            return;
        case TxOwner::kSubscription: {
            auto it = subscriptions.find(ctx->sid);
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
            Push(NewEvent(SipEventType::kMessageRequestFailure, tr, nullptr));
            return;
    }
}

}  // namespace orvale::sip

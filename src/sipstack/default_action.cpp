// SPDX-License-Identifier: GPL-3.0-or-later
// The default reaction to an answer: credentials after a challenge, redirection of an INVITE or
// a REGISTER, Min-SE retry.
#include <cstring>

#include "common/log.h"
#include "sipstack/stack_internal.h"

namespace orvale::sip {
namespace {

}  // namespace

// Re-sends the request of `event` after `modify` changed it, with a new CSeq and branch, in the
// same call, dialog, subscription or as a new out-of-dialog transaction.
static int Resend(SipStack& stack, SipStack::Impl* impl, const SipEvent& event,
                  const std::function<bool(osip_message_t*)>& modify)
{
    OsipMessagePtr owner = CloneMessage(event.request.raw());
    if (owner == nullptr || owner->cseq == nullptr)
        return kSipNoMemory;
    osip_message_t* m = owner.get();
    std::string to_tag;
    TagOf(m->to, &to_tag);
    Call* call = event.cid > 0 ? impl->calls.Find(event.cid) : nullptr;
    Dialog* d = nullptr;
    if (call != nullptr && !to_tag.empty() && event.did > 0)
        d = impl->calls.FindDialog(event.did);
    if (d != nullptr) {
        SetCSeqNumber(m, ++d->od->local_cseq);
    } else {
        SetCSeqNumber(m, std::atoi(m->cseq->number) + 1);
    }
    impl->NewBranch(m);
    if (!modify(m))
        return kSipError;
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
    if (status == 401 || status == 407) {
        return Resend(*this, impl_.get(), event,
                      [&](osip_message_t* m) { return impl_->credentials.Answer(m, answer) > 0; });
    }
    const bool follows = (event.cid > 0 && MSG_IS_INVITE(event.request.raw())) || event.rid > 0;
    if (status >= 300 && status < 400 && follows) {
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
    return kSipWrongState;
}

}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// Requests outside any dialog (OPTIONS, MESSAGE, PUBLISH, ...) and answers to incoming ones.
#include "sipstack/stack_internal.h"

namespace orvale::sip {

// Builds a request outside any dialog through impl_->BuildRequest and hands it to the caller
// unsent. `out` is left untouched when the parameters are bad or the build fails.
int SipStack::MessageBuildRequest(SipMessage* out, std::string_view method, std::string_view to,
                                  std::string_view from, std::string_view route)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    OsipMessagePtr m;
    const std::string name(method);
    int rc = impl_->BuildRequest(&m, name, std::string(to), std::string(from), std::string(route));
    if (rc != kSipOk)
        return rc;
    // OPTIONS requests get an Expires of 120. A PUBLISH gets a SIP-If-Match header only when
    // impl_->publish_etags holds an entry keyed by the printed text of its request URI.
    if (name == "OPTIONS")
        osip_message_set_header(m.get(), "Expires", "120");
    if (name == "PUBLISH") {
        auto it = impl_->publish_etags.find(UriText(m->req_uri));
        if (it != impl_->publish_etags.end())
            osip_message_set_header(m.get(), "SIP-If-Match", it->second.c_str());
    }
    *out = SipMessage(std::move(m));
    return kSipOk;
}

// Consumes `request`: Take moves its osip message into a new client transaction marked as owned by
// the message layer, so the caller's SipMessage no longer holds it. Responses are rejected.
int SipStack::MessageSendRequest(SipMessage request)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (!request || !request.IsRequest())
        return kSipBadParameter;
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kMessage;
    return impl_->StartClientTransaction(request.Take(), std::move(ctx));
}

// Only a non-INVITE server transaction that is still trying or proceeding can be answered. The To
// tag handed to BuildAnswer is a fresh 10-character token.
int SipStack::MessageBuildAnswer(int tid, int status, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    osip_transaction_t* tr = impl_->FindTransaction(tid);
    if (tr == nullptr || tr->ctx_type != NIST)
        return kSipNotFound;
    if (tr->state != NIST_TRYING && tr->state != NIST_PROCEEDING)
        return kSipWrongState;
    OsipMessagePtr m;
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
    if (tr->state != NIST_TRYING && tr->state != NIST_PROCEEDING)
        return kSipWrongState;
    // With no prepared answer, a default one is built here. The mutex is recursive, so the nested
    // lock taken in MessageBuildAnswer does not block.
    if (!answer) {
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
    // Swapping moves every queued re-PUBLISH out at once, leaving impl_->republish empty while
    // they are resent.
    pending.swap(impl_->republish);
    for (OsipMessagePtr& owned : pending) {
        osip_message_t* m = owned.get();
        // Each resent PUBLISH drops its old SIP-If-Match, takes the next CSeq (20 becomes 21) and
        // gets a new branch so it starts a new transaction. force_update makes osip print the
        // edited message anew.
        RemoveHeaders(m, "sip-if-match");
        if (m->cseq != nullptr && m->cseq->number != nullptr)
            SetCSeqNumber(m, std::atoi(m->cseq->number) + 1);
        impl_->NewBranch(m);
        osip_message_force_update(m);
        MessageSendRequest(SipMessage(std::move(owned)));
    }
}

}  // namespace orvale::sip

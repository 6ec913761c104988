// SPDX-License-Identifier: GPL-3.0-or-later
// Requests outside any dialog (OPTIONS, MESSAGE, PUBLISH, ...) and answers to incoming ones.
#include "sipstack/stack_internal.h"

namespace orvale::sip {

int SipStack::MessageBuildRequest(SipMessage* out, std::string_view method, std::string_view to,
                                  std::string_view from, std::string_view route)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    osip_message_t* m = nullptr;
    const std::string name(method);
    int rc = impl_->BuildRequest(&m, name, std::string(to), std::string(from), std::string(route));
    if (rc != kSipOk)
        return rc;
    if (name == "OPTIONS")
        osip_message_set_header(m, "Expires", "120");
    if (name == "PUBLISH") {
        char* uri = nullptr;
        osip_uri_to_str(m->req_uri, &uri);
        auto it = impl_->publish_etags.find(uri != nullptr ? uri : "");
        if (it != impl_->publish_etags.end())
            osip_message_set_header(m, "SIP-If-Match", it->second.c_str());
        osip_free(uri);
    }
    *out = SipMessage(m);
    return kSipOk;
}

int SipStack::MessageSendRequest(SipMessage request)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (!request || !request.IsRequest())
        return kSipBadParameter;
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kMessage;
    return impl_->StartClientTransaction(request.release(), std::move(ctx));
}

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
    osip_message_t* m = nullptr;
    int rc = impl_->BuildAnswer(&m, tr->orig_request, status, RandomToken(10));
    if (rc != kSipOk)
        return rc;
    *out = SipMessage(m);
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
    if (!answer) {
        int rc = MessageBuildAnswer(tid, status, &answer);
        if (rc != kSipOk)
            return rc;
    }
    return impl_->SendAnswerOnTransaction(tr, answer.release());
}

void SipStack::AutomaticAction()
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    std::vector<OsipMessagePtr> pending;
    pending.swap(impl_->republish);
    for (OsipMessagePtr& owned : pending) {
        osip_message_t* m = owned.get();
        osip_header_t* header = nullptr;
        int pos;
        while ((pos = osip_message_header_get_byname(m, "sip-if-match", 0, &header)) >= 0 &&
               header != nullptr) {
            osip_list_remove(&m->headers, pos);
            osip_header_free(header);
        }
        if (m->cseq != nullptr && m->cseq->number != nullptr) {
            int next = std::atoi(m->cseq->number) + 1;
            osip_free(m->cseq->number);
            m->cseq->number = osip_strdup(std::to_string(next).c_str());
        }
        impl_->NewBranch(m);
        osip_message_force_update(m);
        MessageSendRequest(SipMessage(owned.release()));
    }
}

}  // namespace orvale::sip

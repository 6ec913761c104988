// SPDX-License-Identifier: GPL-3.0-or-later
// Calls: INVITE, answers, ACK, CANCEL, BYE, requests inside the dialog, Replaces lookup.
#include <cstring>

#include "common/log.h"
#include "sipstack/stack_internal.h"

namespace orvale::sip {
namespace {

bool ServerInviteOpen(osip_transaction_t* tr)
{
    return tr != nullptr && tr->ctx_type == IST &&
           (tr->state == IST_PRE_PROCEEDING || tr->state == IST_PROCEEDING);
}

}  // namespace

int SipStack::Impl::SendAck(Dialog* d, OsipMessagePtr ack)
{
    d->last_ack = std::move(ack);
    std::string host;
    int p = 0;
    NextHop(d->last_ack.get(), &host, &p);
    return SendMessage(nullptr, d->last_ack.get(), host, p) == 0 ? kSipOk : kSipNoNetwork;
}

void SipStack::Impl::StopRetransmissions(Dialog* d)
{
    if (d != nullptr && d->od != nullptr && osip != nullptr)
        osip_stop_retransmissions_from_dialog(osip, d->od);
}

void SipStack::Impl::StartRetransmissions(Dialog* d, osip_message_t* answer)
{
    // libosip2 keeps its own copy of the message.
    osip_start_200ok_retransmissions(osip, d->od, answer, sock);
}

// ---------------------------------------------------------------------------------------------

int SipStack::CallBuildInitialInvite(SipMessage* out, std::string_view to, std::string_view from,
                                     std::string_view route, std::string_view subject)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    OsipMessagePtr m;
    int rc =
        impl_->BuildRequest(&m, "INVITE", std::string(to), std::string(from), std::string(route));
    if (rc != kSipOk)
        return rc;
    if (!subject.empty())
        osip_message_set_header(m.get(), "Subject", std::string(subject).c_str());
    *out = SipMessage(std::move(m));
    return kSipOk;
}

int SipStack::CallSendInitialInvite(SipMessage invite)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (!invite || !invite.IsRequest() || !impl_->initialised)
        return kSipBadParameter;
    auto call = std::make_unique<Call>(impl_->NewId());
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kCall;
    ctx->cid = call->cid;
    const int cid = call->cid;
    Call* raw = call.get();
    impl_->calls[cid] = std::move(call);
    osip_transaction_t* tr = nullptr;
    int tid = impl_->StartClientTransaction(invite.Take(), std::move(ctx), &tr);
    if (tid <= 0) {
        impl_->calls.erase(cid);
        return tid;
    }
    raw->out_invite = tr;
    return cid;
}

int SipStack::CallBuildAnswer(int tid, int status, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    osip_transaction_t* tr = impl_->FindTransaction(tid);
    TxContext* ctx = ContextOf(tr);
    if (tr == nullptr || ctx == nullptr || ctx->owner != TxOwner::kCall)
        return kSipNotFound;
    if (tr->ctx_type == IST ? !ServerInviteOpen(tr)
                            : (tr->state != NIST_TRYING && tr->state != NIST_PROCEEDING)) {
        LogDebug("sip: answer %d refused: transaction %d in state %d", status, tid,
                 static_cast<int>(tr->state));
        return kSipWrongState;
    }
    auto it = impl_->calls.find(ctx->cid);
    std::string tag = it != impl_->calls.end() ? it->second->local_tag : RandomToken(10);
    OsipMessagePtr m;
    int rc = impl_->BuildAnswer(&m, tr->orig_request, status, tag);
    if (rc != kSipOk)
        return rc;
    *out = SipMessage(std::move(m));
    return kSipOk;
}

int SipStack::CallSendAnswer(int tid, int status, SipMessage answer)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    osip_transaction_t* tr = impl_->FindTransaction(tid);
    TxContext* ctx = ContextOf(tr);
    if (tr == nullptr || ctx == nullptr || ctx->owner != TxOwner::kCall)
        return kSipNotFound;
    if (!answer) {
        int rc = CallBuildAnswer(tid, status, &answer);
        if (rc != kSipOk)
            return rc;
    }
    if (tr->ctx_type == NIST) {
        if (tr->state != NIST_TRYING && tr->state != NIST_PROCEEDING)
            return kSipWrongState;
        return impl_->SendAnswerOnTransaction(tr, answer.Take());
    }
    if (!ServerInviteOpen(tr))
        return kSipWrongState;
    const int code = answer.StatusCode();
    auto it = impl_->calls.find(ctx->cid);
    Call* call = it != impl_->calls.end() ? it->second.get() : nullptr;
    if (code >= 200 && code < 300 && call != nullptr) {
        if (Dialog* d = call->FindDialog(ctx->did); d != nullptr)
            call->OnOwn2xx(*impl_, tr, d, answer.raw());
    }
    return impl_->SendAnswerOnTransaction(tr, answer.Take());
}

int SipStack::CallBuildAck(int did, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    Dialog* d = impl_->FindDialog(did);
    if (d == nullptr)
        return kSipNotFound;
    OsipMessagePtr m;
    int rc = Call::BuildAck(*impl_, d, &m);
    if (rc != kSipOk)
        return rc;
    *out = SipMessage(std::move(m));
    return kSipOk;
}

int SipStack::CallSendAck(int did, SipMessage ack)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Dialog* d = impl_->FindDialog(did);
    if (d == nullptr || !ack)
        return kSipNotFound;
    return impl_->SendAck(d, ack.Take());
}

int SipStack::CallBuildRequest(int did, std::string_view method, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr || method.empty())
        return kSipBadParameter;
    Dialog* d = impl_->FindDialog(did);
    if (d == nullptr)
        return kSipNotFound;
    if (d->closed)
        return kSipWrongState;
    OsipMessagePtr m;
    int rc = impl_->BuildRequestInDialog(&m, d, std::string(method));
    if (rc != kSipOk)
        return rc;
    *out = SipMessage(std::move(m));
    return kSipOk;
}

int SipStack::CallBuildNotify(int did, SubscriptionState state, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    int rc = CallBuildRequest(did, "NOTIFY", out);
    if (rc != kSipOk)
        return rc;
    const char* value = state == SubscriptionState::kTerminated ? "terminated;reason=noresource"
                        : state == SubscriptionState::kPending  ? "pending;expires=180"
                                                                : "active;expires=180";
    out->SetHeader("Subscription-State", value);
    return kSipOk;
}

int SipStack::CallSendRequest(int did, SipMessage request)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Call* call = nullptr;
    Dialog* d = impl_->FindDialog(did, &call);
    if (d == nullptr || call == nullptr || !request)
        return kSipNotFound;
    if (MSG_IS_BYE(request.raw())) {
        d->closed = true;
        impl_->StopRetransmissions(d);
    }
    return call->SendInDialog(*impl_, d, request.Take());
}

int SipStack::CallTerminate(int cid, int did)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Call* call = nullptr;
    if (cid > 0) {
        auto it = impl_->calls.find(cid);
        if (it != impl_->calls.end())
            call = it->second.get();
    }
    if (call == nullptr && did > 0)
        impl_->FindDialog(did, &call);
    if (call == nullptr)
        return kSipNotFound;
    return call->Terminate(*impl_, did);
}

int SipStack::CallFindDialog(int cid, int did)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    auto it = impl_->calls.find(cid);
    if (it == impl_->calls.end())
        return kSipNotFound;
    if (did <= 0)
        return kSipOk;
    return it->second->FindDialog(did) != nullptr ? kSipOk : kSipNotFound;
}

int SipStack::CallFindByReplaces(std::string_view replaces)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    // RFC 3891: call-id;to-tag=...;from-tag=...
    std::string text(replaces);
    std::string call_id = text.substr(0, text.find(';'));
    auto param = [&](const char* name) -> std::string {
        std::string key = std::string(";") + name + "=";
        size_t pos = text.find(key);
        if (pos == std::string::npos)
            return {};
        pos += key.size();
        return text.substr(pos, text.find(';', pos) - pos);
    };
    const std::string to_tag = param("to-tag");
    const std::string from_tag = param("from-tag");
    while (!call_id.empty() && call_id.back() == ' ')
        call_id.pop_back();
    if (call_id.empty())
        return kSipBadParameter;
    for (auto& [cid, call] : impl_->calls) {
        for (auto& d : call->dialogs) {
            osip_dialog_t* od = d->od;
            if (od == nullptr || od->call_id == nullptr || call_id != od->call_id || d->closed)
                continue;
            const std::string local = od->local_tag != nullptr ? od->local_tag : "";
            const std::string remote = od->remote_tag != nullptr ? od->remote_tag : "";
            if ((to_tag == local && from_tag == remote) || (to_tag == remote && from_tag == local))
                return cid;
        }
    }
    return kSipNotFound;
}

}  // namespace orvale::sip

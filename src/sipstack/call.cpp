// SPDX-License-Identifier: GPL-3.0-or-later
// The application's operations on calls: each finds its call or dialog under the stack lock and
// hands the work to the call object.
#include "common/log.h"
#include "sipstack/stack_internal.h"

namespace orvale::sip {
int SipStack::CallBuildInitialInvite(SipMessage* out, std::string_view to, std::string_view from,
                                     std::string_view route, std::string_view subject)
{
    // The mutex is recursive because CallSendAnswer and CallBuildNotify call other methods of this
    // class while they already hold it.
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    OsipMessagePtr m;
    // Any non-OK code from BuildRequest is returned as is, and out is left untouched in that case.
    int rc = impl_->builder.BuildRequest(&m, "INVITE", std::string(to), std::string(from),
                                         std::string(route));
    if (rc != kSipOk)
        return rc;
    // An empty subject adds no Subject header at all.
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
    // The call is registered before the INVITE is sent so the new transaction can name its cid. If
    // no transaction id comes back (zero or negative), the call is removed and that value is
    // returned. Otherwise the caller gets the cid, not the tid.
    Call* call = impl_->calls.Add(std::make_unique<Call>(impl_->NewId()));
    const int tid = call->SendInvite(*impl_, invite.Take());
    if (tid <= 0) {
        impl_->calls.Remove(call->cid());
        return tid;
    }
    return call->cid();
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
    // An INVITE server transaction takes an answer only while it is pre-proceeding or proceeding.
    // Other server transactions are checked with NonInviteServerOpen.
    if (tr->ctx_type == IST ? !Call::ServerInviteOpen(tr) : !NonInviteServerOpen(tr)) {
        LogDebug("sip: answer %d refused: transaction %d in state %d", status, tid,
                 static_cast<int>(tr->state));
        return kSipWrongState;
    }
    const Call* call = impl_->calls.Find(ctx->cid);
    // If the call is gone, a token from RandomToken(10) serves as the To tag instead of the call's
    // own tag.
    const std::string tag = call != nullptr ? call->local_tag() : RandomToken(10);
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
    // An empty answer means the default answer for status is built here. The recursive mutex lets
    // CallBuildAnswer lock again.
    if (!answer) {
        int rc = CallBuildAnswer(tid, status, &answer);
        if (rc != kSipOk)
            return rc;
    }
    // Answers on non-INVITE transactions skip the call, so no dialog, ACK-wait or session-timer
    // work is done for them.
    if (tr->ctx_type == NIST) {
        if (!NonInviteServerOpen(tr))
            return kSipWrongState;
        return impl_->SendAnswerOnTransaction(tr, answer.Take());
    }
    if (!Call::ServerInviteOpen(tr))
        return kSipWrongState;
    // With its call present, a 2xx goes through Call::SendAnswer, which arms retransmission and
    // the ACK wait. Without the call, the answer goes out on the transaction unchanged.
    if (Call* call = impl_->calls.Find(ctx->cid))
        return call->SendAnswer(*impl_, tr, ctx->did, answer.Take());
    return impl_->SendAnswerOnTransaction(tr, answer.Take());
}

int SipStack::CallBuildAck(int did, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr)
        return kSipBadParameter;
    Dialog* d = impl_->calls.FindDialog(did);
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
    Dialog* d = impl_->calls.FindDialog(did);
    if (d == nullptr || !ack)
        return kSipNotFound;
    return Call::SendAck(*impl_, d, ack.Take());
}

int SipStack::CallBuildRequest(int did, std::string_view method, SipMessage* out)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (out == nullptr || method.empty())
        return kSipBadParameter;
    Dialog* d = impl_->calls.FindDialog(did);
    if (d == nullptr)
        return kSipNotFound;
    // A dialog closed by a BYE, sent or received, accepts no new requests.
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
    // Builds through CallBuildRequest, so its checks (null out, unknown or closed dialog) run
    // before the header is set.
    int rc = CallBuildRequest(did, "NOTIFY", out);
    if (rc != kSipOk)
        return rc;
    // Any state other than terminated or pending is sent as active. Pending and active both carry
    // expires=180.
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
    // FindDialog also reports the owning call, so the request goes through that call's transaction
    // count and session-timer handling.
    Dialog* d = impl_->calls.FindDialog(did, &call);
    if (d == nullptr || call == nullptr || !request)
        return kSipNotFound;
    return call->SendInDialog(*impl_, d, request.Take());
}

int SipStack::CallTerminate(int cid, int did)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    // A positive cid is looked up first. The did locates the call only when that fails, but the
    // did is still passed on to choose which dialog Terminate ends.
    Call* call = cid > 0 ? impl_->calls.Find(cid) : nullptr;
    if (call == nullptr && did > 0)
        impl_->calls.FindDialog(did, &call);
    if (call == nullptr)
        return kSipNotFound;
    return call->Terminate(*impl_, did);
}

int SipStack::CallFindDialog(int cid, int did)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    const Call* call = impl_->calls.Find(cid);
    if (call == nullptr)
        return kSipNotFound;
    // A non-positive did only checks that the call exists.
    if (did <= 0)
        return kSipOk;
    return call->FindDialog(did) != nullptr ? kSipOk : kSipNotFound;
}

int SipStack::CallFindByReplaces(std::string_view replaces)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    // The Replaces lookup is delegated to the call list, under the lock.
    return impl_->calls.FindByReplaces(replaces);
}

}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// A call's own state over the transaction interface: its dialogs, its INVITE transactions, the
// CANCEL held for the first provisional answer, forked answers, the ACK wait of our 2xx and how
// the call ends.
#include "sipstack/call_session.h"

#include <cstring>
#include <optional>

#include "common/log.h"
#include "sipstack/sipstack.h"

namespace orvale::sip {
namespace {

// Links server transaction `tr` to call `cid` and dialog `did`, so that answers and events
// find them.
void Adopt(osip_transaction_t* tr, int cid, int did)
{
    TxContext* ctx = ContextOf(tr);
    ctx->owner = TxOwner::kCall;
    ctx->cid = cid;
    ctx->did = did;
}

}  // namespace

Call::Call(int cid) : cid_(cid) {}

bool Call::ServerInviteOpen(const osip_transaction_t* tr)
{
    // Null and non-INVITE transactions never count as open, and an INVITE counts as open only
    // until a final answer leaves it proceeding.
    return tr != nullptr && tr->ctx_type == IST &&
           (tr->state == IST_PRE_PROCEEDING || tr->state == IST_PROCEEDING);
}

std::unique_ptr<Call> Call::FromInvite(TransactionLayer& layer, int cid, osip_transaction_t* tr,
                                       osip_message_t* invite)
{
    auto call = std::make_unique<Call>(cid);
    call->in_invite_ = tr;
    // The incoming INVITE transaction is the call's first live one. OnTransactionGone decrements
    // the count when it ends.
    call->live_transactions_ = 1;
    // This one tag serves every answer this call sends as UAS, including the 487 to a CANCEL and
    // the 603 from Terminate.
    call->local_tag_ = RandomToken(10);
    call->initial_request_ = CloneMessage(invite);
    auto dialog = NewDialogAsUas(layer, invite, call->local_tag_);
    // If no dialog could be built, the transaction is still linked to the call, with did -1.
    Adopt(tr, cid, dialog ? dialog->did : -1);
    if (dialog)
        call->dialogs_.push_back(std::move(dialog));
    // 100 Trying at once stops the caller's retransmissions.
    call->Answer(layer, tr, invite, 100, "");
    return call;
}

// ---------------------------------------------------------------------------------------------
// Look-ups.

Dialog* Call::FindDialog(int did) const
{
    for (const auto& dialog : dialogs_) {
        if (dialog->did == did)
            return dialog.get();
    }
    return nullptr;
}

Dialog* Call::FindDialogForRequest(osip_message_t* request) const
{
    for (const auto& d : dialogs_) {
        // osip_dialog_match_as_uas returns 0 on a match. Dialogs without an osip dialog are never
        // matched.
        if (d->od != nullptr && osip_dialog_match_as_uas(d->od, request) == 0)
            return d.get();
    }
    return nullptr;
}

Dialog* Call::FindDialogForAnswer(osip_message_t* answer) const
{
    for (const auto& d : dialogs_) {
        if (d->od != nullptr && osip_dialog_match_as_uac(d->od, answer) == 0)
            return d.get();
    }
    return nullptr;
}

bool Call::HasDialog(const std::string& call_id, const std::string& tag_a,
                     const std::string& tag_b) const
{
    for (const auto& d : dialogs_) {
        osip_dialog_t* od = d->od;
        // Closed dialogs and those without a Call-ID are skipped. The tags are compared in both
        // orders, so the pair matches whichever side is named first.
        if (od == nullptr || od->call_id == nullptr || call_id != od->call_id || d->closed)
            continue;
        const std::string local = od->local_tag != nullptr ? od->local_tag : "";
        const std::string remote = od->remote_tag != nullptr ? od->remote_tag : "";
        if ((tag_a == local && tag_b == remote) || (tag_a == remote && tag_b == local))
            return true;
    }
    return false;
}

bool Call::IsInitialInvite(osip_message_t* invite) const
{
    // Without a stored initial request, no INVITE counts as the initial one.
    if (initial_request_ == nullptr)
        return false;
    osip_message_t* first = initial_request_.get();
    std::string first_tag;
    std::string from_tag;
    TagOf(first->from, &first_tag);
    TagOf(invite->from, &from_tag);
    // Call-ID, From tag, CSeq number and top Via branch must all match. A retransmission of the
    // first INVITE therefore matches, while a re-INVITE with a new CSeq does not.
    return std::strcmp(first->call_id->number, invite->call_id->number) == 0 &&
           first_tag == from_tag && std::strcmp(first->cseq->number, invite->cseq->number) == 0 &&
           TopBranch(first) == TopBranch(invite);
}

bool Call::IsForked2xx(osip_message_t* answer, const Dialog* d) const
{
    // A 2xx for an already established dialog is a repeat, not a fork.
    if (d != nullptr && d->established)
        return false;
    std::string from_tag;
    TagOf(answer->from, &from_tag);
    for (const auto& other : dialogs_) {
        osip_dialog_t* od = other->od;
        // Another established caller-side dialog with the same Call-ID and our From tag means the
        // INVITE was already answered. For example, if dialog A is confirmed and a 2xx arrives
        // with a new To tag, it matches no established dialog and counts as forked.
        if (other.get() == d || !other->established || od == nullptr || od->type != CALLER)
            continue;
        if (od->call_id != nullptr && std::strcmp(od->call_id, answer->call_id->number) == 0 &&
            od->local_tag != nullptr && from_tag == od->local_tag) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Sending.

int Call::StartTransaction(TransactionLayer& layer, OsipMessagePtr request, int did, bool quiet,
                           osip_transaction_t** out_tr)
{
    // The context records the owner, call and dialog of the new client transaction. The quiet flag
    // is set only for the BYE of a forked dialog.
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kCall;
    ctx->cid = cid_;
    ctx->did = did;
    ctx->quiet = quiet;
    const int tid = layer.StartClientTransaction(std::move(request), std::move(ctx), out_tr);
    // Only transactions that actually started are counted. Finished waits for this count to fall
    // to zero.
    if (tid > 0)
        live_transactions_++;
    return tid;
}

void Call::Answer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* request,
                  int status, const std::string& to_tag)
{
    OsipMessagePtr answer;
    // If the answer cannot be built, nothing is sent and the caller is not told.
    if (layer.BuildAnswer(&answer, request, status, to_tag) == kSipOk)
        layer.SendAnswerOnTransaction(tr, std::move(answer));
}

int Call::SendInvite(TransactionLayer& layer, OsipMessagePtr invite)
{
    // A null dialog means the session-timer headers are added for an initial INVITE.
    AddSessionTimerHeaders(layer, nullptr, invite.get());
    osip_transaction_t* tr = nullptr;
    const int tid = StartTransaction(layer, std::move(invite), -1, false, &tr);
    // out_invite_ marks the initial INVITE. OnInviteAnswer treats answers on any other INVITE
    // client transaction as answers to a re-INVITE.
    if (tid > 0)
        out_invite_ = tr;
    return tid;
}

int Call::SendInDialog(TransactionLayer& layer, Dialog* d, OsipMessagePtr request)
{
    if (d != nullptr && request->cseq != nullptr) {
        // Storing the INVITE's CSeq lets BuildAck give the ACK the same number.
        if (MSG_IS_INVITE(request.get()))
            d->invite_cseq = std::atoi(request->cseq->number);
        if (MSG_IS_BYE(request.get())) {
            // A BYE closes the dialog as soon as it is sent, before any answer, and stops its
            // session timer and 2xx retransmission. From then on Terminate, Finished and HasDialog
            // treat it as no longer live.
            d->closed = true;
            d->session.Stop();
            layer.StopRetransmissions(d);
        }
    }
    if (MSG_IS_INVITE(request.get()) || MSG_IS_UPDATE(request.get()))
        AddSessionTimerHeaders(layer, d, request.get());
    // A request with no dialog, such as a CANCEL, runs with did -1.
    return StartTransaction(layer, std::move(request), d != nullptr ? d->did : -1, false);
}

int Call::SendAnswer(TransactionLayer& layer, osip_transaction_t* tr, int did,
                     OsipMessagePtr answer)
{
    if (!ServerInviteOpen(tr))
        return kSipWrongState;
    const int code = answer->status_code;
    // Only a 2xx on a known dialog sets up the ACK wait. Provisional and failure answers go
    // straight out.
    if (code >= 200 && code < 300) {
        if (Dialog* d = FindDialog(did); d != nullptr) {
            AnswerSessionTimer(d, tr->orig_request, answer.get());
            RememberLocal(d, answer.get(), true);
            // OnOwn2xx clones the answer last, so the copy kept for retransmission includes
            // whatever the two calls before it added to the message.
            OnOwn2xx(layer, tr, d, answer.get());
        }
    }
    return layer.SendAnswerOnTransaction(tr, std::move(answer));
}

int Call::BuildAck(TransactionLayer& layer, Dialog* d, OsipMessagePtr* out)
{
    int rc = layer.BuildRequestInDialog(out, d, "ACK");
    if (rc != kSipOk)
        return rc;
    // The ACK of a 2xx carries the CSeq number of the INVITE it confirms.
    SetCSeqNumber(out->get(), d->invite_cseq);
    return kSipOk;
}

int Call::SendAck(TransactionLayer& layer, Dialog* d, OsipMessagePtr ack)
{
    RememberLocal(d, ack.get(), false);  // an answer to the peer's offer in its 2xx
    // The ACK is kept in the dialog so OnUnmatched2xx can resend it when the peer repeats its 2xx.
    d->last_ack = std::move(ack);
    // Any nonzero send result is reported as kSipNoNetwork.
    return SendLastAck(layer, d) == 0 ? kSipOk : kSipNoNetwork;
}

int Call::SendLastAck(TransactionLayer& layer, const Dialog* d)
{
    // The ACK of a 2xx is sent outside any transaction, to the next hop worked out from the ACK
    // itself.
    const HostPort hop = NextHop(d->last_ack.get());
    return layer.SendOutsideTransaction(d->last_ack.get(), hop.host, hop.port);
}

void Call::Acknowledge(TransactionLayer& layer, Dialog* d)
{
    OsipMessagePtr ack;
    // If the ACK cannot be built, nothing is sent.
    if (BuildAck(layer, d, &ack) == kSipOk)
        SendAck(layer, d, std::move(ack));
}

int Call::Terminate(TransactionLayer& layer, int did)
{
    // The flag is set before anything else, so a 2xx that later arrives on a pending INVITE is
    // ACKed and then hung up in OnInviteAnswer.
    terminated_ = true;
    Dialog* d = did > 0 ? FindDialog(did) : nullptr;
    if (d == nullptr) {
        // With no usable did, the last established open dialog in list order is chosen.
        for (auto& dialog : dialogs_) {
            if (dialog->established && !dialog->closed)
                d = dialog.get();
        }
    }
    if (d != nullptr && d->established && !d->closed) {
        OsipMessagePtr bye;
        int rc = layer.BuildRequestInDialog(&bye, d, "BYE");
        if (rc != kSipOk)
            return rc;
        // SendInDialog returns a positive tid when the BYE's transaction starts.
        return SendInDialog(layer, d, std::move(bye)) > 0 ? kSipOk : kSipError;
    }
    if (out_invite_ != nullptr) {
        osip_transaction_t* tr = out_invite_;
        if (tr->state == ICT_CALLING) {
            // RFC 3261 9.1: no CANCEL before a provisional answer; it goes out with the first one.
            cancel_pending_ = true;
            return kSipOk;
        }
        if (tr->state == ICT_PROCEEDING) {
            OsipMessagePtr cancel;
            int rc = layer.BuildCancel(tr->orig_request, &cancel);
            if (rc != kSipOk)
                return rc;
            return SendInDialog(layer, nullptr, std::move(cancel)) > 0 ? kSipOk : kSipError;
        }
        // In the later client states, a 2xx that still arrives is handled through terminated_.
        return kSipOk;
    }
    // An incoming call that has not been answered yet is declined with 603 under the call's tag.
    if (ServerInviteOpen(in_invite_)) {
        OsipMessagePtr decline;
        int rc = layer.BuildAnswer(&decline, in_invite_->orig_request, 603, local_tag_);
        if (rc != kSipOk)
            return rc;
        return layer.SendAnswerOnTransaction(in_invite_, std::move(decline));
    }
    // There is no open dialog, no outgoing INVITE and no unanswered incoming one left to end.
    return kSipWrongState;
}

// ---------------------------------------------------------------------------------------------
// Answers to our requests.

void Call::OnAnswer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer)
{
    // Session-refresh transactions are handled apart, whatever their method, and also on timeout.
    if (ContextOf(tr)->session_refresh) {
        OnRefreshAnswer(layer, tr, answer);
        return;
    }
    if (tr->ctx_type == ICT) {
        OnInviteAnswer(layer, tr, answer);
        return;
    }
    // Answers to our own CANCEL raise no event.
    if (MSG_IS_CANCEL(tr->orig_request))
        return;
    // ByClass maps the status to one of the six event types given, which are listed from
    // provisional to global failure.
    layer.Push(layer.NewEvent(
        ByClass(answer->status_code, SipEventType::kCallMessageProceeding,
                SipEventType::kCallMessageAnswered, SipEventType::kCallMessageRedirected,
                SipEventType::kCallMessageRequestFailure, SipEventType::kCallMessageServerFailure,
                SipEventType::kCallMessageGlobalFailure),
        tr, answer));
}

void Call::OnTimeout(TransactionLayer& layer, osip_transaction_t* tr)
{
    if (ContextOf(tr)->session_refresh) {
        OnRefreshAnswer(layer, tr, nullptr);
        return;
    }
    if (tr->ctx_type == ICT) {
        // A timed-out INVITE reports no answer, and a timed-out CANCEL reports nothing.
        layer.Push(layer.NewEvent(SipEventType::kCallNoAnswer, tr, nullptr));
    } else if (!MSG_IS_CANCEL(tr->orig_request)) {
        layer.Push(layer.NewEvent(SipEventType::kCallMessageRequestFailure, tr, nullptr));
    }
}

void Call::OnProvisional(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer,
                         bool reinvite)
{
    const int status = answer->status_code;
    std::string to_tag;
    TagOf(answer->to, &to_tag);
    // Only a provisional answer above 100 with a To tag, on the initial INVITE, creates or
    // refreshes an early dialog.
    if (!reinvite && status > 100 && !to_tag.empty()) {
        Dialog* d = FindDialogForAnswer(answer);
        if (d == nullptr) {
            auto created = NewDialogAsUac(layer, answer);
            if (created) {
                d = created.get();
                dialogs_.push_back(std::move(created));
            }
        }
        if (d != nullptr) {
            // The transaction now names the early dialog, so later events on it carry its did.
            ContextOf(tr)->did = d->did;
            RefreshTarget(d, answer);
        }
    }
    if (cancel_pending_ && !reinvite) {
        // The caller ended the call before this first provisional answer (RFC 3261 9.1).
        cancel_pending_ = false;
        OsipMessagePtr cancel;
        if (layer.BuildCancel(tr->orig_request, &cancel) == kSipOk)
            SendInDialog(layer, nullptr, std::move(cancel));
        // The CANCEL takes the place of the ringing or proceeding event for this answer.
        return;
    }
    if (reinvite)
        return;
    // 180 and 183 report ringing. Any other provisional answer, such as 100 or 181, reports
    // proceeding.
    const bool ringing = status == 180 || status == 183;
    layer.Push(layer.NewEvent(ringing ? SipEventType::kCallRinging : SipEventType::kCallProceeding,
                              tr, answer));
}

void Call::OnInviteAnswer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer)
{
    const int status = answer->status_code;
    // Any INVITE client transaction other than the initial one carries a re-INVITE.
    const bool reinvite = out_invite_ != tr;
    if (status < 200) {
        OnProvisional(layer, tr, answer, reinvite);
        return;
    }
    if (status < 300) {
        Dialog* d = FindDialogForAnswer(answer);
        // The fork check applies only to the initial INVITE, since a re-INVITE's 2xx comes within
        // a known dialog.
        if (!reinvite && IsForked2xx(answer, d)) {
            EndForkedDialog(layer, answer, d);
            return;
        }
        d = ConfirmDialogAsUac(layer, d, answer);
        if (d == nullptr)
            return;
        ContextOf(tr)->did = d->did;
        RememberLocal(d, tr->orig_request, true);
        OnSessionAnswer(d, answer);
        // The dialog is confirmed first, so the ACK and BYE below have a confirmed dialog to go
        // through.
        if (terminated_) {
            // The call was ended while the INVITE was pending: confirm, then hang up.
            Acknowledge(layer, d);
            Terminate(layer, d->did);
            return;
        }
        layer.Push(layer.NewEvent(SipEventType::kCallAnswered, tr, answer));
        return;
    }
    // Redirection and failure answers map to call-level events through ByClass.
    layer.Push(
        layer.NewEvent(ByClass(status, SipEventType::kCallProceeding, SipEventType::kCallAnswered,
                               SipEventType::kCallRedirected, SipEventType::kCallRequestFailure,
                               SipEventType::kCallServerFailure, SipEventType::kCallGlobalFailure),
                       tr, answer));
}

Dialog* Call::ConfirmDialogAsUac(TransactionLayer& layer, Dialog* d, osip_message_t* answer)
{
    if (d == nullptr) {
        auto created = NewDialogAsUac(layer, answer);
        if (!created)
            return nullptr;
        d = created.get();
        dialogs_.push_back(std::move(created));
    } else if (d->od->state == DIALOG_EARLY) {
        osip_dialog_update_route_set_as_uac(d->od, answer);
    }
    osip_dialog_set_state(d->od, DIALOG_CONFIRMED);
    d->established = true;
    d->invite_cseq = std::atoi(answer->cseq->number);
    // If a 2xx answers INVITE CSeq 5 while local_cseq is 3, local_cseq is raised to 5, so it never
    // stays below the INVITE just answered.
    if (d->od->local_cseq < d->invite_cseq)
        d->od->local_cseq = d->invite_cseq;
    RefreshTarget(d, answer);
    return d;
}

void Call::EndForkedDialog(TransactionLayer& layer, osip_message_t* answer, Dialog* early)
{
    Dialog* d = ConfirmDialogAsUac(layer, early, answer);
    if (d == nullptr)
        return;
    LogMessage("sip: call %d answered a second time (forked), ending dialog %d", cid_, d->did);
    // The forked dialog is ACKed before the BYE, because its 2xx must be acknowledged even though
    // the dialog is then ended.
    Acknowledge(layer, d);
    OsipMessagePtr bye;
    if (layer.BuildRequestInDialog(&bye, d, "BYE") != kSipOk)
        return;
    d->closed = true;
    // StartTransaction is called directly rather than through SendInDialog, so the BYE's context
    // is marked quiet and no session-timer headers are added.
    StartTransaction(layer, std::move(bye), d->did, true);
}

bool Call::OnUnmatched2xx(TransactionLayer& layer, osip_message_t* answer)
{
    // The INVITE client transaction ends with the first 2xx; its retransmissions are ACKed here
    // from the dialog (RFC 3261 13.2.2.4).
    Dialog* d = FindDialogForAnswer(answer);
    if (IsForked2xx(answer, d)) {
        EndForkedDialog(layer, answer, d);
        return true;
    }
    // Returning false leaves a 2xx with no stored ACK to the caller.
    if (d == nullptr || d->last_ack == nullptr)
        return false;
    // A 2xx whose CSeq differs from the stored ACK's, for example CSeq 2 against an ACK for CSeq
    // 1, belongs to another INVITE and is not answered with the old ACK.
    if (d->last_ack->cseq != nullptr && answer->cseq != nullptr &&
        std::strcmp(d->last_ack->cseq->number, answer->cseq->number) != 0) {
        return false;
    }
    SendLastAck(layer, d);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Requests from the peer.

void Call::OnRequestInDialog(TransactionLayer& layer, osip_transaction_t* tr,
                             osip_message_t* request, Dialog* d)
{
    // The transaction is linked to the dialog even when the request is refused below.
    Adopt(tr, cid_, d->did);
    const int cseq = std::atoi(request->cseq->number);
    // A remote_cseq of 0 means no request has been seen yet, so anything is accepted. With
    // remote_cseq 7, a request with CSeq 6 gets 500, while 7 is accepted again.
    if (d->od->remote_cseq > 0 && cseq < d->od->remote_cseq) {
        Answer(layer, tr, request, 500, RandomToken(10));  // out of order (RFC 3261 12.2.2)
        return;
    }
    d->od->remote_cseq = cseq;
    if (MSG_IS_BYE(request)) {
        Answer(layer, tr, request, 200, "");
        // A received BYE closes the dialog the same way a sent one does in SendInDialog.
        d->closed = true;
        d->session.Stop();
        layer.StopRetransmissions(d);
        layer.Push(layer.NewEvent(SipEventType::kCallClosed, tr, nullptr));
        return;
    }
    if (MSG_IS_INVITE(request)) {
        // The re-INVITE's server transaction is counted before the interval check, so a refused
        // one is counted too.
        live_transactions_++;
        if (RefuseShortInterval(layer, tr, request, ""))
            return;
        Answer(layer, tr, request, 100, "");
        layer.Push(layer.NewEvent(SipEventType::kCallReinvite, tr, nullptr));
        return;
    }
    // Only a bodiless UPDATE is handled as a session refresh. One with a body goes to the
    // application as a new in-dialog message.
    if (MSG_IS_UPDATE(request) && osip_list_size(&request->bodies) == 0) {
        OnRefreshUpdate(layer, tr, request, d);
        return;
    }
    layer.Push(layer.NewEvent(SipEventType::kCallMessageNew, tr, nullptr));
}

void Call::OnCancel(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* cancel,
                    osip_transaction_t* invite_tr)
{
    const TxContext* ictx = ContextOf(invite_tr);
    // The CANCEL transaction takes the did of the INVITE it cancels.
    Adopt(tr, cid_, ictx->did);
    Answer(layer, tr, cancel, 200, local_tag_);
    // The CANCEL always gets a 200. The INVITE gets a 487, and the app an event, only if it has
    // not had a final answer yet.
    if (!ServerInviteOpen(invite_tr))
        return;
    Answer(layer, invite_tr, invite_tr->orig_request, 487, local_tag_);
    layer.Push(layer.NewEvent(SipEventType::kCallCancelled, invite_tr, nullptr));
}

void Call::OnAck(TransactionLayer& layer, Dialog* d, osip_message_t* ack)
{
    // AckReceived runs for every ACK, repeats included.
    layer.AckReceived(ack);
    d->awaiting_ack = false;
    if (d->last_2xx == nullptr)
        return;  // a repeated ACK
    // last_2xx is cleared on the first ACK, so only one kCallAck event is pushed per 2xx.
    d->last_2xx.reset();
    auto event = std::make_unique<SipEvent>();
    event->type = SipEventType::kCallAck;
    event->cid = cid_;
    event->did = d->did;
    event->ack = CloneToSipMessage(ack);
    layer.Push(std::move(event));
}

void Call::RepeatOwn2xx(TransactionLayer& layer, Dialog* d, osip_message_t* invite) const
{
    // Our last 2xx goes again to where the (re-)INVITE came from (RFC 3581).
    auto* via = static_cast<osip_via_t*>(osip_list_get(&invite->vias, 0));
    osip_generic_param_t* received = nullptr;
    osip_generic_param_t* rport = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
    osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
    // A received parameter overrides the Via host, and rport overrides the Via port, with 5060
    // when neither gives one. For example, Via port 5062 with rport=40000 sends to port 40000, and
    // without rport to 5062.
    const std::string host = received != nullptr && received->gvalue ? received->gvalue : via->host;
    const int port = rport != nullptr && rport->gvalue ? std::atoi(rport->gvalue)
                     : via->port                       ? std::atoi(via->port)
                                                       : 5060;
    // A null d resends the stored 2xx of every dialog that has one.
    for (const auto& dialog : dialogs_) {
        if ((d == nullptr || dialog.get() == d) && dialog->last_2xx != nullptr)
            layer.SendOutsideTransaction(dialog->last_2xx.get(), host, port);
    }
}

void Call::OnOwn2xx(TransactionLayer& layer, osip_transaction_t* tr, Dialog* d,
                    osip_message_t* answer)
{
    if (d->od->state == DIALOG_EARLY)
        osip_dialog_set_state(d->od, DIALOG_CONFIRMED);
    d->established = true;
    // For a re-INVITE the remote target is refreshed from its request. For the initial INVITE it
    // is not refreshed here.
    if (tr != in_invite_)
        RefreshTarget(d, tr->orig_request);
    d->awaiting_ack = true;
    // The deadline is 64*T1 from now. AckWaitPass ends the dialog once that time has passed
    // without an ACK.
    d->ack_deadline = Clock::now() + layer.SixtyFourT1();
    d->last_2xx = CloneMessage(answer);
    // RFC 3261 13.3.1.4: the 2xx is retransmitted until the ACK arrives.
    layer.StartRetransmissions(d, answer);
}

void Call::OnTransactionGone(osip_transaction_t* tr)
{
    // This pairs with the increments in FromInvite, StartTransaction and OnRequestInDialog.
    live_transactions_--;
    if (out_invite_ == tr)
        out_invite_ = nullptr;
    if (in_invite_ == tr)
        in_invite_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Timers and the end.

void Call::AckWaitPass(TransactionLayer& layer, Clock::time_point now)
{
    for (auto& d : dialogs_) {
        if (!d->awaiting_ack || now < d->ack_deadline)
            continue;
        // The wait is cleared first, so each dialog is handled only once.
        d->awaiting_ack = false;
        // A dialog that is already closed just stops waiting.
        if (d->closed)
            continue;
        // RFC 3261 13.3.1.4: the dialog is confirmed but the session ends with a BYE.
        LogMessage("sip: no ACK for the 2xx of call %d, ending its dialog %d", cid_, d->did);
        auto event = std::make_unique<SipEvent>();
        event->type = SipEventType::kCallClosed;
        event->cid = cid_;
        event->did = d->did;
        event->textinfo = "no ACK";
        event->request = CloneToSipMessage(initial_request_.get());
        // Terminate sends the BYE before the event is pushed. The event was filled beforehand from
        // the initial request.
        Terminate(layer, d->did);
        layer.Push(std::move(event));
    }
}

std::optional<Clock::time_point> Call::AckDeadline() const
{
    std::optional<Clock::time_point> next;
    for (const auto& d : dialogs_) {
        // The result is empty when no dialog is waiting for an ACK.
        if (d->awaiting_ack && (!next || d->ack_deadline < *next))
            next = d->ack_deadline;
    }
    return next;
}

bool Call::Finished(int* last_did) const
{
    *last_did = -1;
    bool live_dialog = false;
    for (const auto& d : dialogs_) {
        *last_did = d->did;
        if (d->established && !d->closed)
            live_dialog = true;
    }
    // The call is finished only when no transaction is live and no established dialog remains
    // open.
    return live_transactions_ <= 0 && !live_dialog;
}

void Call::StopRetransmissions(TransactionLayer& layer)
{
    // This stops the 2xx retransmission of every dialog of the call.
    for (auto& d : dialogs_)
        layer.StopRetransmissions(d.get());
}

}  // namespace orvale::sip

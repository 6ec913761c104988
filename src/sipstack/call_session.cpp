// SPDX-License-Identifier: GPL-3.0-or-later
// A call's own state over the transaction interface: its dialogs, the CANCEL held for the first
// provisional answer, forked answers, the ACK wait of our 2xx and how the call ends.
#include "sipstack/call_session.h"

#include <cstring>
#include <optional>

#include "common/log.h"
#include "sipstack/sipstack.h"

namespace orvale::sip {
namespace {

bool ServerInviteOpen(osip_transaction_t* tr)
{
    return tr != nullptr && tr->ctx_type == IST &&
           (tr->state == IST_PRE_PROCEEDING || tr->state == IST_PROCEEDING);
}

}  // namespace

Dialog* Call::FindDialog(int did) const
{
    for (const auto& dialog : dialogs) {
        if (dialog->did == did)
            return dialog.get();
    }
    return nullptr;
}

Dialog* Call::FindDialogForAnswer(osip_message_t* answer) const
{
    for (const auto& d : dialogs) {
        if (d->od != nullptr && osip_dialog_match_as_uac(d->od, answer) == 0)
            return d.get();
    }
    return nullptr;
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

void Call::Acknowledge(TransactionLayer& layer, Dialog* d)
{
    OsipMessagePtr ack;
    if (BuildAck(layer, d, &ack) == kSipOk)
        layer.SendAck(d, std::move(ack));
}

int Call::SendInDialog(TransactionLayer& layer, Dialog* d, OsipMessagePtr request)
{
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kCall;
    ctx->cid = cid;
    ctx->did = d != nullptr ? d->did : -1;
    if (MSG_IS_INVITE(request.get()) && d != nullptr && request->cseq != nullptr) {
        d->invite_cseq = std::atoi(request->cseq->number);
    }
    return layer.StartClientTransaction(std::move(request), std::move(ctx));
}

bool Call::IsForked2xx(osip_message_t* answer, const Dialog* d) const
{
    if (d != nullptr && d->established)
        return false;
    std::string from_tag;
    TagOf(answer->from, &from_tag);
    for (const auto& other : dialogs) {
        osip_dialog_t* od = other->od;
        if (other.get() == d || !other->established || od == nullptr || od->type != CALLER)
            continue;
        if (od->call_id != nullptr && std::strcmp(od->call_id, answer->call_id->number) == 0 &&
            od->local_tag != nullptr && from_tag == od->local_tag) {
            return true;
        }
    }
    return false;
}

Dialog* Call::ConfirmDialogAsUac(TransactionLayer& layer, Dialog* d, osip_message_t* answer)
{
    if (d == nullptr) {
        auto created = layer.NewDialogAsUac(answer);
        if (!created)
            return nullptr;
        d = created.get();
        dialogs.push_back(std::move(created));
    } else if (d->od->state == DIALOG_EARLY) {
        osip_dialog_update_route_set_as_uac(d->od, answer);
    }
    osip_dialog_set_state(d->od, DIALOG_CONFIRMED);
    d->established = true;
    d->invite_cseq = std::atoi(answer->cseq->number);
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
    LogMessage("sip: call %d answered a second time (forked), ending dialog %d", cid, d->did);
    Acknowledge(layer, d);
    OsipMessagePtr bye;
    if (layer.BuildRequestInDialog(&bye, d, "BYE") != kSipOk)
        return;
    d->closed = true;
    auto ctx = std::make_unique<TxContext>();
    ctx->owner = TxOwner::kCall;
    ctx->cid = cid;
    ctx->did = d->did;
    ctx->quiet = true;
    layer.StartClientTransaction(std::move(bye), std::move(ctx));
}

int Call::Terminate(TransactionLayer& layer, int did)
{
    terminated = true;
    Dialog* d = did > 0 ? FindDialog(did) : nullptr;
    if (d == nullptr) {
        for (auto& dialog : dialogs) {
            if (dialog->established && !dialog->closed)
                d = dialog.get();
        }
    }
    if (d != nullptr && d->established && !d->closed) {
        OsipMessagePtr bye;
        int rc = layer.BuildRequestInDialog(&bye, d, "BYE");
        if (rc != kSipOk)
            return rc;
        d->closed = true;
        layer.StopRetransmissions(d);
        return SendInDialog(layer, d, std::move(bye)) > 0 ? kSipOk : kSipError;
    }
    if (out_invite != nullptr) {
        osip_transaction_t* tr = out_invite;
        if (tr->state == ICT_CALLING) {
            // RFC 3261 9.1: no CANCEL before a provisional answer; it goes out with the first one.
            cancel_pending = true;
            return kSipOk;
        }
        if (tr->state == ICT_PROCEEDING) {
            OsipMessagePtr cancel;
            int rc = layer.BuildCancel(tr->orig_request, &cancel);
            if (rc != kSipOk)
                return rc;
            return SendInDialog(layer, nullptr, std::move(cancel)) > 0 ? kSipOk : kSipError;
        }
        return kSipOk;
    }
    if (ServerInviteOpen(in_invite)) {
        OsipMessagePtr decline;
        int rc = layer.BuildAnswer(&decline, in_invite->orig_request, 603, local_tag);
        if (rc != kSipOk)
            return rc;
        return layer.SendAnswerOnTransaction(in_invite, std::move(decline));
    }
    return kSipWrongState;
}

void Call::OnOwn2xx(TransactionLayer& layer, osip_transaction_t* tr, Dialog* d,
                    osip_message_t* answer)
{
    if (d->od->state == DIALOG_EARLY)
        osip_dialog_set_state(d->od, DIALOG_CONFIRMED);
    d->established = true;
    if (tr != in_invite)
        RefreshTarget(d, tr->orig_request);
    d->awaiting_ack = true;
    d->ack_deadline = Clock::now() + layer.SixtyFourT1();
    d->last_2xx = CloneMessage(answer);
    // RFC 3261 13.3.1.4: the 2xx is retransmitted until the ACK arrives.
    layer.StartRetransmissions(d, answer);
}

void Call::AckWaitPass(TransactionLayer& layer, Clock::time_point now)
{
    for (auto& d : dialogs) {
        if (!d->awaiting_ack || now < d->ack_deadline)
            continue;
        d->awaiting_ack = false;
        if (d->closed)
            continue;
        // RFC 3261 13.3.1.4: the dialog is confirmed but the session ends with a BYE.
        LogMessage("sip: no ACK for the 2xx of call %d, ending its dialog %d", cid, d->did);
        auto event = std::make_unique<SipEvent>();
        event->type = SipEventType::kCallClosed;
        event->cid = cid;
        event->did = d->did;
        event->textinfo = "no ACK";
        event->request = CloneToSipMessage(initial_request.get());
        Terminate(layer, d->did);
        layer.Push(std::move(event));
    }
}

std::optional<Clock::time_point> Call::AckDeadline() const
{
    std::optional<Clock::time_point> next;
    for (const auto& d : dialogs) {
        if (d->awaiting_ack && (!next || d->ack_deadline < *next))
            next = d->ack_deadline;
    }
    return next;
}

bool Call::Finished(int* last_did) const
{
    *last_did = -1;
    bool live_dialog = false;
    for (const auto& d : dialogs) {
        *last_did = d->did;
        if (d->established && !d->closed)
            live_dialog = true;
    }
    return live_transactions <= 0 && !live_dialog;
}

void Call::StopRetransmissions(TransactionLayer& layer)
{
    for (auto& d : dialogs)
        layer.StopRetransmissions(d.get());
}

}  // namespace orvale::sip

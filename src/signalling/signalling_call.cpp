// SPDX-License-Identifier: GPL-3.0-or-later
// Call operations: INVITE, provisional and final answers, re-INVITE, termination, and the
// offer/answer step on an op.
#include "common/log.h"
#include "signalling/sdp_offer_answer.h"
#include "signalling/signalling_internal.h"

namespace orvale {

using namespace signalling_detail;

namespace {

constexpr const char* kInviteAllow =
    "INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO";

// Attaches the offer built from the local description, or no body.
void AttachOffer(SignallingOp* op, sip::SipMessage& msg)
{
    if (op->local_media == nullptr) {
        op->offering = false;
        return;
    }
    op->offering = true;
    sdp_message_t* sdp = build_local_sdp(op, true);
    set_sdp_body(msg, sdp);
    if (sdp != nullptr)
        sdp_message_free(sdp);
}

// Sends a provisional answer with or without the SDP answer.
void SendProvisional(SignallingOp* op, int status, sdp_message_t* body)
{
    sip::SipMessage msg;
    if (op->ctx->stack.CallBuildAnswer(op->tid, status, &msg) != sip::kSipOk)
        return;
    // The same Contact as the 200 OK will carry.
    if (!op->contact.empty())
        msg.SetContact(op->contact);
    if (body != nullptr)
        set_sdp_body(msg, body);
    op->ctx->stack.CallSendAnswer(op->tid, status, std::move(msg));
}

}  // namespace

int signalling_call(SignallingOp* op, const char* from, const char* to)
{
    SignallingContext* ctx = op->ctx;
    signalling_op_set_from(op, from);
    signalling_op_set_to(op, to);
    op->route = normalize_route(op->route);
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage invite;
    if (ctx->stack.CallBuildInitialInvite(&invite, op->to, op->from, op->route, "Phone call") !=
        sip::kSipOk) {
        LogError("Could not create call.");
        return -1;
    }
    invite.SetHeader("Allow", kInviteAllow);
    if (!op->contact.empty())
        invite.SetContact(op->contact);
    AttachOffer(op, invite);
    if (!op->replaces.empty()) {
        invite.AddHeader("Replaces", op->replaces);
        if (!op->referred_by.empty())
            invite.AddHeader("Referred-By", op->referred_by);
    }
    const int cid = ctx->stack.CallSendInitialInvite(std::move(invite));
    if (cid <= 0) {
        LogError("Fail to send invite !");
        return -1;
    }
    op->cid = cid;
    list_add(ctx->calls, op);
    return 0;
}

int signalling_call_notify_ringing(SignallingOp* op, bool early_media)
{
    sip::SipStackLock lock(op->ctx->stack);
    if (early_media && op->sdp_answer != nullptr) {
        // The early-media bodies do not pass the outgoing hook.
        SendProvisional(op, 180, op->sdp_answer->message);
        SendProvisional(op, 183, op->sdp_answer->message);
    } else {
        SendProvisional(op, 180, nullptr);
    }
    return 0;
}

int signalling_call_accept(SignallingOp* op)
{
    SignallingContext* ctx = op->ctx;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage answer;
    const int rc = ctx->stack.CallBuildAnswer(op->tid, 200, &answer);
    if (rc != sip::kSipOk) {
        LogError("Fail to build answer for call: err=%i", rc);
        return -1;
    }
    if (!op->contact.empty())
        answer.SetContact(op->contact);
    if (op->local_media == nullptr) {
        LogWarning("You are accepting a call but not defined any media capabilities !");
    }
    if (op->offering) {
        // The INVITE had no SDP: our offer goes in the 200 OK, the answer comes in the ACK.
        sdp_message_t* sdp = build_local_sdp(op, true);
        if (sdp != nullptr) {
            set_sdp_body(answer, sdp);
            sdp_message_free(sdp);
        }
    } else {
        // An offer not yet answered (a re-INVITE accepted at once) is answered now: a 2xx to
        // an offer must carry the answer (RFC 3264).
        if (op->sdp_answer == nullptr && op->remote_media != nullptr) {
            signalling_run_offer_answer(op);
        }
        if (op->sdp_answer == nullptr) {
            ctx->stack.CallSendAnswer(op->tid, 200, std::move(answer));
            return 0;
        }
        sdp_run_hook(op->outgoing_sdp_hook, op, op->sdp_answer->message);
        set_sdp_body(answer, op->sdp_answer->message);
        free_sdp_answer(op);
    }
    ctx->stack.CallSendAnswer(op->tid, 200, std::move(answer));
    return 0;
}

int signalling_call_decline(SignallingOp* op, FailureReason reason, const char* redirect)
{
    int status = 0;
    const std::string target = redirect != nullptr ? redirect : "";
    switch (reason) {
        case FailureReason::busy:
            status = 486;
            break;
        case FailureReason::temporarily_unavailable:
            status = 480;
            break;
        case FailureReason::media_unsupported:
            status = 415;
            break;
        case FailureReason::redirected:
            if (!target.empty())
                status = target.find("sip:") != std::string::npos ? 302 : 380;
            break;
        default:
            break;
    }
    if (status == 0) {
        return signalling_call_terminate(op);
    }
    SignallingContext* ctx = op->ctx;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage answer;
    // Only while the INVITE server transaction has not completed.
    if (ctx->stack.CallBuildAnswer(op->tid, status, &answer) != sip::kSipOk)
        return -1;
    if (status == 302 || status == 380)
        answer.SetContact(target);
    ctx->stack.CallSendAnswer(op->tid, status, std::move(answer));
    return 0;
}

int signalling_call_refuse_offer(SignallingOp* op)
{
    SdpRefusal refusal{305, "Incompatible media format"};
    if (op->remote_media != nullptr && op->result != nullptr) {
        refusal = offer_answer_refusal(op->remote_media, op->result);
        if (refusal.code == 0) {
            refusal = {305, "Incompatible media format"};
        }
    }
    // The answer built from the refused offer must never be sent.
    free_sdp_answer(op);
    send_not_acceptable(op->ctx, op->tid, refusal);
    return 0;
}

int signalling_call_update(SignallingOp* op)
{
    SignallingContext* ctx = op->ctx;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage reinvite;
    if (ctx->stack.CallBuildRequest(op->did, "INVITE", &reinvite) != sip::kSipOk)
        return -1;
    // The Contact the call announced (our address as the network sees it, after a move the
    // new one), not the stack's guess from the route.
    if (!op->contact.empty())
        reinvite.SetContact(op->contact);
    reinvite.SetHeader("Subject", "Phone call parameters updated");
    reinvite.SetHeader("Allow", kInviteAllow);
    AttachOffer(op, reinvite);
    const int rc = ctx->stack.CallSendRequest(op->did, std::move(reinvite));
    return rc < 0 ? rc : 0;
}

int signalling_call_terminate(SignallingOp* op)
{
    SignallingContext* ctx = op->ctx;
    {
        sip::SipStackLock lock(ctx->stack);
        if (ctx->stack.CallTerminate(op->cid, op->did) != sip::kSipOk) {
            LogWarning("Exosip could not terminate the call: cid=%i did=%i", op->cid, op->did);
        }
    }
    list_remove(ctx->calls, op);
    op->cid = -1;
    return 0;
}

MediaDescription* signalling_call_get_final_media(SignallingOp* op)
{
    if (op->local_media != nullptr && op->remote_media != nullptr && op->result == nullptr) {
        signalling_run_offer_answer(op);
    }
    return op->result;
}

SignallingOp* signalling_call_get_replaces(SignallingOp* op)
{
    if (op->replaces.empty())
        return nullptr;
    int cid = 0;
    {
        sip::SipStackLock lock(op->ctx->stack);
        cid = op->ctx->stack.CallFindByReplaces(op->replaces);
    }
    return cid > 0 ? find_op_by_cid(op->ctx, cid) : nullptr;
}

void signalling_run_offer_answer(SignallingOp* op)
{
    if (op->local_media == nullptr || op->remote_media == nullptr)
        return;
    LogMessage("Doing SDP offer/answer process");
    media_description_unref(op->result);
    op->result = media_description_new();
    if (op->offering) {
        offer_answer_initiate_outgoing(op->local_media, op->remote_media, op->result);
        return;
    }
    offer_answer_initiate_incoming(op->local_media, op->remote_media, op->result,
                                   op->ctx->one_matching_codec);
    // The SDP answer describes this side; the result then describes the far end for the core.
    free_sdp_answer(op);
    if (sdp_message_t* answer = media_description_to_sdp(op->result)) {
        op->sdp_answer.reset(new SdpBody(answer));
    }
    offer_answer_result_to_far_end(op->result, op->remote_media);
}

}  // namespace orvale

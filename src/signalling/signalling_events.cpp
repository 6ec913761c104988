// SPDX-License-Identifier: GPL-3.0-or-later
// The event pump: drains the SIP stack's queue, dispatches each event, and handles the events of
// INVITE dialogs (new call, re-INVITE, provisional and final answers, ACK, end of a call).
#include <cstdio>

#include "common/log.h"
#include "signalling/signalling_internal.h"

namespace orvale {

using namespace signalling_detail;
using sip::SipEventType;

namespace {

// Logs the numeric event type for dispatch cases that have no handler.
void Unhandled(const sip::SipEvent& ev)
{
    LogWarning("Unhandled exosip event ! %i", static_cast<int>(ev.type));
}

// Creates the op for a new incoming INVITE. The op is added to `calls` only after its SDP has
// passed the check, so a refused INVITE never reaches call_arrived.
void NewCall(SignallingContext* ctx, const sip::SipEvent& ev)
{
    SignallingOp* op = signalling_op_new(ctx);
    // Without SDP in the INVITE our offer goes in the 200 OK and the answer comes in the ACK; an
    // offer that cannot be used is refused before the call rings.
    SdpRefusal refusal;
    op->offering = !read_remote_sdp(op, ev.request, false, &refusal);
    // A non-zero code means SDP was present but unusable. The 488 goes out on the INVITE's
    // transaction, and the op is freed while it is still in no list.
    if (refusal.code != 0) {
        send_not_acceptable(ctx, ev.tid, refusal);
        signalling_op_destroy(op);
        return;
    }
    // The received/rport pair wins over the plain Via. Example: received host H with rport 40000
    // gives "sip:H:40000". Without them, a Via host H with no port gives "sip:H:5060".
    if (std::optional<ReceivedAddress> received = received_and_rport(ev.request)) {
        op->origin = "sip:" + received->host + ":" + std::to_string(received->port);
    } else if (std::optional<sip::ViaInfo> via = ev.request.TopVia()) {
        op->origin = "sip:" + via->host + ":" + std::to_string(via->port > 0 ? via->port : 5060);
    }
    op->remote_ua = ev.request.Header("User-Agent").value_or("");
    op->replaces = ev.request.Header("Replaces").value_or("");
    op->from = ev.request.From();
    op->to = ev.request.To();
    std::optional<std::string> call_info = ev.request.Header("Call-Info");
    // The presence of "answer-after=" anywhere in Call-Info sets the flag; the value itself is not
    // read.
    if (call_info && call_info->find("answer-after=") != std::string::npos) {
        op->auto_answer_asked = true;
        LogMessage("The caller asked to automatically answer the call(Emergency?)");
    }
    // The transaction and dialog ids are stored before the callback, so call_arrived can answer on
    // op->tid straight away.
    op->tid = ev.tid;
    op->cid = ev.cid;
    op->did = ev.did;
    // The op joins `calls` before the callback, so later events with this cid find it.
    list_add(ctx->calls, op);
    ctx->callbacks.call_arrived(op);
}

void Reinvite(SignallingContext* ctx, const sip::SipEvent& ev)
{
    SignallingOp* op = find_op_by_cid(ctx, ev.cid);
    if (op == nullptr) {
        LogWarning("Reinvite for non-existing operation !");
        return;
    }
    op->tid = ev.tid;
    // A refused offer leaves the session as it was (RFC 3264 §8). A usable offer passes the
    // incoming hook, as the answer to our INVITE does (a peer may restart ICE in it).
    SdpRefusal refusal;
    // `offer` is true only for usable SDP. On refusal the op's media, result and reinvite flag are
    // left untouched.
    const bool offer = read_remote_sdp(op, ev.request, true, &refusal);
    if (refusal.code != 0) {
        send_not_acceptable(ctx, ev.tid, refusal);
        return;
    }
    // Ack reads this flag to tell an ACK that closes a re-INVITE from the first ACK of a call.
    op->reinvite = true;
    // The previous negotiation result no longer applies once the peer starts a new exchange.
    media_description_unref(op->result);
    op->result = nullptr;
    if (offer) {
        op->offering = false;
        ctx->callbacks.call_reinvited(op);
        return;
    }
    // The old remote description is dropped here; the new one arrives with the ACK.
    media_description_unref(op->remote_media);
    op->remote_media = nullptr;
    // No offer: answer at once with ours; the peer's answer comes in the ACK.
    op->offering = true;
    // The lock covers building and sending the 200, and is released when the function returns.
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage answer;
    // If the answer cannot be built, nothing is sent, but the op stays marked as reinvited and
    // offering.
    if (ctx->stack.CallBuildAnswer(op->tid, 200, &answer) != sip::kSipOk)
        return;
    if (!op->contact.empty())
        answer.SetContact(op->contact);
    // With no local media, build_local_sdp returns nullptr and the 200 goes out without a body.
    if (sdp_message_t* sdp = build_local_sdp(op, true)) {
        set_sdp_body(answer, sdp);
        sdp_message_free(sdp);
    }
    ctx->stack.CallSendAnswer(op->tid, 200, std::move(answer));
}

// Common part of proceeding and ringing; nullptr when the call is gone.
SignallingOp* Proceeding(SignallingContext* ctx, const sip::SipEvent& ev)
{
    // An unknown cid means the op was already removed, so the dialog is ended at the stack instead
    // of being reported.
    SignallingOp* op = find_op_by_cid(ctx, ev.cid);
    if (op == nullptr) {
        LogWarning("This call has been canceled.");
        sip::SipStackLock lock(ctx->stack);
        ctx->stack.CallTerminate(ev.cid, ev.did);
        return nullptr;
    }
    // The dialog id is updated only when this answer carries a positive one.
    if (ev.did > 0)
        op->did = ev.did;
    op->tid = ev.tid;
    op->answer_received = true;
    // Rewrites op->contact from the received/rport of this answer's top Via, when that Via gives
    // them.
    update_dialog_contact(op, ev.response);
    return op;
}

void Ringing(SignallingContext* ctx, const sip::SipEvent& ev)
{
    SignallingOp* op = Proceeding(ctx, ev);
    if (op == nullptr)
        return;
    if (op->remote_ua.empty())
        op->remote_ua = ev.response.Header("User-Agent").value_or("");
    // SDP in a provisional answer is read without the incoming hook. Offer/answer runs only when a
    // local description exists.
    if (read_remote_sdp(op, ev.response, false) && op->local_media != nullptr) {
        signalling_run_offer_answer(op);
    }
    ctx->callbacks.call_alerting(op);
}

void CallAnswered(SignallingContext* ctx, const sip::SipEvent& ev)
{
    SignallingOp* op = find_op_by_cid(ctx, ev.cid);
    if (op == nullptr) {
        LogWarning("A closed call is accepted ?");
        return;
    }
    op->did = ev.did;
    if (op->remote_ua.empty())
        op->remote_ua = ev.response.Header("User-Agent").value_or("");
    // The final answer passes the incoming hook, which the provisional one in Ringing does not.
    if (read_remote_sdp(op, ev.response, true) && op->local_media != nullptr) {
        signalling_run_offer_answer(op);
    }
    {
        // The lock is scoped to building and sending the ACK, so it is released before
        // call_answered runs.
        sip::SipStackLock lock(ctx->stack);
        sip::SipMessage ack;
        if (ctx->stack.CallBuildAck(op->did, &ack) == sip::kSipOk) {
            if (!op->contact.empty())
                ack.SetContact(op->contact);
            if (op->sdp_answer != nullptr) {
                // Our INVITE went without an offer: the answer rides in the ACK.
                set_sdp_body(ack, op->sdp_answer->message);
                // Freed right after use, so a later ACK on this op does not carry it again.
                free_sdp_answer(op);
            }
            ctx->stack.CallSendAck(op->did, std::move(ack));
        }
    }
    ctx->callbacks.call_answered(op);
}

void Ack(SignallingContext* ctx, const sip::SipEvent& ev)
{
    SignallingOp* op = find_op_by_cid(ctx, ev.cid);
    if (op == nullptr) {
        LogWarning("ack for non-existing call !");
        return;
    }
    // SDP in an ACK is the peer's answer to the offer we sent in our 200, so offer/answer runs as
    // soon as it is read.
    const bool sdp = read_remote_sdp(op, ev.ack, false);
    if (sdp)
        signalling_run_offer_answer(op);
    // For the first ACK of a call, only the optional call_ack_received is told. It has no stub,
    // hence the null check.
    if (!op->reinvite) {
        if (ctx->callbacks.call_ack_received != nullptr)
            ctx->callbacks.call_ack_received(op);
        return;
    }
    // The flag is cleared here. call_reinvited fires only when this ACK carried the answer.
    op->reinvite = false;
    if (sdp)
        ctx->callbacks.call_reinvited(op);
}

// Handles a cancelled or closed call. The op leaves `calls` and its cid becomes -1, but it is not
// freed here; freeing stays with the callback's owner.
void Terminated(SignallingContext* ctx, const sip::SipEvent& ev)
{
    SignallingOp* op = find_op_by_cid(ctx, ev.cid);
    if (op == nullptr) {
        LogWarning("Call terminated for already closed call ?");
        return;
    }
    // The sender of the closing request is reported when there is one; otherwise the op's own From
    // is used.
    const std::string from = ev.request ? ev.request.From() : op->from;
    list_remove(ctx->calls, op);
    op->cid = -1;
    ctx->callbacks.call_terminated(op, from.c_str());
}

void Released(SignallingContext* ctx, const sip::SipEvent& ev)
{
    SignallingOp* op = find_op_by_cid(ctx, ev.cid);
    if (op == nullptr) {
        LogWarning("No op associated to this call_released()");
        return;
    }
    op->cid = -1;
    // A did of -1 means no dialog was recorded for the call. It is reported as failed with no
    // response and status 487.
    if (op->did == -1) {
        ctx->callbacks.call_failed(op, FailureKind::no_response, FailureReason::unknown, nullptr,
                                   487);
    }
}

// Maps a failed INVITE's status to a failure kind and reason. Statuses 401 and 407 go to
// authentication, which may keep the event, and that handler's result is returned as is.
bool CallFailure(SignallingContext* ctx, std::unique_ptr<sip::SipEvent>& ev)
{
    SignallingOp* op = find_op_by_cid(ctx, ev->cid);
    if (op == nullptr) {
        LogWarning("Call failure reported for a closed call, ignored.");
        return true;
    }
    if (ev->response) {
        op->answer_received = true;  // a challenge too: the server is there
    }
    const int status = ev->StatusCode();
    // The reason phrase followed by the Reason header, joined by a space. When there is no
    // response, null is passed on.
    std::string phrase;
    if (ev->response) {
        phrase = ev->response.ReasonPhrase();
        if (std::optional<std::string> reason = ev->response.Header("Reason")) {
            phrase += " " + *reason;
        }
    }
    FailureKind kind = FailureKind::failure;
    FailureReason reason = FailureReason::unknown;
    switch (status) {
        case 401:
        case 407:
            // Status 422 (Session Interval Too Small) is left to the stack's default action; the
            // call is not reported as failed.
            return handle_authentication(ctx, ev, false);
        case 422: {
            sip::SipStackLock lock(ctx->stack);
            ctx->stack.DefaultAction(*ev);
            return true;
        }
        case 400:
        case 487:
            kind = FailureKind::unknown_error;
            break;
        case 404:
            reason = FailureReason::not_found;
            break;
        case 415:
            reason = FailureReason::media_unsupported;
            break;
        case 480:
        case 486:
            reason = FailureReason::busy;
            break;
        // Examples: 486 gives failure/busy, 400 gives unknown_error/unknown, and status 0 (no
        // answer received) gives no_response/unknown.
        case 600:
            reason = FailureReason::do_not_disturb;
            break;
        case 603:
            reason = FailureReason::declined;
            break;
        case 0:
            kind = FailureKind::no_response;
            break;
        default:
            break;
    }
    ctx->callbacks.call_failed(op, kind, reason, ev->response ? phrase.c_str() : nullptr, status);
    return true;
}

// Routes one event to its handler and returns that handler's verdict on releasing it.
bool Dispatch(SignallingContext* ctx, std::unique_ptr<sip::SipEvent>& ev)
{
    const int status = ev->StatusCode();
    switch (ev->type) {
        case SipEventType::kRegistrationSuccess:
            // authentication_ok runs before the registration handler sees the success.
            authentication_ok(ctx, *ev);
            return handle_registration_event(ctx, ev);
        case SipEventType::kRegistrationFailure:
            return handle_registration_event(ctx, ev);
        case SipEventType::kCallInvite:
            NewCall(ctx, *ev);
            return true;
        case SipEventType::kCallReinvite:
            Reinvite(ctx, *ev);
            return true;
        case SipEventType::kCallNoAnswer:
        case SipEventType::kCallTimeout:
        case SipEventType::kCallRequestFailure:
        case SipEventType::kCallServerFailure:
        case SipEventType::kCallGlobalFailure:
            return CallFailure(ctx, ev);
        case SipEventType::kCallProceeding:
            // Only the bookkeeping is needed here, so the returned op is ignored.
            Proceeding(ctx, *ev);
            return true;
        case SipEventType::kCallRinging:
            Ringing(ctx, *ev);
            return true;
        case SipEventType::kCallAnswered:
            CallAnswered(ctx, *ev);
            authentication_ok(ctx, *ev);
            return true;
        case SipEventType::kCallRedirected: {
            sip::SipStackLock lock(ctx->stack);
            ctx->stack.DefaultAction(*ev);
            return true;
        }
        case SipEventType::kCallAck:
            Ack(ctx, *ev);
            return true;
        case SipEventType::kCallCancelled:
        case SipEventType::kCallClosed:
            Terminated(ctx, *ev);
            return true;
        case SipEventType::kCallMessageNew:
            call_message_new(ctx, *ev);
            return true;
        case SipEventType::kCallMessageRequestFailure:
            // A challenge is handed to authentication only when the event has no dialog id;
            // otherwise it is reported as the answer to the in-call request.
            if (ev->did <= 0 && (status == 401 || status == 407)) {
                return handle_authentication(ctx, ev, false);
            }
            call_message_answered(ctx, *ev);
            return true;
        case SipEventType::kCallMessageAnswered:
        case SipEventType::kCallMessageRedirected:
        case SipEventType::kCallMessageServerFailure:
        case SipEventType::kCallMessageGlobalFailure:
            call_message_answered(ctx, *ev);
            return true;
        case SipEventType::kCallReleased:
            Released(ctx, *ev);
            return true;
        case SipEventType::kMessageNew:
            other_request(ctx, *ev);
            return true;
        case SipEventType::kMessageProceeding:
        case SipEventType::kMessageAnswered:
        case SipEventType::kMessageRedirected:
        case SipEventType::kMessageServerFailure:
        case SipEventType::kMessageGlobalFailure:
            other_request_reply(ctx, *ev);
            return true;
        case SipEventType::kMessageRequestFailure:
            if (status == 401 || status == 407)
                return handle_authentication(ctx, ev, false);
            // Status 412 is handed to the stack's automatic action and is not reported to
            // other_request_reply.
            if (status == 412) {
                sip::SipStackLock lock(ctx->stack);
                ctx->stack.AutomaticAction();
                return true;
            }
            other_request_reply(ctx, *ev);
            return true;
        case SipEventType::kSubscriptionUpdate:
            LogMessage("Subscription update.");
            return true;
        case SipEventType::kSubscriptionClosed:
        case SipEventType::kSubscriptionServerFailure:
        case SipEventType::kSubscriptionGlobalFailure:
            subscription_closed_event(ctx, *ev);
            return true;
        case SipEventType::kSubscriptionRequestFailure:
            if (status == 401 || status == 407)
                return handle_authentication(ctx, ev, false);
            subscription_closed_event(ctx, *ev);
            return true;
        case SipEventType::kSubscriptionAnswered:
        case SipEventType::kSubscriptionNotify:
            subscription_event(ctx, *ev);
            return true;
        case SipEventType::kInSubscriptionNew:
        case SipEventType::kInSubscriptionReleased:
            incoming_subscription_event(ctx, *ev);
            return true;
        default:
            Unhandled(*ev);
            return true;
    }
}

}  // namespace

// Drains every event that is queued now, then lets the stack run its automatic refreshes under the
// lock.
void signalling_iterate(SignallingContext* ctx)
{
    while (std::unique_ptr<sip::SipEvent> ev = ctx->stack.GetEvent()) {
        LogMessage("kavelo process event get a message %d", static_cast<int>(ev->type));
        // A handler that keeps the event (a pending challenge) takes it out of `ev`; whatever is
        // left is released here with its messages.
        Dispatch(ctx, ev);
    }
    sip::SipStackLock lock(ctx->stack);
    ctx->stack.AutomaticRefresh();
}

void signalling_network_changed(SignallingContext* ctx)
{
    // Tells the stack to drop the local addresses it has learned, for use after the network
    // changes.
    ctx->stack.ForgetLocalAddresses();
}

int signalling_event_fd(const SignallingContext* ctx)
{
    // Returns the stack's event descriptor unchanged.
    return ctx->stack.EventFd();
}

}  // namespace orvale

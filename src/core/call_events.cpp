// SPDX-License-Identifier: GPL-3.0-or-later
// The call events the signalling layer reports (INVITE arrived, ringing, answered, ACK,
// re-INVITE, BYE, failure, REFER, OPTIONS answer, DTMF), and the core's table of upcalls.
#include <cstring>

#include "common/log.h"
#include "core/call.h"
#include "core/call_ice.h"
#include "core/core_upcalls.h"
#include "core/sip_address.h"
#include "core/ua_core.h"
#include "media/media_engine.h"
#include "signalling/signalling.h"

namespace orvale {
namespace {

// The call an op belongs to is its user pointer. Ops without a call (refused INVITEs,
// out-of-dialog requests) give null, as does a null op.
Call* CallOf(SignallingOp* op)
{
    return op != nullptr ? static_cast<Call*>(op->user_pointer) : nullptr;
}

// A negotiated description is usable when some stream has a non-zero port. A null description
// counts as unusable, so callers abort or refuse on both.
bool HasStreamWithPort(const MediaDescription* md)
{
    if (md == nullptr) {
        return false;
    }
    for (int i = 0; i < md->nstreams; ++i) {
        if (md->streams[i].port > 0) {
            return true;
        }
    }
    return false;
}

// Takes the result signalling already computed, else asks it for the final media.
MediaDescription* Negotiate(SignallingOp* op)
{
    MediaDescription* result = signalling_op_get_result(op);
    if (result == nullptr) {
        result = signalling_call_get_final_media(op);
    }
    return result;
}

// An incoming call is a duplicate when From and To both match, by weak equality, the From and To
// of an existing call's log entry. Calls without a log entry are skipped, and unparsable addresses
// never match.
Call* FindDuplicate(UaCore* core, const std::string& from, const std::string& to)
{
    auto a = SipAddress::Parse(from);
    auto b = SipAddress::Parse(to);
    if (!a || !b) {
        return nullptr;
    }
    for (Call* call : core->calls) {
        if (!call->log) {
            continue;
        }
        auto f = SipAddress::Parse(call->log->from);
        auto t = SipAddress::Parse(call->log->to);
        if (f && t && sip_address_weak_equal(*a, *f) && sip_address_weak_equal(*b, *t)) {
            return call;
        }
    }
    return nullptr;
}

void CallArrived(SignallingOp* op)
{
    UaCore* core = core_of(op->ctx);
    const int status = core->presence_status;
    // The refusals run in order on the core's presence status, then duplicates, then any existing
    // call. Each refusal destroys the op, since no call owns it.
    if (status == 0 || status == 7) {
        signalling_call_decline(op, FailureReason::temporarily_unavailable, nullptr);
        signalling_op_destroy(op);
        return;
    }
    if (status == 8 && !core->alt_contact.empty()) {
        signalling_call_decline(op, FailureReason::redirected, core->alt_contact.c_str());
        signalling_op_destroy(op);
        return;
    }
    if (status == 2) {
        signalling_call_decline(op, FailureReason::busy, nullptr);
        signalling_op_destroy(op);
        return;
    }
    if (FindDuplicate(core, op->from, op->to) != nullptr) {
        LogWarning("Receiving duplicated call, refusing this one.");
        signalling_call_decline(op, FailureReason::busy, nullptr);
        signalling_op_destroy(op);
        return;
    }
    // Any existing call, in any state, refuses a new INVITE with busy: the one-call limit.
    if (!core->calls.empty()) {
        LogError("Maximum amount of simultaneous calls reached !");
        signalling_call_decline(op, FailureReason::busy, nullptr);
        signalling_op_destroy(op);
        return;
    }
    Call* call = call_new_incoming(core, op, op->from, op->to);
    // The local media is set on the op before the final media is computed, so the offer is matched
    // against it. A null result is not refused here; only a result whose every stream has port 0
    // is.
    signalling_op_set_local_media(op, call->local_media);
    MediaDescription* result = signalling_call_get_final_media(op);
    if (result != nullptr && !HasStreamWithPort(result)) {
        // Nothing of the offer can be taken: 488 with a Warning, never our own codec list.
        signalling_call_refuse_offer(op);
        call_unref(call);
        return;
    }
    // The call is pushed onto the list directly, after the checks above.
    core->calls.push_back(call);
    const std::string text = call_remote_address(call) + " is contacting you" +
                             (op->auto_answer_asked ? " and asked autoanswer." : ".");
    ua_core_show(core);
    ua_core_display_status(core, text.c_str());
    // The call becomes current, rings, and with incoming early media moves on to
    // CallIncomingEarlyMedia and starts its streams from the result.
    core->current_call = call;
    call_set_state(call, CallState::CallIncomingReceived, "Incoming call");
    signalling_call_notify_ringing(op, core->incoming_early_media);
    if (core->incoming_early_media) {
        call_set_state(call, CallState::CallIncomingEarlyMedia, "Incoming call early media");
        call_create_audio_channel(call);
        call_update_streams(call, result);
    }
}

void CallAlerting(SignallingOp* op)
{
    Call* call = CallOf(op);
    if (call == nullptr) {
        return;
    }
    UaCore* core = call->core;
    ua_core_display_status(core, "Remote ringing.");
    // Early media needs remote media in the provisional answer and a usable stream in it;
    // otherwise the call only rings.
    MediaDescription* result = op->remote_media != nullptr ? Negotiate(op) : nullptr;
    if (result != nullptr && HasStreamWithPort(result)) {
        ua_core_show(core);
        ua_core_display_status(core, "Early media.");
        call_set_state(call, CallState::CallOutgoingEarlyMedia, "Early media");
        LogMessage("Doing early media...");
        call_update_streams(call, result);
    } else {
        LogMessage("Remote ringing...");
        call_set_state(call, CallState::CallOutgoingRinging, "Remote ringing");
    }
}

void CallAnswered(SignallingOp* op)
{
    Call* call = CallOf(op);
    if (call == nullptr) {
        LogWarning("No call to accept.");
        return;
    }
    UaCore* core = call->core;
    // The 200 to our first INVITE and to our later re-INVITEs (hold, resume, address move) arrive
    // here. Only the pre-answer states become CallConnected and stamp connect_time.
    if (call->state == CallState::CallOutgoingProgress ||
        call->state == CallState::CallOutgoingRinging ||
        call->state == CallState::CallOutgoingEarlyMedia) {
        call_set_state(call, CallState::CallConnected, "Connected");
        if (call->connect_time == 0) {
            call->connect_time = ua_core_now(core);
        }
    }
    MediaDescription* result = Negotiate(op);
    if (!HasStreamWithPort(result)) {
        LogError("Incompatible SDP offer received in 200 Ok, need to abort the call");
        ua_core_abort_call(core, call);
        return;
    }
    call_ice_start_negotiation(call);
    if (call->state == CallState::CallPausedByRemote) {
        // Our re-INVITE telling a peer that holds us about our new address: still held.
        call_update_streams(call, result);
        return;
    }
    const std::string remote = call_remote_address(call);
    // The negotiated direction picks the state: sendonly or inactive confirms our hold, and
    // recvonly means we are held too, both CallPaused. Anything else runs the streams. Example:
    // after ua_core_resume_call (CallResuming) the state goes straight to CallStreamsRunning; an
    // answer while already running passes through CallUpdated first.
    if (media_description_has_dir(result, StreamDirection::send_only) ||
        media_description_has_dir(result, StreamDirection::inactive)) {
        ua_core_display_status(core, ("Call with " + remote + " is paused.").c_str());
        call_set_state(call, CallState::CallPaused, "Call paused");
        call_update_streams(call, result);
    } else if (media_description_has_dir(result, StreamDirection::recv_only)) {
        ua_core_display_status(core, ("Call answered by " + remote + " - on hold.").c_str());
        call_set_state(call, CallState::CallPaused, "Call paused");
        call_update_streams(call, result);
    } else {
        ua_core_display_status(core, "Call answered - connected.");
        if (call->state == CallState::CallStreamsRunning) {
            call_set_state(call, CallState::CallUpdated, "Call updated");
        }
        call_update_streams(call, result);
        call_set_state(call, CallState::CallStreamsRunning, "Connected (streams running)");
    }
}

void CallAckReceived(SignallingOp* op)
{
    Call* call = CallOf(op);
    if (call == nullptr) {
        LogWarning("No call to be ACK'd");
        return;
    }
    // Only an answer sent without media (media_pending, set by ua_core_accept_call) needs the
    // ACK's media; any other ACK is ignored.
    if (!call->media_pending) {
        return;
    }
    MediaDescription* result = Negotiate(op);
    if (!HasStreamWithPort(result)) {
        LogError("Incompatible SDP response received in ACK, need to abort the call");
        ua_core_abort_call(call->core, call);
        return;
    }
    if (call->state == CallState::CallStreamsRunning) {
        call_set_state(call, CallState::CallUpdated, "Call updated");
    }
    call_update_streams(call, result);
    call_set_state(call, CallState::CallStreamsRunning, "Connected (streams running)");
}

void CallReinvited(SignallingOp* op)
{
    Call* call = CallOf(op);
    if (call == nullptr) {
        return;
    }
    UaCore* core = call->core;
    MediaDescription* result = Negotiate(op);
    // An unusable offer is refused and the state and streams stay as they were.
    if (!HasStreamWithPort(result)) {
        // The session goes on as it was (RFC 3264 §8).
        signalling_call_refuse_offer(op);
        return;
    }
    const bool zeroAddress = result->addr == "0.0.0.0";
    // A resume: the call is held by either side, the offer is sendrecv and its address is not
    // 0.0.0.0. It is declined busy while another call is current.
    if ((call->state == CallState::CallPausedByRemote || call->state == CallState::CallPaused) &&
        media_description_has_dir(result, StreamDirection::send_recv) && !zeroAddress) {
        if (core->current_call != nullptr && core->current_call != call) {
            LogWarning("Attempt to be resumed but already in call with somebody else!");
            signalling_call_decline(op, FailureReason::busy, nullptr);
            return;
        }
        ua_core_display_status(core, "We have been resumed...");
        call_set_state(call, CallState::CallStreamsRunning, "Connected (streams running)");
        signalling_call_accept(op);
        call_update_streams(call, result);
        return;
    }
    if (call->state == CallState::CallStreamsRunning &&
        (media_description_has_dir(result, StreamDirection::recv_only) ||
         media_description_has_dir(result, StreamDirection::inactive) || zeroAddress)) {
        ua_core_display_status(core, "We are being paused...");
        call_set_state(call, CallState::CallPausedByRemote, "Call paused by remote");
        if (core->current_call != call) {
            LogError("Inconsitency detected: current call is %p but call %p is being paused !",
                     static_cast<void*>(core->current_call), static_cast<void*>(call));
        }
        signalling_call_accept(op);
        call_update_streams(call, result);
        return;
    }
    // Any other offer: the call passes through CallUpdatedByRemote and then returns to the state
    // it had, unless that was CallIdle.
    const CallState previous = call->state;
    call_set_state(call, CallState::CallUpdatedByRemote, "Call updated by remote");
    signalling_call_accept(op);
    call_update_streams(call, result);
    if (previous != CallState::CallIdle) {
        call_set_state(call, previous, "Connected (streams running)");
    }
}

void CallTerminatedByPeer(SignallingOp* op, const char* /*from*/)
{
    Call* call = CallOf(op);
    if (call == nullptr) {
        return;
    }
    // A BYE for a call already ended or failed locally changes nothing.
    if (call->state == CallState::CallEnd || call->state == CallState::CallError) {
        LogWarning("call_terminated: ignoring.");
        return;
    }
    LogMessage("Current call terminated...");
    // An incoming call the peer gave up before it was answered is missed; one that was answered
    // keeps its success and duration.
    if (peer_end_marks_missed(call->direction, call->connect_time)) {
        call->missed_marked = true;
    }
    call_stop_media(call);
    ua_core_show(call->core);
    ua_core_display_status(call->core, "Call terminated.");
    call_set_state(call, CallState::CallEnd, "Call ended");
}

void CallFailed(SignallingOp* op, FailureKind kind, FailureReason reason, const char* details,
                int status)
{
    Call* call = CallOf(op);
    if (call == nullptr) {
        LogWarning("Call faillure reported on already cleaned call ?");
        return;
    }
    UaCore* core = call->core;
    ua_core_show(core);
    std::string text;
    // The text depends on the failure kind and, for plain failures, on the reason. Only the three
    // named kinds display it as status.
    if (kind == FailureKind::no_response) {
        text = "No response.";
    } else if (kind == FailureKind::protocol_error) {
        text = details != nullptr ? details : "Protocol error.";
    } else if (kind == FailureKind::failure) {
        switch (reason) {
            case FailureReason::declined:
                text = "Call declined.";
                break;
            case FailureReason::busy:
                text = "User is busy.";
                break;
            case FailureReason::redirected:
                text = "Redirected";
                break;
            case FailureReason::temporarily_unavailable:
                text = "User is temporarily unavailable.";
                break;
            case FailureReason::not_found:
                text = "Not found";
                break;
            case FailureReason::do_not_disturb:
                text = "User does not want to be disturbed.";
                break;
            case FailureReason::media_unsupported:
                text = "No common codecs";
                break;
            // An unlisted reason shows "Call failed." first, then the details text (empty when
            // none) is displayed over it below.
            default:
                ua_core_display_status(core, "Call failed.");
                text = details != nullptr ? details : "";
                break;
        }
    } else {
        text = details != nullptr ? details : "";
    }
    if (kind == FailureKind::no_response || kind == FailureKind::protocol_error ||
        kind == FailureKind::failure) {
        ua_core_display_status(core, text.c_str());
    }
    call_stop_media(call);
    // failure_code takes the status passed in. A declined call ends normally with reason declined;
    // every other failure ends in CallError with the text.
    call->failure_code = status;
    if (reason == FailureReason::declined) {
        call->reason = kCallReasonDeclined;
        call_set_state(call, CallState::CallEnd, "Call declined.");
    } else {
        call_set_state(call, CallState::CallError, text.c_str());
    }
}

void DtmfInfoReceived(SignallingOp* op, char digit)
{
    Call* call = CallOf(op);
    // INFO DTMF outside a call takes the core from the context, and the callback then gets a null
    // call.
    UaCore* core = call != nullptr ? call->core : core_of(op->ctx);
    if (core->callbacks.dtmf_received != nullptr) {
        core->callbacks.dtmf_received(core, call, digit);
    }
}

void ReferArrived(SignallingContext* ctx, SignallingOp* op, const char* refer_to)
{
    UaCore* core = core_of(ctx);
    Call* call = CallOf(op);
    // A REFER without a call goes to the refer_received callback and is accepted when it has an
    // op. A REFER inside a call goes to the transfer code.
    if (call == nullptr) {
        if (core->callbacks.refer_received != nullptr) {
            core->callbacks.refer_received(core, refer_to);
        }
        if (op != nullptr) {
            signalling_accept_refer(op);
        }
        return;
    }
    call_transfer_arrived(call, refer_to);
}

void OptionsAnswered(SignallingOp* op)
{
    LogMessage("ping reply !");
    Call* call = CallOf(op);
    if (call == nullptr) {
        LogMessage("ping reply without call attached...");
        return;
    }
    // Only the call's own ping, answered while the call still waits in CallOutgoingInit, starts
    // the INVITE. The null proxy leaves via_default_proxy false, and the contact is taken from the
    // ping op.
    if (call->ping_op == op && call->state == CallState::CallOutgoingInit) {
        ua_core_start_invite(call->core, call, nullptr);
    }
}

void WakeupReceived(SignallingContext* ctx, const char* /*word*/)
{
    ua_core_show(core_of(ctx));
}

// Positional aggregate: the order must match the member order of SignallingCallbacks. The empty
// lambda fills one slot with a no-op.
const SignallingCallbacks kCallbacks = {
    CallArrived,
    CallAlerting,
    CallAnswered,
    CallAckReceived,
    CallReinvited,
    CallTerminatedByPeer,
    CallFailed,
    core_auth_requested,
    core_auth_succeeded,
    core_registration_ok,
    core_registration_failed,
    [](SignallingOp*) {},
    DtmfInfoReceived,
    ReferArrived,
    core_message_arrived,
    core_notify_arrived,
    core_presence_notified,
    core_subscription_arrived,
    core_subscription_closed,
    WakeupReceived,
    OptionsAnswered,
    call_transfer_progress,
};

}  // namespace

// Returns a static table, valid for the whole program; callers must not free it.
const SignallingCallbacks* ua_core_signalling_callbacks()
{
    return &kCallbacks;
}

}  // namespace orvale

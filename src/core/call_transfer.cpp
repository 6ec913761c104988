// SPDX-License-Identifier: GPL-3.0-or-later
// Blind transfer (RFC 3515) both ways. As transferee: a REFER received in a call pauses that call
// and calls the target beside it; the NOTIFYs of the REFER's subscription say "100 Trying" and
// then the target's final answer; a connected target ends the transferred call, a failed one
// resumes it. As transferor: the answer to our REFER and the NOTIFYs that follow are reported as
// transfer states, and a transfer that succeeded ends our call.
#include "common/log.h"
#include "core/call.h"
#include "core/ua_core.h"
#include "signalling/signalling.h"

namespace orvale {
namespace {

// Status line reported when the referred call could not even be placed.
constexpr int kStatusNotPlaced = 503;

Call* CallOf(SignallingOp* op)
{
    return op != nullptr ? static_cast<Call*>(op->user_pointer) : nullptr;
}

bool Ended(const Call* call)
{
    return call->state == CallState::CallEnd || call->state == CallState::CallError ||
           call->op == nullptr;
}

// The new call placed for a REFER received in `call`, if one is under way.
Call* TransferUnderWay(UaCore* core, const Call* call)
{
    for (Call* other : core->calls) {
        if (other->transferred == call) {
            return other;
        }
    }
    return nullptr;
}

// The status the REFER's last NOTIFY reports for a new call that ended unanswered: the final
// answer it got, else what ended it (cancelled by us, no answer, not sent).
int FailureStatus(const Call* call, CallState state)
{
    if (call->failure_code >= 300 && call->failure_code < 700) {
        return call->failure_code;  // a SIP final answer (other failure codes are the engine's)
    }
    if (state == CallState::CallEnd) {
        return 487;  // we gave the call up ourselves: Request Terminated
    }
    return call->failure_code == 1 ? kStatusNotPlaced : 408;
}

// The transferred call takes up again where the transfer left it: the hold we put on it for the
// transfer is undone (a hold of the user's stays; the transferor, told of the failure, decides
// about its own side).
void ResumeAfterFailedTransfer(UaCore* core, Call* call)
{
    if (!call->paused_for_transfer) {
        const bool running = call->state == CallState::CallStreamsRunning ||
                             call->state == CallState::CallPausedByRemote;
        if (core->current_call == nullptr && running) {
            core->current_call = call;  // it could not be paused: it is still the running call
        }
        return;
    }
    call->paused_for_transfer = false;
    if (call->state == CallState::CallPaused) {
        ua_core_resume_call(core, call);
    } else if (call->state == CallState::CallPausing) {
        call->resume_after_transfer = true;
    }
}

// The outcome of the REFER received in `transferred`, reported as its last NOTIFY.
void ReportOutcome(UaCore* core, Call* transferred, int refer_id, int status)
{
    if (Ended(transferred)) {
        return;  // the transferor ended it already: nobody to tell
    }
    LogMessage("Transfer to %s ended with %d", transferred->refer_to.c_str(), status);
    signalling_notify_refer(transferred->op, refer_id, status, true);
    if (status >= 200 && status < 300) {
        // The transferee is connected to the target: the transferred call has done its part.
        ua_core_terminate_call(core, transferred);
    } else {
        ResumeAfterFailedTransfer(core, transferred);
    }
}

void Report(Call* call, TransferState state, int status)
{
    UaCore* core = call->core;
    if (state == kTransferSucceeded || state == kTransferFailed) {
        call->transfer_requested = false;
    }
    if (core->callbacks.transfer_state_changed != nullptr) {
        core->callbacks.transfer_state_changed(core, call, state, status);
    }
}

}  // namespace

void call_transfer_arrived(Call* call, const char* target)
{
    UaCore* core = call->core;
    SignallingOp* op = call->op;
    const int refer_id = op->refer_id;
    call->refer_to = target != nullptr ? target : "";
    call_set_state(call, CallState::CallRefered, "Refered");
    ua_core_display_status(core, ("We are transferred to " + call->refer_to).c_str());
    if (TransferUnderWay(core, call) != nullptr) {
        // One transfer at a time: the REFER, already accepted, fails at once.
        LogWarning("A transfer of this call is already under way, refusing another one.");
        signalling_notify_refer(op, refer_id, kStatusNotPlaced, true);
        return;
    }
    call->refer_pending = true;
    if (call->state != CallState::CallPaused) {
        LogMessage("Automatically pausing current call to accept transfer.");
        call->paused_for_transfer = ua_core_pause_call(core, call) == 0;
    }
    signalling_accept_refer(op);
    if (!call->refer_pending) {
        return;
    }
    LogMessage("Starting new call to refered address %s", call->refer_to.c_str());
    call->refer_pending = false;
    // Keeps the call while the new one starts (an INVITE that cannot be sent ends that call and
    // reports on this one at once).
    call_ref(call);
    Call* placed =
        ua_core_invite_address(core, call->refer_to, ua_core_default_call_params(core), call);
    if (placed == nullptr) {
        ReportOutcome(core, call, refer_id, kStatusNotPlaced);
    }
    call_unref(call);
}

void call_transfer_attach(Call* call, Call* transferred)
{
    call_ref(transferred);
    call->transferred = transferred;
    call->transfer_refer_id = transferred->op != nullptr ? transferred->op->refer_id : -1;
}

void call_transfer_detach(Call* call)
{
    if (Call* transferred = call->transferred) {
        call->transferred = nullptr;
        call_unref(transferred);
    }
}

void call_transfer_state_changed(Call* call, CallState state)
{
    UaCore* core = call->core;
    if (state == CallState::CallPaused && call->resume_after_transfer) {
        call->resume_after_transfer = false;
        if (core->current_call == nullptr) {
            ua_core_resume_call(core, call);
        }
        return;
    }
    Call* transferred = call->transferred;
    if (transferred == nullptr) {
        return;
    }
    int status = 0;
    if (state == CallState::CallConnected) {
        status = 200;
    } else if (state == CallState::CallEnd || state == CallState::CallError) {
        status = FailureStatus(call, state);
    } else {
        return;
    }
    // Unlinked first: what the report does (ending or resuming the transferred call) runs
    // through call_set_state again.
    call->transferred = nullptr;
    ReportOutcome(core, transferred, call->transfer_refer_id, status);
    call_unref(transferred);
}

void call_transfer_progress(SignallingOp* op, int status, bool notify, bool ended)
{
    Call* call = CallOf(op);
    if (call == nullptr || !call->transfer_requested) {
        LogMessage("Transfer news (%d) for a call we did not refer, ignored.", status);
        return;
    }
    if (!notify) {
        // The answer to our REFER: accepted, or the transfer ends here.
        if (status >= 200 && status < 300) {
            Report(call, kTransferAccepted, status);
        } else if (status >= 300 || status == 0) {
            Report(call, kTransferFailed, status);
        }
        return;
    }
    if (status >= 100 && status < 200) {
        Report(call, kTransferProgress, status);
        if (ended) {
            Report(call, kTransferFailed, 0);  // the subscription ended without an outcome
        }
    } else if (status >= 200 && status < 300) {
        Report(call, kTransferSucceeded, status);
        ua_core_display_status(call->core, "Call transferred.");
        // The peer now talks to the target: our part of the call is over (RFC 5589 §6.1).
        if (!Ended(call)) {
            ua_core_terminate_call(call->core, call);
        }
    } else if (status >= 300) {
        Report(call, kTransferFailed, status);
    } else if (ended) {
        Report(call, kTransferFailed, 0);
    }
}

}  // namespace orvale

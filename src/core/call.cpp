// SPDX-License-Identifier: GPL-3.0-or-later
// The call object: creation, the one procedure that changes a call's state, the end of a call.
#include "core/call.h"

#include "core/call_ice.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "common/log.h"
#include "core/net_probe.h"
#include "core/sip_address.h"
#include "core/ua_core.h"
#include "signalling/signalling.h"

namespace orvale {
namespace {

int RandomPortStart()
{
    // One generator for the process, seeded once from random_device on first use.
    static std::mt19937 generator(std::random_device{}());
    // The mask keeps the starting point from 1024 to 4607; audio and video each draw their own
    // start.
    return 1024 + static_cast<int>(generator() & 0xdff);
}

// `peer` is where the call's signalling goes (the outgoing proxy, the callee, or where the
// INVITE came from): the call announces the local address of the route to it.
void CallInitCommon(Call* call, UaCore* core, const std::string& from, const std::string& to,
                    const std::string& peer)
{
    call->core = core;
    call->refcount = 1;
    call->state = CallState::CallIdle;
    call->start_time = ua_core_now(core);
    call->media_start_time = 0;
    // call->direction is read here, so both constructors set it before calling this function.
    call->log = call_log_new(call->direction, from, to, call->start_time);
    call->log->tag = call->tag;
    ua_core_notify_all_friends(core, 5);
    call->audio_port = find_free_udp_port(RandomPortStart());
    call->video_port = find_free_udp_port(RandomPortStart());
    // When no free port is found the negative result is clamped to 0 and the call goes on.
    if (call->audio_port < 0 || call->video_port < 0) {
        LogMessage("Could not find any free port !");
        call->audio_port = std::max(call->audio_port, 0);
        call->video_port = std::max(call->video_port, 0);
    }
    call->media = core->media.get();
    call->audio_channel = -1;
    call->video_channel = -1;
    call->address_peer = peer;
    // The local address is chosen for the route to peer; FollowCall later compares new routes
    // against this value and address_peer.
    call->local_address = ua_core_local_address_for(core, peer);
    call->local_media = call_build_local_media(call);
}

// The end-of-call procedure.
void CallTerminated(Call* call)
{
    UaCore* core = call->core;
    ua_core_update_bandwidth(core);
    // Computed from the state the call ended in; for a missed call the log's duration is reset to
    // 0 before completion.
    const int status = call_log_status_at_end(call->state, call->reason == kCallReasonDeclined,
                                              call->missed_marked);
    if (call->log) {
        if (status == kCallLogMissed) {
            call->log->duration = 0;
        }
        // The log is handed over with std::move; status text from completion goes to
        // ua_core_display_status.
        CallLog* done = core->call_logs.Complete(
            std::move(call->log), status, call->connect_time, ua_core_now(core),
            [core](const std::string& text) { ua_core_display_status(core, text.c_str()); });
        if (core->callbacks.call_log_updated != nullptr) {
            core->callbacks.call_log_updated(core, done);
        }
    }
    if (core->current_call == call) {
        LogMessage("Resetting the current call");
        core->current_call = nullptr;
    }
    // A call missing from the list is logged as an error, but the procedure continues.
    auto it = std::find(core->calls.begin(), core->calls.end(), call);
    if (it == core->calls.end()) {
        LogWarning("could not find the call into the list\n");
        LogError("Could not remove the call from the list !!!");
    } else {
        core->calls.erase(it);
    }
    // When the last call leaves, friends are told the core's presence status again.
    if (core->calls.empty()) {
        ua_core_notify_all_friends(core, core->presence_status);
    }
    // Destroyed and nulled here so that call_unref does not destroy the op a second time.
    if (call->op != nullptr) {
        signalling_op_destroy(call->op);
        call->op = nullptr;
    }
    // Drops the reference taken at creation; call_set_state holds an extra one across this
    // procedure, so the call is still alive for the state callbacks that follow.
    call_unref(call);
}

}  // namespace

Call* call_new_outgoing(UaCore* core, const std::string& from, const std::string& to,
                        const CallParams& params)
{
    auto* call = new Call();
    call->direction = kCallDirectionOutgoing;
    call->params = params;
    call->video_enabled = params.video_enabled;
    // The INVITE goes through the default proxy's route when it has one, else to the callee.
    const ProxyConfig* proxy = ua_core_get_default_proxy(core);
    CallInitCommon(call, core, from, to,
                   proxy != nullptr && !proxy->route.empty() ? proxy->route : to);
    call->op = signalling_op_new(core->sal);
    signalling_op_set_user_pointer(call->op, call);
    if (core->ice_enabled) {
        call_ice_init(call);
    }
    return call;
}

Call* call_new_incoming(UaCore* core, SignallingOp* op, const std::string& from,
                        const std::string& to)
{
    auto* call = new Call();
    call->direction = kCallDirectionIncoming;
    call->op = op;
    signalling_op_set_user_pointer(op, call);
    call->params = ua_core_default_call_params(core);
    call->video_enabled = call->params.video_enabled;
    // The route peer is where the INVITE came from, or the From address when the op records no
    // origin.
    CallInitCommon(call, core, from, to, op->origin.empty() ? from : op->origin);
    // Chosen now, so that the 180 and the 200 carry the same Contact. The registration's
    // Contact (as the registrar saw us) serves calls that come through the registrar.
    ProxyConfig* proxy = ua_core_get_default_proxy(core);
    const auto origin = SipAddress::Parse(op->origin);
    const auto server = proxy != nullptr ? SipAddress::Parse(proxy->server_address) : std::nullopt;
    // Only hosts are compared, not ports: the call counts as via the registrar when the INVITE's
    // origin host equals the default account's server host.
    const bool via_registrar = origin && server && origin->host == server->host;
    ua_core_fix_call_contact(core, call, via_registrar ? proxy : nullptr);
    if (core->ping_with_options) {
        // Learns how the network sees us (the Contact of our answer, when it arrives in time).
        call->ping_op = signalling_op_new(core->sal);
        signalling_op_set_route(call->ping_op, op->origin.c_str());
        signalling_op_set_user_pointer(call->ping_op, call);
        // From and To are swapped: the ping goes back to the caller with the callee's address as
        // its From.
        call->ping_from = to;
        call->ping_to = from;
        call->ping_pending = true;
    }
    if (core->ice_enabled) {
        call_ice_init(call);
    }
    return call;
}

void call_send_pending_ping(Call* call)
{
    if (!call->ping_pending || call->ping_op == nullptr) {
        return;
    }
    // Cleared before sending, so the ping goes out at most once per call.
    call->ping_pending = false;
    signalling_ping(call->ping_op, call->ping_from.c_str(), call->ping_to.c_str());
}

void call_ref(Call* call)
{
    ++call->refcount;
}

void call_unref(Call* call)
{
    // Only the release of the last reference tears the call down and deletes it.
    if (--call->refcount > 0) {
        return;
    }
    call_transfer_detach(call);
    call_stop_media(call);
    // After the channel is gone: nothing sends over the transports any more.
    call_ice_release(call);
    if (call->op != nullptr) {
        signalling_op_destroy(call->op);
    }
    if (call->ping_op != nullptr) {
        signalling_op_destroy(call->ping_op);
    }
    if (call->local_media != nullptr) {
        media_description_unref(call->local_media);
    }
    if (call->result_media != nullptr) {
        media_description_unref(call->result_media);
    }
    delete call;
}

void call_set_state(Call* call, CallState state, const char* message)
{
    // Setting the current state again does nothing, not even the callback.
    if (call->state == state) {
        return;
    }
    LogMessage("Call %p: moving from state %s to %s", static_cast<void*>(call),
               call_state_name(call->state), call_state_name(state));
    // CallRefered is reported to the callbacks but never stored, so the call keeps its previous
    // state.
    if (state != CallState::CallRefered) {
        call->state = state;
    }
    UaCore* core = call->core;
    const bool ending = state == CallState::CallEnd || state == CallState::CallError;
    if (ending) {
        // The extra reference keeps the call alive through the callbacks below, since
        // CallTerminated drops one; the final call_unref may then free it.
        call_ref(call);
        CallTerminated(call);
    }
    if (core->callbacks.call_state_changed != nullptr) {
        core->callbacks.call_state_changed(core, call, static_cast<int>(state), message,
                                           call->failure_code);
    }
    call_transfer_state_changed(call, state);
    if (ending) {
        call_unref(call);
    }
}

bool ua_core_call_limit_reached(const UaCore* core, const Call* besides)
{
    // True as soon as any call other than besides exists, so only one call is held at a time,
    // apart from a call being transferred.
    return std::any_of(core->calls.begin(), core->calls.end(),
                       [besides](const Call* other) { return other != besides; });
}

int ua_core_add_call(UaCore* core, Call* call)
{
    // The call being replaced by transfer does not count against the limit.
    if (ua_core_call_limit_reached(core, call->transferred)) {
        LogError("Maximum amount of simultaneous calls reached !");
        return -1;
    }
    core->calls.push_back(call);
    return 0;
}

std::string call_remote_address(const Call* call)
{
    if (call->op == nullptr) {
        return {};
    }
    // For an incoming call the remote party is the op's From, for an outgoing one its To.
    return call->direction == kCallDirectionIncoming ? call->op->from : call->op->to;
}

std::string call_remote_name(const Call* call)
{
    std::string text = call_remote_address(call);
    // When the call has no op, as after CallTerminated, the log's addresses are used if the log is
    // still held.
    if (text.empty() && call->log) {
        text = call->direction == kCallDirectionIncoming ? call->log->from : call->log->to;
    }
    auto address = SipAddress::Parse(text);
    if (!address) {
        return {};
    }
    // The display name when present, else the user part; empty when the text does not parse.
    return !address->display_name.empty() ? address->display_name : address->user;
}

CallParams ua_core_default_call_params(const UaCore* core)
{
    CallParams params;
    // Video is on by default when either capture or display is enabled.
    params.video_enabled = core->video_capture || core->video_display;
    return params;
}

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// What the user does to calls: place (address interpretation, ENUM, OPTIONS ping), answer,
// terminate, abort, hold and resume, transfer, DTMF, mute.
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "core/call.h"
#include "core/call_ice.h"
#include "core/enum_lookup.h"
#include "core/sip_address.h"
#include "core/ua_core.h"
#include "media/media_engine.h"
#include "signalling/signalling.h"

namespace orvale {
namespace {

// Scans the core's proxies in list order and returns the first whose domain string equals `domain`
// exactly (plain std::string comparison), or nullptr when none does. With two proxies for the same
// domain, the earlier one always wins.
ProxyConfig* ProxyForDomain(UaCore* core, const std::string& domain)
{
    for (const auto& proxy : core->proxies) {
        if (proxy->domain == domain) {
            return proxy.get();
        }
    }
    return nullptr;
}

// The target address of a dialled text; nullopt when there is none (reason shown or logged).
std::optional<std::string> InterpretText(UaCore* core, const std::string& text)
{
    if (text.find("sip:") != std::string::npos) {
        // An ENUM address is returned as the lookup gives it, without parsing. A failed lookup
        // returns nullopt after the status message, so the caller only has to check for nullopt.
        if (is_enum_address(text)) {
            auto address = enum_lookup(text);
            if (!address) {
                ua_core_display_status(core, "Could not resolve this number.");
            }
            return address;
        }
        auto address = SipAddress::Parse(text);
        if (!address) {
            LogMessage("Cannot create KaveloAddress, bad uri [%s]", text.c_str());
            ua_core_display_warning(core,
                                    "Could not parse given sip address. A sip url usually "
                                    "looks like sip:user@domain");
            return std::nullopt;
        }
        // The canonical form of the parsed URI is returned, not the raw text, so later comparisons
        // and the call log see one spelling.
        return address->ToString();
    }
    // When "sip:" + text does not parse, nothing is shown and the text falls through to the number
    // case below.
    if (text.find('@') != std::string::npos) {
        auto address = SipAddress::Parse("sip:" + text);
        if (address) {
            return address->ToString();
        }
    }
    // A bare number needs the default account's identity as a template. Without a default proxy,
    // or with an identity that does not parse, nothing can be dialled and nothing is shown.
    ProxyConfig* proxy = ua_core_get_default_proxy(core);
    if (proxy == nullptr) {
        return std::nullopt;
    }
    auto identity = SipAddress::Parse(proxy->identity);
    if (!identity) {
        return std::nullopt;
    }
    // The display name is cleared so the target does not carry the caller's own name. Only user
    // and display name change; host and other parts stay those of the identity.
    identity->display_name.clear();
    identity->user = proxy_config_normalize_number(*proxy, text, 128);
    return identity->ToString();
}

// Counts every call in the core's list, whatever its state; the null-call forms of accept and
// terminate act only when this is exactly 1.
int CountCalls(UaCore* core)
{
    return static_cast<int>(core->calls.size());
}

}  // namespace

// Picks the Contact of the call's signalling op, in this priority: the NAT address, a contact the
// op already has, the contact learned by the OPTIONS ping, the contact of the destination proxy's
// registration, and last the primary contact rewritten to the call's local address.
void ua_core_fix_call_contact(UaCore* core, Call* call, ProxyConfig* dest_proxy)
{
    SignallingOp* op = call->op;
    // This branch runs even when the op already has a contact, replacing it. It uses only the user
    // part of the primary contact, with no port.
    if (core->firewall_policy == kFirewallUseNatAddress && !core->nat_address.empty()) {
        const std::string user = sip_address_user(core->primary_contact);
        const std::string contact = "sip:" + user + "@" + core->nat_address;
        signalling_op_set_contact(op, contact.c_str());
        return;
    }
    // An existing contact is kept, so the later call from ua_core_accept_call or a second start
    // leaves a contact chosen earlier in place.
    if (!op->contact.empty()) {
        return;
    }
    if (call->ping_op != nullptr && !call->ping_op->contact.empty()) {
        signalling_op_set_contact(op, call->ping_op->contact.c_str());
        LogMessage("Contact has been fixed using OPTIONS to %s", op->contact.c_str());
        return;
    }
    if (dest_proxy != nullptr && dest_proxy->register_op != nullptr &&
        !dest_proxy->register_op->contact.empty()) {
        signalling_op_set_contact(op, dest_proxy->register_op->contact.c_str());
        LogMessage("Contact has been fixed using proxy to %s", op->contact.c_str());
        return;
    }
    // Last resort: the UDP port is used when positive, else the TCP port. If the primary contact
    // does not parse, the op is left with no contact.
    auto contact = SipAddress::Parse(ua_core_get_primary_contact(core));
    if (contact) {
        contact->host = call->local_address;
        contact->SetPort(core->udp_port > 0 ? core->udp_port : core->tcp_port);
        const std::string text = contact->ToString();
        signalling_op_set_contact(op, text.c_str());
        LogMessage("Contact has been fixed using local ip to %s", text.c_str());
    }
}

// A null text returns nullptr with no message. A text that cannot be interpreted returns nullptr
// after InterpretText has shown or logged why.
Call* ua_core_invite(UaCore* core, const char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    auto address = InterpretText(core, text);
    if (!address) {
        return nullptr;
    }
    return ua_core_invite_address(core, *address, ua_core_default_call_params(core));
}

Call* ua_core_invite_address(UaCore* core, const std::string& address, const CallParams& params,
                             Call* transferred)
{
    // Another current call blocks a new one. The transferred call is exempt, since the transfer's
    // call is placed while that call is still current.
    if (core->current_call != nullptr && core->current_call != transferred) {
        ua_core_display_warning(core, "Sorry, you have to pause or stop the current call first !");
        return nullptr;
    }
    // Passing `transferred` lets the new call exist beside the call whose REFER it serves; for an
    // ordinary call it is null and any call counts.
    if (ua_core_call_limit_reached(core, transferred)) {
        LogError("Maximum amount of simultaneous calls reached !");
        ua_core_display_warning(core,
                                "Sorry, we have reached the maximum number of simultaneous calls");
        return nullptr;
    }
    // A target that does not parse gets no destination proxy, and From falls back to the default
    // identity, else the primary contact.
    auto target = SipAddress::Parse(address);
    ProxyConfig* defaultProxy = ua_core_get_default_proxy(core);
    ProxyConfig* destProxy = target ? ProxyForDomain(core, target->host) : nullptr;
    std::string from;
    if (destProxy != nullptr) {
        if (destProxy != defaultProxy) {
            LogMessage("Overriding default proxy setting for this call:");
            LogMessage("The used identity will be %s", destProxy->identity.c_str());
        }
        from = destProxy->identity;
    } else if (defaultProxy != nullptr) {
        from = defaultProxy->identity;
    } else {
        from = ua_core_get_primary_contact(core);
    }
    Call* call = call_new_outgoing(core, from, address, params);
    // Attaching before any state change lets call_set_state report every outcome, including an
    // immediate failure in ua_core_start_invite, to the transferor.
    if (transferred != nullptr) {
        call_transfer_attach(call, transferred);
    }
    // The route comes from the default proxy even when a different destination proxy was matched
    // above.
    if (defaultProxy != nullptr && !defaultProxy->route.empty()) {
        signalling_op_set_route(call->op, defaultProxy->route.c_str());
    }
    // On failure the creation reference is dropped and the call was never made current, so nothing
    // else points to it.
    if (ua_core_add_call(core, call) != 0) {
        LogMessage("we had a problem in adding the call into the invite ... weird");
        call_unref(call);
        return nullptr;
    }
    core->current_call = call;
    call_set_state(call, CallState::CallOutgoingInit, "Starting outgoing call");
    // The INVITE leaves at once when an account matched the target or pinging is off. Otherwise an
    // OPTIONS ping goes first, and OptionsAnswered in call_events.cpp starts the INVITE when its
    // answer arrives and the call is still CallOutgoingInit.
    if (destProxy != nullptr || !core->ping_with_options) {
        if (ua_core_start_invite(core, call, destProxy) != 0 && transferred == nullptr) {
            // The call failed at once and is gone: nobody may tag it. (A transfer's call has
            // reported its failure on the transferred call already, which that caller relies on.)
            return nullptr;
        }
    } else {
        // The ping op points back to the call so CallOf finds it in the answer. start_time is
        // stamped here because the INVITE is deferred.
        call->ping_op = signalling_op_new(core->sal);
        signalling_op_set_user_pointer(call->ping_op, call);
        signalling_ping(call->ping_op, from.c_str(), address.c_str());
        call->start_time = ua_core_now(core);
    }
    return call;
}

int ua_core_start_invite(UaCore* core, Call* call, ProxyConfig* dest_proxy)
{
    // Set before any early return so ua_core_fail_unanswered_call knows whether the default server
    // carried the INVITE. The ping path passes a null proxy, which always gives false.
    call->via_default_proxy =
        dest_proxy != nullptr && dest_proxy == ua_core_get_default_proxy(core);
    if (dest_proxy != nullptr && dest_proxy->lost) {
        // The server is known to be silent: the call fails now, not after Timer B's 32 s.
        ua_core_display_status(core, kServiceLostText);
        call_stop_media(call);
        call->failure_code = kServiceLostCode;
        call_set_state(call, CallState::CallError, kServiceLostText);
        return -1;
    }
    ua_core_fix_call_contact(core, call, dest_proxy);
    call_create_audio_channel(call);
    // With offer_in_ack the local media is attached only after signalling_call, so the INVITE goes
    // out without it. Otherwise it is attached first so the INVITE carries the offer. Swapping the
    // two calls changes what the INVITE carries.
    if (!core->offer_in_ack) {
        signalling_op_set_local_media(call->op, call->local_media);
    }
    const int err = signalling_call(call->op, call->log->from.c_str(), call->log->to.c_str());
    if (core->offer_in_ack) {
        signalling_op_set_local_media(call->op, call->local_media);
    }
    const std::string status = "Contacting " + call->log->to;
    ua_core_display_status(core, status.c_str());
    if (err < 0) {
        ua_core_display_status(core, "Could not call");
        call_stop_media(call);
        // A send failure always gets failure code 1; the "Contacting" status just shown is
        // replaced by "Could not call".
        call->failure_code = 1;
        call_set_state(call, CallState::CallError, "Call failed");
        return -1;
    }
    // Stamped only after a successful send; call_invite_unanswered treats 0 as "not sent".
    call->invite_sent_ms = ua_core_tick_ms();
    call_set_state(call, CallState::CallOutgoingProgress, "Outgoing call in progress");
    return 0;
}

// Example: invite_sent_ms 10000 gives true from now_ms 10000 + kInviteAnswerMs on. Any answer, or
// a state past CallOutgoingProgress such as ringing, keeps it false.
bool call_invite_unanswered(const Call* call, long long now_ms)
{
    return call->state == CallState::CallOutgoingProgress && call->invite_sent_ms > 0 &&
           call->op != nullptr && !call->op->answer_received &&
           now_ms - call->invite_sent_ms >= kInviteAnswerMs;
}

void ua_core_fail_unanswered_call(UaCore* core, Call* call, long long now_ms)
{
    LogWarning("Call %p: no answer to the INVITE in %d ms", static_cast<void*>(call),
               kInviteAnswerMs);
    // Only an INVITE that went through the default account's server marks that server silent. The
    // ping path never does, since via_default_proxy is false there.
    if (call->via_default_proxy) {
        if (ProxyConfig* proxy = ua_core_get_default_proxy(core)) {
            service_silent(proxy, kServiceLostText, now_ms);
        }
    }
    signalling_call_terminate(call->op);
    call_stop_media(call);
    ua_core_display_status(core, "No answer to the call.");
    call->failure_code = kServiceLostCode;
    call_set_state(call, CallState::CallError, "No answer to the call.");
}

int ua_core_accept_call(UaCore* core, Call* call)
{
    // A null call means "the only call": with zero or several calls nothing is accepted.
    if (call == nullptr) {
        if (CountCalls(core) != 1) {
            return -1;
        }
        call = core->calls.front();
    }
    if (call->state == CallState::CallConnected) {
        return -1;
    }
    // A call named by the INVITE's Replaces header and owned by a call here is terminated before
    // the one-call check below.
    SignallingOp* replaced = signalling_call_get_replaces(call->op);
    if (replaced != nullptr && replaced->user_pointer != nullptr) {
        Call* other = static_cast<Call*>(replaced->user_pointer);
        LogMessage(
            "Call %p replaces call %p. This last one is going to be terminated "
            "automatically.",
            static_cast<void*>(call), static_cast<void*>(other));
        ua_core_terminate_call(core, other);
    }
    if (core->current_call != nullptr && core->current_call != call) {
        ua_core_display_warning(core, "Cannot accept this call, there is already one running.");
        return -1;
    }
    // The contact is fixed from the default proxy's registration; ICE starts only after the answer
    // was sent successfully.
    ua_core_fix_call_contact(core, call, ua_core_get_default_proxy(core));
    call_create_audio_channel(call);
    if (signalling_call_accept(call->op) != 0) {
        // The INVITE was answered already: a CANCEL that crossed our answer got its 487 first.
        // The call is not connected; the cancel event that follows ends it as the peer left it.
        LogWarning("Cannot accept this call, its INVITE is no longer open (cancelled).");
        return -1;
    }
    call_ice_start_negotiation(call);
    ua_core_display_status(core, "Connected.");
    core->current_call = call;
    call_set_state(call, CallState::CallConnected, "Connected");
    // connect_time keeps its first value, so a call connected earlier keeps its duration.
    if (call->connect_time == 0) {
        call->connect_time = ua_core_now(core);
    }
    // The negotiated result is used if signalling has one. Otherwise it is computed only when both
    // sides' media are known. With none, media_pending makes CallAckReceived negotiate from the
    // offer in the ACK and start the streams.
    MediaDescription* result = signalling_op_get_result(call->op);
    if (result == nullptr && call->op->local_media != nullptr &&
        call->op->remote_media != nullptr) {
        result = signalling_call_get_final_media(call->op);
    }
    call_update_streams(call, result);
    if (result != nullptr) {
        call_set_state(call, CallState::CallStreamsRunning, "Connected (streams running)");
    } else {
        call->media_pending = true;
    }
    LogMessage("call answered.");
    return 0;
}

int ua_core_terminate_call(UaCore* core, Call* call)
{
    // As in accept, a null call is resolved only when exactly one call exists.
    if (call == nullptr) {
        if (CountCalls(core) != 1) {
            LogWarning("No unique call to terminate !");
            return -1;
        }
        call = core->calls.front();
    }
    // Order: the dialog is ended first, the reason is chosen from the state before it changes,
    // then media stop and the state becomes CallEnd.
    signalling_call_terminate(call->op);
    // Declining a ringing call locally is "declined"; a call that rang out unanswered (marked
    // missed by the ring time-out) stays missed.
    if (call->state == CallState::CallIncomingReceived && !call->missed_marked) {
        call->reason = kCallReasonDeclined;
    }
    call_stop_media(call);
    ua_core_display_status(core, "Call ended");
    call_set_state(call, CallState::CallEnd, "Call terminated");
    return 0;
}

void ua_core_terminate_all_calls(UaCore* core)
{
    // Each pass terminates the front call, so the loop ends only once each call's move to CallEnd
    // has taken it off core->calls.
    while (!core->calls.empty()) {
        ua_core_terminate_call(core, core->calls.front());
    }
}

// Used when the answer's media has no usable stream. The state message is fixed to "No codec
// intersection", and no failure code is set here.
void ua_core_abort_call(UaCore* core, Call* call)
{
    signalling_call_terminate(call->op);
    call_stop_media(call);
    ua_core_display_status(core, "Call aborted");
    call_set_state(call, CallState::CallError, "No codec intersection");
}

void ua_core_end_dead_call(UaCore* core, Call* call)
{
    // snprintf truncates to 95 characters plus the terminator. The same text goes to the log, the
    // status, the call-log entry and the state message.
    char text[96];
    snprintf(text, sizeof(text), "No media from the peer for %d s, ending the call.",
             core->media_timeout);
    LogWarning("Call %p: %s", static_cast<void*>(call), text);
    signalling_call_terminate(call->op);
    call_stop_media(call);
    ua_core_display_status(core, text);
    call->failure_code = kCallFailureMediaTimeout;
    // Written before the state change so the call-log entry carries the reason when the call ends.
    if (call->log) {
        call->log->text = text;
    }
    call_set_state(call, CallState::CallError, text);
}

int ua_core_pause_call(UaCore* core, Call* call)
{
    // Only a running call, or one the peer holds, can be paused. The negotiated media must still
    // receive something (sendrecv or recvonly), or the call counts as already paused.
    if (call == nullptr || (call->state != CallState::CallStreamsRunning &&
                            call->state != CallState::CallPausedByRemote)) {
        ua_core_display_warning(core, "Cannot pause this call, it is not active.");
        return -1;
    }
    const MediaDescription* result = call->result_media;
    if (result == nullptr || !(media_description_has_dir(result, StreamDirection::send_recv) ||
                               media_description_has_dir(result, StreamDirection::recv_only))) {
        LogError("No reason to pause this call, it is already paused or inactive.");
        return -1;
    }
    // Every local stream becomes sendonly and a re-INVITE carries it. A failed update only warns,
    // and the state still moves to CallPausing.
    for (int i = 0; i < call->local_media->nstreams; ++i) {
        call->local_media->streams[i].dir = StreamDirection::send_only;
    }
    if (signalling_call_update(call->op) != 0) {
        ua_core_display_warning(core, "Could not pause the call");
    }
    call_set_state(call, CallState::CallPausing, "Pausing call");
    ua_core_display_status(core, "Pausing the current call...");
    // The paused call stops being current so another call can be placed, accepted or resumed.
    if (core->current_call == call) {
        core->current_call = nullptr;
    }
    if (call->audio_channel >= 0) {
        // Held at once: the held party hears nothing of the microphone from here on.
        call->media->SetHold(call->audio_channel, 1, kHoldSendAndPlayout);
    }
    return 0;
}

void ua_core_pause_all_calls(UaCore* core)
{
    // Iterates a copy, so changes to core->calls during a pause do not disturb the loop.
    const std::list<Call*> calls = core->calls;
    for (Call* call : calls) {
        if (call->state == CallState::CallStreamsRunning ||
            call->state == CallState::CallPausedByRemote) {
            ua_core_pause_call(core, call);
        }
    }
}

int ua_core_resume_call(UaCore* core, Call* call)
{
    // Only our own hold (CallPaused) can be resumed, not a hold by the peer, and only while no
    // other call is current.
    if (call == nullptr || call->state != CallState::CallPaused) {
        ua_core_display_warning(
            core, "we cannot resume a call that has not been established and paused before");
        return -1;
    }
    if (core->current_call != nullptr) {
        LogWarning("There is already a call in process, pause or stop it first.");
        ua_core_display_warning(core,
                                "There is already a call in process, pause or stop it first.");
        return -1;
    }
    LogMessage("Resuming call %p", static_cast<void*>(call));
    // Streams go back to sendrecv before the re-INVITE. The call becomes current only after the
    // update was sent.
    for (int i = 0; i < call->local_media->nstreams; ++i) {
        call->local_media->streams[i].dir = StreamDirection::send_recv;
    }
    if (signalling_call_update(call->op) != 0) {
        return -1;
    }
    call_set_state(call, CallState::CallResuming, "Resuming");
    std::string text = "Resuming the call with " + call_remote_address(call);
    // The status text is cut to 253 characters, whatever the remote address's length.
    if (text.size() > 253) {
        text.resize(253);
    }
    ua_core_display_status(core, text.c_str());
    if (call->audio_channel >= 0) {
        call->media->SetHold(call->audio_channel, 0, kHoldSendAndPlayout);
    }
    core->current_call = call;
    return 0;
}

int ua_core_refer(UaCore* core, const char* text, Call* call)
{
    if (text == nullptr) {
        return -1;
    }
    // The text is interpreted before the call is checked, so an unusable address shows its reason
    // even when there is no call.
    auto address = InterpretText(core, text);
    if (!address) {
        return -1;
    }
    if (call == nullptr) {
        ua_core_display_warning(core, "No established call to refer.");
        return -1;
    }
    // transfer_requested is set only when the REFER went out. From then on the peer's answer and
    // NOTIFYs are reported as transfer states.
    if (signalling_refer(call->op, address->c_str()) == 0) {
        call->transfer_requested = true;
    }
    return 0;
}

void ua_core_send_dtmf(UaCore* core, char digit, int event)
{
    Call* call = core->current_call;
    if (call == nullptr) {
        LogWarning("kavelo_core_send_dtmf(): no active call");
        return;
    }
    // The telephone event goes in-band when RFC 2833 is on or INFO is off. INFO goes as well when
    // it is on. Example: both flags false still sends RFC 2833; both true sends both.
    if (core->use_rfc2833_dtmf || !core->use_info_dtmf) {
        if (call->audio_channel >= 0) {
            call->media->SendTelephoneEvent(call->audio_channel, event, 1, 1);
        } else {
            LogError("we cannot send RFC2833 dtmf when we are not in communication");
        }
    }
    if (core->use_info_dtmf) {
        signalling_send_dtmf(call->op, digit);
    }
}

void ua_core_mute_mic(UaCore* core, bool muted)
{
    // Mute acts on the current call only. Without an audio channel nothing changes, mic_muted
    // included.
    Call* call = core->current_call;
    if (call == nullptr) {
        LogWarning("kavelo_core_mute_mic(): No current call !");
        return;
    }
    if (call->audio_channel < 0) {
        return;
    }
    call->media->SetInputMute(call->audio_channel, muted ? 1 : 0);
    call->mic_muted = muted;
}

bool ua_core_is_mic_muted(UaCore* core)
{
    if (core->current_call == nullptr) {
        LogWarning("kavelo_core_is_mic_muted(): No current call !");
        return false;
    }
    return core->current_call->mic_muted;
}

}  // namespace orvale

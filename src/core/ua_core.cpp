// SPDX-License-Identifier: GPL-3.0-or-later
// The core's lifecycle: creation and shutdown sequences, one tick of the main loop, listening,
// network-state monitoring, local address and contact, bandwidth.
#include "core/ua_core.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/log.h"
#include "core/call_ice.h"
#include "core/net_probe.h"
#include "core/network_monitor.h"
#include "core/sip_address.h"
#include "ice/ice_transport.h"
#include "media/media_engine.h"
#include "signalling/signalling.h"

namespace orvale {
namespace {

constexpr const char* kUserAgentProduct = "Lumapod";
constexpr const char* kUserAgentVersion = "4.0";

// The state is stored before the callback runs, so the callback already sees the new core->state.
void SetGlobalState(UaCore* core, int state, const char* message)
{
    core->state = state;
    if (core->callbacks.global_state_changed != nullptr) {
        core->callbacks.global_state_changed(core, state, message);
    }
}

// Installed on the signalling context as a plain function taking the core as void*; it reports the
// tick that ua_core_send_quality_ping recorded last.
uint64_t LastQualityPing(void* core)
{
    return static_cast<UaCore*>(core)->quality_ping_tick;
}

// Called by signalling with the round-trip time in ms when a quality ping is answered. It clears
// the default proxy's pending-answer watch before the application hears of it.
void NetworkQuality(void* user, int ms)
{
    auto* core = static_cast<UaCore*>(user);
    if (ProxyConfig* proxy = ua_core_get_default_proxy(core)) {
        service_answered(proxy);  // the ping was answered
    }
    if (core->callbacks.network_quality != nullptr) {
        core->callbacks.network_quality(core, ms);
    }
}

// The core's own payload profile, from the media engine's codecs.
void BuildPayloadProfile(UaCore* core)
{
    // L16 and CN are left out. Each codec is keyed by its pltype, so a later codec with the same
    // pltype replaces an earlier one. telephone-event announces events 0-15.
    core->payload_profile.Clear();
    const int count = core->media->GetCodecCount();
    for (int i = 0; i < count; ++i) {
        const voice::CodecInst* codec = core->media->GetCodecByIndex(i);
        if (codec == nullptr || strcmp(codec->plname, "L16") == 0 ||
            strcmp(codec->plname, "CN") == 0) {
            continue;
        }
        PayloadType type;
        type.type = kPayloadTypeAudio;
        type.clock_rate = codec->plfreq;
        type.channels = codec->channels;
        type.normal_bitrate = codec->rate;
        type.mime_type = codec->plname;
        type.user_data = codec->pltype;
        type.number = codec->pltype;
        if (strcasecmp(codec->plname, "telephone-event") == 0) {
            type.recv_fmtp = "0-15";
        }
        LogMessage("Add codec %s/%d pt %d, %d k", codec->plname, codec->plfreq, codec->pltype,
                   codec->rate / 1000);
        core->payload_profile.Set(codec->pltype, std::move(type));
    }
}

void Listen(UaCore* core)
{
    // Binds to the wildcard address of the family chosen by core->ipv6.
    const char* any = core->ipv6 ? "::0" : "0.0.0.0";
    // A context that is already listening is reset first, so a port change rebinds instead of
    // adding a listener.
    if (core->sal->running) {
        signalling_reset(core->sal);
    }
    if (core->udp_port != 0) {
        // A negative udp_port is passed as 0, which lets the system choose the port. A UDP failure
        // returns early, so TCP is not started and the user agent is not set.
        if (signalling_listen(core->sal, 0, any, std::max(core->udp_port, 0)) != 0) {
            char text[160];
            snprintf(text, sizeof(text),
                     "Could not start %s transport on port %i, maybe this port is already used.",
                     "UDP", core->udp_port);
            LogWarning("%s", text);
            ua_core_display_warning(core, text);
            return;
        }
        // A port the system chose is the one contacts carry from now on.
        core->udp_port = core->sal->stack.ListenPort();
    }
    // A TCP failure only warns, and setup goes on.
    if (core->tcp_port > 0 && signalling_listen(core->sal, 1, any, core->tcp_port) != 0) {
        char text[160];
        snprintf(text, sizeof(text),
                 "Could not start %s transport on port %i, maybe this port is already used.", "TCP",
                 core->tcp_port);
        LogWarning("%s", text);
        ua_core_display_warning(core, text);
    }
    // Gives "Lumapod/4.0 ", with a trailing space.
    const std::string agent = std::string(kUserAgentProduct) + "/" + kUserAgentVersion + " ";
    signalling_set_user_agent(core->sal, agent.c_str());
}

// Drops deleted proxies more than 5 s after deletion: one deleted at 100 goes at the first pass
// where now is 106 or later.
void PurgeDeletedProxies(UaCore* core, time_t now)
{
    for (auto it = core->deleted_proxies.begin(); it != core->deleted_proxies.end();) {
        const ProxyConfig& config = **it;
        if (now - config.deletion_date > 5) {
            LogMessage("clearing proxy config for [%s]", config.server_address.c_str());
            it = core->deleted_proxies.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

UaCore::UaCore() = default;
UaCore::~UaCore() = default;

time_t ua_core_now(const UaCore* core)
{
    // A clock hook, when set, replaces wall-clock seconds for every time check in the core.
    return core->clock != nullptr ? core->clock() : time(nullptr);
}

void ua_core_display_status(UaCore* core, const char* text)
{
    if (core->callbacks.display_status != nullptr) {
        core->callbacks.display_status(core, text);
    }
}

void ua_core_display_warning(UaCore* core, const char* text)
{
    if (core->callbacks.display_warning != nullptr) {
        core->callbacks.display_warning(core, text);
    }
}

void ua_core_show(UaCore* core)
{
    if (core->callbacks.show != nullptr) {
        core->callbacks.show(core);
    }
}

// Order matters: the payload profile must exist before the signalling context receives it and
// before the codec lists are derived from it. If the signalling context cannot be created, the
// media engine and profile are undone, the state goes to Off and the call returns -1.
int ua_core_create(UaCore* core, const CoreCallbacks* callbacks, void* user_data)
{
    core->user_data = user_data;
    if (callbacks != nullptr) {
        core->callbacks = *callbacks;
    }
    SetGlobalState(core, kGlobalStartup, "Starting up");
    LogDebug("Initialize ICE transport!");
    IceLibraryInit();
    LogDebug("Initialize MediaEngine!");
    core->media = std::make_unique<MediaEngine>();
    BuildPayloadProfile(core);

    core->sal = signalling_context_create();
    if (core->sal == nullptr) {
        core->media.reset();
        core->payload_profile.Clear();
        SetGlobalState(core, kGlobalOff, "");
        return -1;
    }
    // Back-pointer through which signalling callbacks reach this core.
    core->sal->core.core = core;
    // A digit from a voice channel's thread wakes the application for the next tick.
    core->telephone_events->SetWake([sal = core->sal] { sal->stack.WakeApplication(); });
    core->sal->core.last_quality_ping_tick = LastQualityPing;
    core->sal->core.network_quality = NetworkQuality;
    signalling_set_callbacks(core->sal, ua_core_signalling_callbacks());
    signalling_set_payload_profile(core->sal, &core->payload_profile);
    network_monitor_start(core);

    core->audio_port_base = kAudioPortBase;
    core->video_port_base = kVideoPortBase;
    core->audio_codecs = codec_list_from_profile(core->payload_profile, false);
    core->video_codecs = codec_list_from_profile(core->payload_profile, true);
    // The bandwidth estimate is derived from audio_codecs, so it must follow the codec lists.
    ua_core_update_bandwidth(core);

    core->use_info_dtmf = false;
    core->use_rfc2833_dtmf = true;
    signalling_set_keepalive_period(core->sal, 10000);
    // No transport yet: the owner picks the port with ua_core_set_sip_ports, so creating a core
    // never takes a fixed port another program (or another core) may hold.
    core->primary_contact = kDefaultPrimaryContact;
    signalling_set_one_matching_codec(core->sal, true);
    core->guess_hostname = true;
    core->ring_timeout = 30;
    core->offer_in_ack = false;
    core->register_only_when_network_up = true;
    core->ping_with_options = true;
    core->auto_net_state_monitor = true;

    ua_core_display_status(core, "Ready");
    core->presence_status = 1;
    core->call_logs.SetMaximum(kCallLogMaxEntries);
    SetGlobalState(core, kGlobalReady, "Ready");
    return 0;
}

// One pass, in order: pings queued on earlier passes, the signalling pump, ICE completions,
// received digits, the network monitor, proxy updates, the purge of deleted proxies and the
// service watch, then per-call timers and friend upkeep.
void ua_core_iterate(UaCore* core)
{
    const time_t now = ua_core_now(core);
    const long long nowMs = ua_core_tick_ms();
    // Pings queued by calls that arrived in the previous pass, after their ringing and answer.
    for (Call* call : core->calls) {
        call_send_pending_ping(call);
    }
    signalling_iterate(core->sal);
    // Calls whose ICE negotiation succeeded on a transport's thread start their audio here.
    for (Call* call : core->calls) {
        call_ice_iterate(call);
    }
    // Take returns 0 when the queue is empty, so the loop drains every queued digit; each one is
    // reported against core->current_call.
    while (const char digit = core->telephone_events->Take()) {
        if (core->callbacks.dtmf_received != nullptr) {
            core->callbacks.dtmf_received(core, core->current_call, digit);
        }
    }
    network_monitor_tick(core, now);
    for (ProxyConfig* config : ua_core_proxy_list(core)) {
        proxy_config_update(config);
    }
    PurgeDeletedProxies(core, now);
    service_tick(core, nowMs);

    // Iterates over a copy, because starting, terminating or ending a call can change core->calls
    // during the loop.
    const std::list<Call*> calls = core->calls;
    for (Call* call : calls) {
        // An outgoing call waits 2 s in the init state before its INVITE: started at 10, it is
        // sent at the pass where now is 12.
        if (call->state == CallState::CallOutgoingInit && now - call->start_time >= 2) {
            ua_core_start_invite(core, call, nullptr);
        } else if (call->direction == kCallDirectionIncoming &&
                   call->state == CallState::CallIncomingReceived) {
            const long elapsed = static_cast<long>(now - call->start_time);
            LogMessage("incoming call ringing for %li seconds", elapsed);
            // Strictly greater: with ring_timeout 30 and start 0, the call is ended at now 31. It
            // is marked missed before termination.
            if (elapsed > core->ring_timeout) {
                call->missed_marked = true;
                ua_core_terminate_call(core, call);
            }
        } else if (call_media_timed_out(call, now)) {
            ua_core_end_dead_call(core, call);
        } else if (call_invite_unanswered(call, nowMs)) {
            ua_core_fail_unanswered_call(core, call, nowMs);
        }
    }
    ua_core_friends_tick(core);
    // Friend subscriptions start once, more than 3 s after the network state was last set; a
    // network_state_time of 0 means it was never set.
    if (!core->presence_subscriptions_started && core->network_state_time != 0 &&
        now - core->network_state_time > 3) {
        ua_core_start_friend_subscriptions(core);
        core->presence_subscriptions_started = true;
    }
}

namespace {

// Milliseconds from now until the wall-clock second `at` has begun (0 when it has). The core's
// time checks compare whole seconds, so a wait that ends earlier would only find nothing due.
long long MsUntilSecond(const UaCore* core, time_t at)
{
    // With a clock hook, time has only whole-second resolution, so the wait is a whole number of
    // seconds.
    if (core->clock != nullptr) {
        const time_t now = core->clock();
        return at <= now ? 0 : static_cast<long long>(at - now) * 1000;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Example: for at = 101 with the clock at 100.250 s, the wait is 750 ms.
    const long long now_ms = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return std::max(0LL, static_cast<long long>(at) * 1000 - now_ms);
}

}  // namespace

// Returns the milliseconds until the next pass has work to do: 0 for at once, -1 when nothing is
// due or there is no signalling context. Each deadline mirrors a check in ua_core_iterate.
long long ua_core_next_tick_ms(UaCore* core)
{
    long long next = -1;
    auto at_most = [&next](long long ms) {
        if (next < 0 || ms < next) {
            next = ms;
        }
    };
    auto second = [&](time_t at) { at_most(MsUntilSecond(core, at)); };
    if (core->sal == nullptr) {
        return -1;
    }
    if (core->auto_net_state_monitor) {
        if (network_monitor_watching(core)) {
            const long long check = network_monitor_next_ms(core);
            if (check >= 0) {
                at_most(check);
            }
        } else {
            // Before the first network check, target 0 lies in the past, so the pass is due at
            // once.
            second(core->network_checked ? core->last_network_check + kNetworkCheckPeriod : 0);
        }
    }
    if (const long long moves = ua_core_address_moves_next_ms(core); moves >= 0) {
        at_most(moves);
    }
    for (const auto& config : core->proxies) {
        // A proxy with commit set is handled by proxy_config_update on the next pass.
        if (config->commit) {
            at_most(0);
        }
    }
    // A deleted proxy is purged once more than 5 s have passed.
    for (const auto& config : core->deleted_proxies) {
        // Purging needs strictly more than 5 s, so the first second that qualifies is
        // deletion_date + 6.
        second(config->deletion_date + 6);
    }
    for (const Call* call : core->calls) {
        if (call->ping_pending && call->ping_op != nullptr) {
            at_most(0);  // sent by the next tick
        }
        if (call->state == CallState::CallOutgoingInit) {
            // Mirrors the 2 s delay before an outgoing INVITE.
            second(call->start_time + 2);
        } else if (call->direction == kCallDirectionIncoming &&
                   call->state == CallState::CallIncomingReceived) {
            // Termination needs elapsed > ring_timeout, hence the + 1.
            second(call->start_time + core->ring_timeout + 1);
        } else if (core->media_timeout > 0 && call_expects_media(call)) {
            // One look when the time-out would fall due; packets seen then push it on.
            second(call->media_activity_time + core->media_timeout);
        } else if (call->state == CallState::CallOutgoingProgress && call->invite_sent_ms > 0) {
            // Time left until the INVITE's answer deadline, clamped at 0 once the deadline has
            // passed.
            at_most(std::max(0LL, call->invite_sent_ms + kInviteAnswerMs - ua_core_tick_ms()));
        }
    }
    if (!core->presence_subscriptions_started && core->network_state_time != 0) {
        // Mirrors the "more than 3 s" test for starting friend subscriptions.
        second(core->network_state_time + 4);
    }
    // Registration and subscription refreshes go out from the signalling pump; retransmissions
    // and keep-alives run on the stack's own thread and need no pass.
    const long long watch = service_next_ms(core, ua_core_tick_ms());
    if (watch >= 0) {
        at_most(watch);
    }
    const long long refresh = core->sal->stack.NextRefreshMs();
    if (refresh >= 0) {
        at_most(refresh);
    }
    return next;
}

int ua_core_event_fd(const UaCore* core)
{
    return network_monitor_event_fd(core);
}

long long ua_core_tick_ms()
{
    return static_cast<long long>(signalling_tick_ms());
}

int ua_core_sip_port(const UaCore* core)
{
    // Returns 0 when there is no listening signalling context.
    return core->sal != nullptr && core->sal->running ? core->sal->stack.ListenPort() : 0;
}

void ua_core_destroy(UaCore* core)
{
    // Calls are ended one at a time, with a pass and a 50 ms pause after each, until the list is
    // empty.
    while (!core->calls.empty()) {
        ua_core_terminate_call(core, core->calls.front());
        ua_core_iterate(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ua_core_close_friends(core);
    LogMessage("Destroy ICE transport");
    IceLibraryShutdown();
    LogMessage("Destroy Media Engine");
    core->media.reset();

    LogMessage("Destroy eXosip ...");
    bool unregistered = false;
    for (const auto& config : core->proxies) {
        // Only registered proxies that have a register operation send an un-REGISTER; they are
        // marked unregistered locally at once.
        if (config->registered && config->register_op != nullptr) {
            signalling_unregister(config->register_op);
            proxy_config_set_registration(config.get(), false);
            unregistered = true;
        }
    }
    // A deleted proxy that still holds a register operation also makes shutdown wait.
    for (const auto& config : core->deleted_proxies) {
        unregistered = unregistered || config->register_op != nullptr;
    }
    // Lets the un-REGISTER transactions finish: until each has its answer, 2 s at most.
    auto waiting = [core] {
        for (const auto* list : {&core->proxies, &core->deleted_proxies}) {
            for (const auto& config : *list) {
                // Still waiting: the proxy is marked unregistered but its state is still Ok, so
                // the answer has not arrived yet.
                if (config->register_op != nullptr && !config->registered &&
                    config->state == kRegistrationOk) {
                    return true;
                }
            }
        }
        return false;
    };
    // 200 rounds of 10 ms set the 2 s limit.
    for (int i = 0; i < 200 && unregistered && waiting(); ++i) {
        signalling_iterate(core->sal);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    core->proxies.clear();
    core->deleted_proxies.clear();
    core->default_proxy = nullptr;
    core->auth_infos.Clear();
    network_monitor_stop(core);
    signalling_context_destroy(core->sal);
    core->sal = nullptr;
    core->primary_contact.clear();
    core->guessed_contact.clear();

    core->audio_codecs.clear();
    core->video_codecs.clear();
    core->call_logs.Clear();
    core->payload_profile.Clear();
    SetGlobalState(core, kGlobalOff, "");
}

// Does nothing when all four ports are unchanged, so repeating a call does not restart listening.
// Without a signalling context the ports are only stored. The call returns -1 only when UDP was
// requested and the context is not running afterwards.
int ua_core_set_sip_ports(UaCore* core, int udp, int tcp, int tls, int dtls)
{
    if (udp == core->udp_port && tcp == core->tcp_port && tls == core->tls_port &&
        dtls == core->dtls_port) {
        return 0;
    }
    core->udp_port = udp;
    core->tcp_port = tcp;
    core->tls_port = tls;
    core->dtls_port = dtls;
    if (core->sal != nullptr) {
        Listen(core);
        if (core->udp_port != 0 && !core->sal->running) {
            return -1;
        }
    }
    return 0;
}

void ua_core_set_network_reachable(UaCore* core, bool reachable, time_t when)
{
    LogMessage("Network state is now [%s]", reachable ? "UP" : "DOWN");
    for (const auto& config : core->proxies) {
        // Only proxies that send REGISTER are affected.
        if (!config->reg_sendregister) {
            continue;
        }
        if (reachable) {
            // commit makes ua_core_next_tick_ms return 0, and the next pass re-registers.
            config->commit = true;
        } else if (config->state != kRegistrationFailed) {
            // Said once: the account cannot be registered while nothing can be reached (and the
            // unanswered pings of that time say nothing more).
            config->last_status_code = 0;
            config->failure_kind = kRegistrationFailureNoResponse;
            // Stops service_silent from reporting the same loss a second time.
            config->silence_reported = true;
            proxy_config_set_registration(config.get(), false, kRegistrationFailed,
                                          "Network is unreachable", 0);
        } else {
            // An account that has already failed is cleared without giving a new reason.
            proxy_config_set_registration(config.get(), false);
        }
    }
    // network_state_time delays friend subscriptions until more than 3 s after this change.
    core->network_state_time = when;
    core->network_reachable = reachable;
}

std::string ua_core_get_local_address(UaCore* core)
{
    return get_local_address(core->ipv6, core->firewall_policy, core->nat_address);
}

std::string ua_core_local_address_for(UaCore* core, std::string_view peer)
{
    if (core->firewall_policy == kFirewallUseNatAddress && !core->nat_address.empty()) {
        return core->nat_address;
    }
    std::string host(peer);
    if (auto address = SipAddress::Parse(peer)) {
        host = address->host;
    } else if (const size_t colon = host.rfind(':');
               colon != std::string::npos && host.find(':') == colon) {
        host.erase(colon);  // "host:port"
    }
    std::string found = route_local_address(host, core->ipv6);
    // Falls back to the general local address when no route to the peer gives one.
    return found.empty() ? ua_core_get_local_address(core) : found;
}

std::string ua_core_get_primary_contact(UaCore* core)
{
    // With guessing off, the configured contact is returned exactly as set.
    if (!core->guess_hostname) {
        return core->primary_contact;
    }
    // The guessed contact is cached, but recomputed while loopback_only holds. It uses the UDP
    // port when positive, else the TCP port.
    if (core->guessed_contact.empty() || core->loopback_only) {
        const int port = core->udp_port > 0 ? core->udp_port : core->tcp_port;
        core->guessed_contact = guess_contact(
            core->primary_contact, ua_core_get_local_address(core), port, core->loopback_only);
    }
    return core->guessed_contact;
}

int ua_core_set_primary_contact(UaCore* core, const std::string& contact)
{
    // The contact is only checked by parsing and stored as given; clearing the cache makes the
    // next read recompute it.
    if (!SipAddress::Parse(contact)) {
        LogMessage("Bad contact url: %s", contact.c_str());
        return -1;
    }
    core->primary_contact = contact;
    core->guessed_contact.clear();
    return 0;
}

void ua_core_update_bandwidth(UaCore* core)
{
    core->audio_bandwidth = audio_bandwidth_estimate(core->audio_codecs);
}

void ua_core_set_bandwidth_limits(UaCore* core, int upload, int download)
{
    core->upload_limit = upload;
    core->download_limit = download;
    // Each direction's total is split between audio and video using the current audio estimate.
    const DirectionLimits up = compute_direction_limits(upload, core->audio_bandwidth);
    const DirectionLimits down = compute_direction_limits(download, core->audio_bandwidth);
    core->audio_upload_limit = up.audio;
    core->video_upload_limit = up.video;
    core->audio_download_limit = down.audio;
    core->video_download_limit = down.video;
}

void ua_core_set_firewall_policy(UaCore* core, int policy)
{
    core->firewall_policy = policy;
    // Recomputes the guessed contact at once for the new policy.
    if (!core->primary_contact.empty()) {
        core->guessed_contact.clear();
        ua_core_get_primary_contact(core);
    }
}

void ua_core_set_session_timers(UaCore* core, int expires_s, int min_se_s)
{
    if (core->sal != nullptr) {
        signalling_set_session_timers(core->sal, expires_s, min_se_s);
    }
}

int ua_core_send_quality_ping(UaCore* core)
{
    ProxyConfig* proxy = ua_core_get_default_proxy(core);
    if (proxy == nullptr) {
        return -1;
    }
    // The tick is recorded before sending, so LastQualityPing can time the answer.
    // service_request_sent runs only when sending succeeds, and it arms the answer deadline only
    // if none is pending.
    core->quality_ping_tick = signalling_tick_ms();
    const int result =
        signalling_quality_ping(core->sal, proxy->identity.c_str(), proxy->route.c_str());
    if (result == 0) {
        service_request_sent(proxy, ua_core_tick_ms());
    }
    return result;
}

}  // namespace orvale

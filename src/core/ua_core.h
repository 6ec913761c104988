// SPDX-License-Identifier: GPL-3.0-or-later
// The user-agent core: owns the signalling context, the media engine, the codec lists, the
// accounts, the calls, the call log and the friends. Not thread-safe: everything runs on the
// thread that calls create, iterate and destroy.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth_info.h"
#include "core/call.h"
#include "core/call_log.h"
#include "core/codec_list.h"
#include "core/dtmf_events.h"
#include "core/friend.h"
#include "core/proxy_config.h"

namespace orvale {

class MediaEngine;
struct NetworkMonitor;
struct SignallingContext;

// The entries through which the core reports to its user (the facade). Null entries are
// skipped.
struct CoreCallbacks {
    void (*global_state_changed)(UaCore* core, int state, const char* message);
    void (*registration_state_changed)(UaCore* core, ProxyConfig* config, int state,
                                       const char* message, int code);
    void (*call_state_changed)(UaCore* core, Call* call, int state, const char* message, int code);
    void (*notify_presence_received)(UaCore* core, Friend* fr);
    void (*new_unknown_subscriber)(UaCore* core, Friend* fr, const char* address);
    void (*auth_info_requested)(UaCore* core, const char* realm, const char* username);
    void (*call_log_updated)(UaCore* core, CallLog* entry);
    void (*text_received)(UaCore* core, const char* room, const char* from, const char* text);
    void (*dtmf_received)(UaCore* core, Call* call, int digit);
    void (*refer_received)(UaCore* core, const char* target);
    void (*buddy_info_updated)(UaCore* core, Friend* fr);
    void (*notify_received)(UaCore* core, Call* call, const char* from, const char* event);
    void (*display_status)(UaCore* core, const char* text);
    void (*display_message)(UaCore* core, const char* text);
    void (*display_warning)(UaCore* core, const char* text);
    void (*display_url)(UaCore* core, const char* text);
    void (*show)(UaCore* core);
    void (*network_quality)(UaCore* core, int round_trip_ms);
    // A transfer we asked for on `call` moved on: a TransferState and the SIP status behind it.
    void (*transfer_state_changed)(UaCore* core, Call* call, int state, int status);
};

enum GlobalState : int {
    kGlobalOff = 0,
    kGlobalStartup = 1,
    kGlobalReady = 2,
};

enum FirewallPolicy : int {
    kFirewallNone = 0,
    kFirewallUseNatAddress = 1,
    kFirewallUseStun = 2,
};

inline constexpr const char* kDefaultPrimaryContact = "sip:guest@127.0.0.1:5060";
inline constexpr int kAudioPortBase = 64050;
inline constexpr int kVideoPortBase = 65050;
inline constexpr int kNetworkCheckPeriod = 5;
inline constexpr int kDefaultMediaTimeout = 30;  // seconds

struct ChatRoom {
    std::string peer;  // cleaned address
};

struct UaCore {
    // Out of line: the media engine is only declared here.
    UaCore();
    ~UaCore();
    UaCore(const UaCore&) = delete;
    UaCore& operator=(const UaCore&) = delete;

    CoreCallbacks callbacks{};
    void* user_data = nullptr;
    // Seconds since the epoch; tests put their own clock here.
    time_t (*clock)() = nullptr;

    SignallingContext* sal = nullptr;
    int state = kGlobalOff;

    // SIP settings.
    int udp_port = 0;
    int tcp_port = 0;
    int tls_port = 0;   // not served; stays 0
    int dtls_port = 0;  // not served; stays 0
    std::string primary_contact = kDefaultPrimaryContact;
    std::string guessed_contact;
    bool loopback_only = false;
    bool guess_hostname = true;
    bool use_info_dtmf = false;
    bool use_rfc2833_dtmf = true;
    int ring_timeout = 30;
    // Seconds without RTP or RTCP from the peer after which a running call that is neither held
    // nor inactive counts as dead and ends; 0 never.
    int media_timeout = kDefaultMediaTimeout;
    bool offer_in_ack = false;
    bool register_only_when_network_up = true;
    bool ping_with_options = true;
    bool auto_net_state_monitor = true;
    bool ipv6 = false;
    bool incoming_early_media = false;
    bool early_media_ringback = false;

    // Network.
    int firewall_policy = kFirewallNone;
    std::string nat_address;
    std::string stun_server;
    bool ice_enabled = false;
    // TURN relay of the ICE transport; its STUN server is stun_server.
    std::string turn_user;
    std::string turn_password;
    std::string turn_server;
    int turn_over_tcp = 0;
    bool network_reachable = false;
    time_t network_state_time = 0;
    // Without rtnetlink the network is looked at every kNetworkCheckPeriod seconds instead.
    time_t last_network_check = 0;
    bool network_checked = false;
    std::unique_ptr<NetworkMonitor> network_monitor;
    // Servers (numeric "host" or "host:port") that count for the network being up besides the
    // accounts' own: the service's server list.
    std::vector<std::string> known_servers;
    bool presence_subscriptions_started = false;

    // Bandwidth (kbit/s).
    int upload_limit = 0;
    int download_limit = 0;
    int audio_upload_limit = -1;
    int audio_download_limit = -1;
    int video_upload_limit = -1;
    int video_download_limit = -1;
    int audio_bandwidth = 0;

    int audio_port_base = kAudioPortBase;
    int video_port_base = kVideoPortBase;

    // Media.
    std::unique_ptr<MediaEngine> media;
    bool echo_cancellation = false;
    bool auto_gain = false;
    uint8_t mic_volume = 0;
    uint8_t speaker_volume = 0;
    bool video_capture = false;
    bool video_display = false;
    int video_flag = 0;       // stored for the application, read by nothing
    int video_parameter = 0;  // handed to the video channel when a video stream starts

    // This core's payload types by number, filled from its media engine's codecs; the signalling
    // context reads payloads a peer lists without an rtpmap from it.
    PayloadProfile payload_profile;
    CodecList audio_codecs;
    CodecList video_codecs;

    // Accounts.
    std::list<std::unique_ptr<ProxyConfig>> proxies;
    ProxyConfig* default_proxy = nullptr;                     // one of proxies, or null
    std::list<std::unique_ptr<ProxyConfig>> deleted_proxies;  // awaiting the purge
    AuthInfoStore auth_infos;

    // Calls.
    std::list<Call*> calls;
    Call* current_call = nullptr;

    // Call log.
    CallLogBook call_logs;

    // Presence.
    int presence_status = 1;
    std::string alt_contact;
    std::list<Friend*> friends;      // owned
    std::list<Friend*> subscribers;  // unknown subscribers, owned
    std::list<ChatRoom> chat_rooms;

    uint64_t quality_ping_tick = 0;  // millisecond tick of the last keep-alive ping

    // Telephone events received on the calls' voice channels, reported each tick.
    std::unique_ptr<TelephoneEventQueue> telephone_events = std::make_unique<TelephoneEventQueue>();
};

// --- Lifecycle (ua_core.cpp) -------------------------------------------------------------------
// Creation sequence; the media engine is created inside. Nothing listens until
// ua_core_set_sip_ports gives a port. 0, or -1 when the signalling layer could not be created.
int ua_core_create(UaCore* core, const CoreCallbacks* callbacks, void* user_data);
void ua_core_iterate(UaCore* core);
void ua_core_destroy(UaCore* core);
// Readable while signalling events wait for ua_core_iterate: an application loop that also
// polls it runs the tick as soon as a message arrives. -1 before creation.
int ua_core_event_fd(const UaCore* core);
// Milliseconds until ua_core_iterate has timed work (network check, a pending registration or
// deferred INVITE, ring time-out, proxy purge, presence start, registration refresh), 0 when
// some is due now, -1 when nothing is scheduled. Anything that arrives in between makes the
// event descriptor readable instead.
long long ua_core_next_tick_ms(UaCore* core);

time_t ua_core_now(const UaCore* core);
// The monotonic millisecond tick of the core's timers (registration refresh, pings).
long long ua_core_tick_ms();

// Listening: (re)starts the signalling layer on the ports when they changed. -1 when UDP
// listening failed. UDP port kAnySipPort lets the system choose; udp_port then holds the
// chosen one. Port 0 means no such transport.
inline constexpr int kAnySipPort = -1;
int ua_core_set_sip_ports(UaCore* core, int udp, int tcp, int tls, int dtls);
// The bound SIP UDP port, 0 when not listening.
int ua_core_sip_port(const UaCore* core);
void ua_core_set_network_reachable(UaCore* core, bool reachable, time_t when);
// Whether the network counts as up: a route to the public probe address that does not end on
// loopback, or a route to an account's server or route or to one of the known servers (a proxy
// on the local network or on this host serves without a way to the outside). Numeric hosts
// only: a name would need a look-up. `address` gets the local address that made it up.
bool ua_core_network_up(UaCore* core, std::string* address = nullptr);
void ua_core_set_known_servers(UaCore* core, std::vector<std::string> servers);
std::string ua_core_get_local_address(UaCore* core);
// Sets the Contact of a call's signalling operation unless it has one: the NAT address with
// policy 1, else what the call's OPTIONS ping learnt, else the Contact registered at
// `dest_proxy`, else the primary contact with the call's local address.
void ua_core_fix_call_contact(UaCore* core, Call* call, ProxyConfig* dest_proxy);
// The address to announce (Contact, SDP) to `peer`, a SIP URI, "host:port" or a host: the NAT
// address with policy 1, else the local address of the route to a numeric peer (loopback to a
// loopback peer), else ua_core_get_local_address.
std::string ua_core_local_address_for(UaCore* core, std::string_view peer);
std::string ua_core_get_primary_contact(UaCore* core);
int ua_core_set_primary_contact(UaCore* core, const std::string& contact);
void ua_core_update_bandwidth(UaCore* core);
void ua_core_set_bandwidth_limits(UaCore* core, int upload, int download);
void ua_core_set_firewall_policy(UaCore* core, int policy);
// Session timers of calls (RFC 4028): the interval asked for (0: none) and the smallest accepted.
void ua_core_set_session_timers(UaCore* core, int expires_s, int min_se_s);

// Reporting helpers: call the entry when it is set.
void ua_core_display_status(UaCore* core, const char* text);
void ua_core_display_warning(UaCore* core, const char* text);
void ua_core_show(UaCore* core);

// --- Accounts (registration.cpp) ----------------------------------------------------------------
// The account held by the core from now on; null (and the account dropped) when it lacks a
// server address or an identity.
ProxyConfig* ua_core_add_proxy(UaCore* core, std::unique_ptr<ProxyConfig> config);
void ua_core_remove_proxy(UaCore* core, ProxyConfig* config);
void ua_core_remove_all_proxies(UaCore* core);
// The accounts as they are now, for a loop whose steps may add or remove some.
std::vector<ProxyConfig*> ua_core_proxy_list(const UaCore* core);
void ua_core_set_default_proxy(UaCore* core, ProxyConfig* config);
ProxyConfig* ua_core_get_default_proxy(UaCore* core, int* position = nullptr);
void ua_core_add_auth_info(UaCore* core, const AuthInfo& info);
void ua_core_clear_auth_infos(UaCore* core);
void proxy_config_update(ProxyConfig* config);
// The Contact an account registers from local address `host`: its identity's user, the host,
// the SIP port (TCP with its transport parameter when there is no UDP port).
std::string proxy_config_contact_for(const ProxyConfig* config, const std::string& host);
bool proxy_config_is_registered(const ProxyConfig* config);

// The one place where an account's registration state is written: whether the registrar holds
// our binding, and the RegistrationState reported to the user with the message and code. An
// empty part is left as it is.
void proxy_config_set_registration(ProxyConfig* config, std::optional<bool> registered,
                                   std::optional<int> state = std::nullopt,
                                   const char* message = "", int code = 0);

// --- Friends (friends.cpp) ----------------------------------------------------------------------
void ua_core_notify_all_friends(UaCore* core, int status);
void ua_core_friends_tick(UaCore* core);
void ua_core_start_friend_subscriptions(UaCore* core);
void ua_core_close_friends(UaCore* core);

// --- Keep-alive ping ----------------------------------------------------------------------------
// Sends the network-quality OPTIONS through the default proxy. -1 without one.
int ua_core_send_quality_ping(UaCore* core);

// --- Whether the server answers (service_watch.cpp) ---------------------------------------------
// A ping or REGISTER left this long without any answer marks the server lost.
inline constexpr int kServiceAnswerMs = 4000;
// An outgoing INVITE left this long without any answer fails the call.
inline constexpr int kInviteAnswerMs = 8000;
// The code and text a lost server's registration fails with, and a call it cannot carry.
inline constexpr int kServiceLostCode = 408;
inline constexpr const char* kServiceLostText = "The server does not answer.";
// A ping or REGISTER went out at `now` (ms of the signalling tick).
void service_request_sent(ProxyConfig* config, long long now);
// Something came back from the server: a lost server brings a fresh REGISTER at once.
void service_answered(ProxyConfig* config);
// The server is silent: the first time, the registration fails with `reason` and the pings of
// a lost server begin.
void service_silent(ProxyConfig* config, const char* reason, long long now);
// Time-outs and the pings of a lost server; the next time either falls due (-1: none).
void service_tick(UaCore* core, long long now);
long long service_next_ms(UaCore* core, long long now);
// Whether `config` (nullptr: the default account) has lost its server.
bool ua_core_proxy_lost(UaCore* core, const ProxyConfig* config = nullptr);

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// The signalling layer between the engine core and the SIP stack: the context, the operations
// (calls, registrations, pings, out-of-dialog requests, subscriptions), authentication, and the
// event pump that reports to the core through the upcalls of SignallingCallbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "signalling/media_description.h"
#include "signalling/payload_type.h"
#include "signalling/sdp_description.h"
#include "sipstack/sipstack.h"

namespace orvale {

struct SignallingContext;
struct SignallingOp;

enum class FailureKind : int {
    no_response = 0,
    protocol_error = 1,
    failure = 2,
    unknown_error = 3,
};

enum class FailureReason : int {
    declined = 0,
    busy = 1,
    redirected = 2,
    temporarily_unavailable = 3,
    not_found = 4,
    do_not_disturb = 5,
    media_unsupported = 6,
    forbidden = 7,
    unknown = 8,
};

// Upcalls to the core, in their fixed order. Texts are valid only during the call.
struct SignallingCallbacks {
    void (*call_arrived)(SignallingOp* op);
    void (*call_alerting)(SignallingOp* op);
    void (*call_answered)(SignallingOp* op);
    void (*call_ack_received)(SignallingOp* op);
    void (*call_reinvited)(SignallingOp* op);
    void (*call_terminated)(SignallingOp* op, const char* from);
    void (*call_failed)(SignallingOp* op, FailureKind kind, FailureReason reason,
                        const char* phrase, int status);
    void (*auth_requested)(SignallingOp* op, const char* realm, const char* username);
    void (*auth_succeeded)(SignallingOp* op, const char* realm, const char* username);
    void (*registration_ok)(SignallingOp* op, bool registered);
    void (*registration_failed)(SignallingOp* op, FailureKind kind, FailureReason reason,
                                const char* phrase, int status);
    void (*picture_update_requested)(SignallingOp* op);
    void (*dtmf_info_received)(SignallingOp* op, char digit);
    void (*refer_arrived)(SignallingContext* ctx, SignallingOp* op, const char* refer_to);
    void (*message_arrived)(SignallingContext* ctx, const char* from, const char* text);
    void (*notify_arrived)(SignallingOp* op, const char* from, const char* event);
    // `terminated`: the subscription ended with this notification; `status` a PresenceStatus.
    void (*presence_notified)(SignallingOp* op, bool terminated, int status, const char* note);
    void (*subscription_arrived)(SignallingOp* op, const char* from);
    void (*subscription_closed)(SignallingOp* op, const char* from);
    void (*wakeup_received)(SignallingContext* ctx, const char* word);
    void (*options_answered)(SignallingOp* op);
    // A transfer we asked for (RFC 3515) moved on: `status` is the answer to our REFER (`notify`
    // false), or the status code of the message/sipfrag a NOTIFY of its subscription carries
    // (`notify` true; 0 when the body has none); `ended` when that NOTIFY ended the subscription.
    // May be empty.
    void (*refer_progress)(SignallingOp* op, int status, bool notify, bool ended);
};

// What the layer reads from the core: the tick of the last network-quality ping and the core's
// network-quality notification.
struct SignallingCoreLink {
    void* core = nullptr;
    uint64_t (*last_quality_ping_tick)(void* core) = nullptr;
    void (*network_quality)(void* core, int round_trip_ms) = nullptr;
};

// System millisecond tick (monotonic); the core stamps its quality pings with it.
uint64_t signalling_tick_ms();

struct SignallingContext {
    SignallingCallbacks callbacks{};
    std::vector<SignallingOp*> calls;          // by call id
    std::vector<SignallingOp*> registrations;  // by registration id
    std::vector<SignallingOp*> in_subscriptions;
    std::vector<SignallingOp*> out_subscriptions;
    std::vector<SignallingOp*> other_requests;  // by Call-ID value
    std::vector<SignallingOp*> pending_auths;
    bool running = false;
    int keepalive_period_ms = 30;
    bool one_matching_codec = false;
    // The core's payload profile, naming payloads a peer lists without an rtpmap (nullptr: none).
    const PayloadProfile* payload_profile = nullptr;
    SignallingCoreLink core;
    sip::SipStack stack;
};

// Called with each SDP body built from the local description just before it is attached (the
// hook may append attributes to its media lines; they go into the body), or with the SDP of the
// 200 OK answering our INVITE (changes are not carried back).
using SdpHook = void (*)(SignallingOp* op, SdpDescription* sdp);

// An SDP body the layer holds while it waits to be sent; its content is the layer's own.
struct SdpBody;
struct SdpBodyDelete {
    void operator()(SdpBody* body) const;
};

struct SignallingOp {
    SignallingContext* ctx = nullptr;
    std::string route;
    std::string contact;
    std::string from;
    std::string to;
    std::string origin;     // "sip:host:port" of the peer as the stack saw it
    std::string remote_ua;  // the peer's User-Agent
    MediaDescription* local_media = nullptr;
    MediaDescription* remote_media = nullptr;
    MediaDescription* result = nullptr;
    std::string remote_sdp;  // the peer's last SDP body, as received
    // Our SDP answer, until it goes into a 200 OK or an ACK.
    std::unique_ptr<SdpBody, SdpBodyDelete> sdp_answer;
    std::unique_ptr<sip::SipEvent> pending_auth;
    void* user_pointer = nullptr;
    int cid = -1;
    int did = -1;
    int tid = -1;
    int rid = -1;
    int sid = -1;
    int nid = -1;
    int expires = 0;
    std::string call_id;
    std::string replaces;
    std::string referred_by;
    // CSeq number of the last REFER received in the call: the id of its subscription.
    int refer_id = -1;
    bool offering = true;
    bool reinvite = false;
    bool rewrite_via_on_reregister = false;
    bool auto_answer_asked = false;
    bool answer_received = false;  // our INVITE got an answer (provisional or final)
    SdpHook outgoing_sdp_hook = nullptr;
    SdpHook incoming_sdp_hook = nullptr;
};

// --- Context ------------------------------------------------------------------------------------
// Initialises the stack (its trace lines go to the engine log); keep-alive period 30.
SignallingContext* signalling_context_create();
void signalling_context_destroy(SignallingContext* ctx);
// Copies the table; empty entries other than call_ack_received, picture_update_requested,
// refer_arrived and subscription_closed become stubs that log "Unimplemented SAL callback".
void signalling_set_callbacks(SignallingContext* ctx, const SignallingCallbacks* callbacks);
// transport 0 UDP, 1 TCP (served as UDP: the stack has a datagram transport only).
int signalling_listen(SignallingContext* ctx, int transport, const char* address, int port);
// Shuts the stack down and initialises it again (before a second listen). Ops survive with stale
// stack ids.
void signalling_reset(SignallingContext* ctx);
void signalling_set_user_agent(SignallingContext* ctx, const char* user_agent);
void signalling_set_keepalive_period(SignallingContext* ctx, int period_ms);
void signalling_set_one_matching_codec(SignallingContext* ctx, bool on);
// Session timers (RFC 4028): the interval our INVITEs ask for (0: none) and the smallest we
// accept; kept by the stack across signalling_reset.
void signalling_set_session_timers(SignallingContext* ctx, int expires_s, int min_se_s);
// The profile stays the caller's and must outlive the context.
void signalling_set_payload_profile(SignallingContext* ctx, const PayloadProfile* profile);
// The event pump: drains the stack's queue and dispatches every event.
void signalling_iterate(SignallingContext* ctx);
// Polls readable while the stack has events waiting for signalling_iterate; the same descriptor
// for the whole life of the context.
int signalling_event_fd(const SignallingContext* ctx);
// The host's addresses or routes changed: local addresses are looked up again.
void signalling_network_changed(SignallingContext* ctx);

// --- Operations ---------------------------------------------------------------------------------
SignallingOp* signalling_op_new(SignallingContext* ctx);
void signalling_op_destroy(SignallingOp* op);
void signalling_op_set_route(SignallingOp* op, const char* route);
void signalling_op_set_contact(SignallingOp* op, const char* contact);
void signalling_op_set_from(SignallingOp* op, const char* from);
void signalling_op_set_to(SignallingOp* op, const char* to);
void signalling_op_set_local_media(SignallingOp* op, MediaDescription* md);
void signalling_op_set_user_pointer(SignallingOp* op, void* user);
void signalling_op_set_sdp_hooks(SignallingOp* op, SdpHook outgoing, SdpHook incoming);
MediaDescription* signalling_op_get_remote_media(SignallingOp* op);
MediaDescription* signalling_op_get_result(SignallingOp* op);

// --- Calls --------------------------------------------------------------------------------------
int signalling_call(SignallingOp* op, const char* from, const char* to);
int signalling_call_notify_ringing(SignallingOp* op, bool early_media);
int signalling_call_accept(SignallingOp* op);
int signalling_call_decline(SignallingOp* op, FailureReason reason, const char* redirect);
// Refuses the offer of the pending INVITE or re-INVITE with 488 Not Acceptable Here and a
// Warning saying why (RFC 3264 §6): nothing in it can be taken.
int signalling_call_refuse_offer(SignallingOp* op);
int signalling_call_update(SignallingOp* op);
int signalling_call_terminate(SignallingOp* op);
MediaDescription* signalling_call_get_final_media(SignallingOp* op);
SignallingOp* signalling_call_get_replaces(SignallingOp* op);
// Runs offer/answer on the op ("Doing SDP offer/answer process").
void signalling_run_offer_answer(SignallingOp* op);

// --- Registrations and authentication -----------------------------------------------------------
int signalling_register(SignallingOp* op, const char* proxy, const char* from, int expires);
int signalling_unregister(SignallingOp* op);
// Moves a registration to a new Contact (our local address changed): the next REGISTER of the
// registration carries `contact`, its Via the new `local_host`, and removes the binding of the
// Contact the registrar held (RFC 3261 10.2.2). -2 while a REGISTER of the registration is in
// progress (try again when it ended), -1 on other failures.
int signalling_register_move(SignallingOp* op, const char* contact, const char* local_host);

struct SignallingAuthInfo {
    std::string username;
    std::string userid;  // empty: the username
    std::string password;
    std::string realm;
};
void signalling_authenticate(SignallingOp* op, const SignallingAuthInfo& info);

// --- Out-of-dialog requests and in-call requests ------------------------------------------------
int signalling_ping(SignallingOp* op, const char* from, const char* to);
// The network-quality ping: not attached to any op. The core stamps the tick before calling.
int signalling_quality_ping(SignallingContext* ctx, const char* identity, const char* route);
int signalling_refer(SignallingOp* op, const char* refer_to);
// The first NOTIFY of the subscription of the last REFER received (already answered 202):
// "SIP/2.0 100 Trying".
int signalling_accept_refer(SignallingOp* op);
// A NOTIFY of the subscription of the REFER whose CSeq number is `refer_id`, carrying the status
// line of `status` as message/sipfrag (RFC 3515 §2.4.5); `final` ends the subscription.
int signalling_notify_refer(SignallingOp* op, int refer_id, int status, bool final);
int signalling_send_dtmf(SignallingOp* op, char digit);

// --- Presence -----------------------------------------------------------------------------------
int signalling_subscribe_presence(SignallingOp* op, const char* from, const char* to);
int signalling_unsubscribe(SignallingOp* op);
int signalling_subscribe_accept(SignallingOp* op);
int signalling_subscribe_decline(SignallingOp* op);
int signalling_notify_presence(SignallingOp* op, int status);
int signalling_notify_close(SignallingOp* op);
int signalling_publish(SignallingOp* op, const char* from, const char* to, int status);

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// A call of the core: its state machine, media, call-log entry and signalling operation, and the
// call control operations the facade uses.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "core/call_log.h"
#include "core/call_state.h"
#include "core/codec_list.h"
#include "media/call_recording.h"

namespace orvale {

class MediaEngine;
struct MediaDescription;
struct ProxyConfig;
struct SignallingOp;
struct UaCore;

inline constexpr int kCallReasonNone = 0;
inline constexpr int kCallReasonDeclined = 3;
// Failure code of a call ended because nothing arrived from the peer for the media time-out.
inline constexpr int kCallFailureMediaTimeout = 1001;

struct IceStreamBinding;

struct CallParams {
    int audio_bandwidth = 0;
    int video_bandwidth = 0;
    bool video_enabled = false;
    // Outgoing early media is heard (the streams otherwise start muted until the answer).
    bool early_media_unmuted = false;
};

struct Call {
    UaCore* core = nullptr;
    MediaDescription* local_media = nullptr;   // owned reference
    MediaDescription* result_media = nullptr;  // negotiated, one reference held
    int direction = kCallDirectionOutgoing;
    CodecList audio_profile;  // of the running audio stream; the first is sent
    CodecList video_profile;
    std::unique_ptr<CallLog> log;     // until completed
    SignallingOp* op = nullptr;       // owned
    SignallingOp* ping_op = nullptr;  // owned
    // An incoming call's OPTIONS ping, sent on the next pass of the core's tick so that it
    // never delays the ringing and the answer of the call.
    bool ping_pending = false;
    std::string ping_from;
    std::string ping_to;
    std::string local_address;
    // Where the call's signalling goes (the outgoing proxy, the callee, or where the INVITE came
    // from): local_address is the local end of the route to it.
    std::string address_peer;
    // The local address moved while the call ran: the call tells its peer with a re-INVITE once
    // it can (its dialog confirmed, its account's new Contact known); since when it waits.
    bool address_move_pending = false;
    long long address_move_since_ms = 0;
    // The server address of the account whose registered Contact the call carries, when it does.
    std::string contact_account;
    time_t start_time = 0;
    time_t media_start_time = 0;
    time_t connect_time = 0;
    CallState state = CallState::CallIdle;
    int reason = kCallReasonNone;
    int refcount = 1;
    intptr_t tag = 0;
    int audio_port = 0;
    int video_port = 0;
    MediaEngine* media = nullptr;
    int audio_channel = -1;
    int video_channel = -1;
    std::string refer_to;
    bool refer_pending = false;
    // Transfers (RFC 3515). A call placed for a REFER received in `transferred` holds a reference
    // on that call until its own outcome is known and reported there as the NOTIFYs of the
    // REFER numbered `transfer_refer_id`.
    Call* transferred = nullptr;
    int transfer_refer_id = -1;
    // Paused by us for a transfer (not held by the user before it), and, when the transfer failed
    // before that pause was confirmed, to be resumed once it is.
    bool paused_for_transfer = false;
    bool resume_after_transfer = false;
    // We referred this call: the peer's answer and NOTIFYs are reported as transfer states.
    bool transfer_requested = false;
    CallParams params;
    bool media_pending = false;
    bool mic_muted = false;
    bool video_enabled = false;
    bool all_muted = false;
    bool ringback_playing = false;
    CallRecording recorder;
    int media_start_bandwidth = 0;
    int failure_code = 0;
    bool missed_marked = false;
    // Media activity: the peer's RTP and RTCP packets counted at the last look, and when that
    // count last changed (or the streams started).
    uint32_t media_packets_seen = 0;
    time_t media_activity_time = 0;
    // Our INVITE: when it went out (signalling tick, ms; 0 not yet) and whether it went through
    // the default account's server.
    long long invite_sent_ms = 0;
    bool via_default_proxy = false;
    // While the engine's ICE switch is on: one binding per media stream (call_ice.h).
    IceStreamBinding* ice[4] = {};
};

// --- Object (call.cpp) ---------------------------------------------------------------------------
Call* call_new_outgoing(UaCore* core, const std::string& from, const std::string& to,
                        const CallParams& params);
Call* call_new_incoming(UaCore* core, SignallingOp* op, const std::string& from,
                        const std::string& to);
// Sends the OPTIONS ping an incoming call queued at its creation (once).
void call_send_pending_ping(Call* call);
void call_set_state(Call* call, CallState state, const char* message);
void call_ref(Call* call);
void call_unref(Call* call);
// Adds to the core's list; -1 (and nothing added) when the one-call limit refuses it.
int ua_core_add_call(UaCore* core, Call* call);
// The one-call limit: whether a call other than `besides` (the call a transfer's new call is
// placed for, or null) exists.
bool ua_core_call_limit_reached(const UaCore* core, const Call* besides);
// The remote party's address text: From for incoming calls, To for outgoing ones.
std::string call_remote_address(const Call* call);
// Display name, else user part of the remote address; empty when neither.
std::string call_remote_name(const Call* call);

// --- Control (call_control.cpp) -----------------------------------------------------------------
Call* ua_core_invite(UaCore* core, const char* text);
// `transferred`: the call whose received REFER this call serves; the one-call limit lets the new
// call exist beside it.
Call* ua_core_invite_address(UaCore* core, const std::string& address, const CallParams& params,
                             Call* transferred = nullptr);
int ua_core_start_invite(UaCore* core, Call* call, ProxyConfig* dest_proxy);
int ua_core_accept_call(UaCore* core, Call* call);
int ua_core_terminate_call(UaCore* core, Call* call);
void ua_core_terminate_all_calls(UaCore* core);
void ua_core_abort_call(UaCore* core, Call* call);
// Ends a call whose peer went silent: BYE, and the call fails with kCallFailureMediaTimeout.
void ua_core_end_dead_call(UaCore* core, Call* call);
// Whether our INVITE has waited kInviteAnswerMs without any answer at all.
bool call_invite_unanswered(const Call* call, long long now_ms);
// Fails such a call (408); a server that carried it counts as lost.
void ua_core_fail_unanswered_call(UaCore* core, Call* call, long long now_ms);
int ua_core_pause_call(UaCore* core, Call* call);
void ua_core_pause_all_calls(UaCore* core);
int ua_core_resume_call(UaCore* core, Call* call);
int ua_core_refer(UaCore* core, const char* text, Call* call);
void ua_core_send_dtmf(UaCore* core, char digit, int event);
void ua_core_mute_mic(UaCore* core, bool muted);
bool ua_core_is_mic_muted(UaCore* core);
int call_start_recording(Call* call, const char* folder, int naming_mode);
int call_stop_recording(Call* call);
CallParams ua_core_default_call_params(const UaCore* core);

// --- Media (call_media.cpp) ---------------------------------------------------------------------
MediaDescription* call_build_local_media(Call* call);
void call_update_streams(Call* call, MediaDescription* result);
void call_start_streams(Call* call, bool all_muted, bool ringback);
void call_stop_media(Call* call);
void call_create_audio_channel(Call* call);
// Whether the call expects media from the peer now: its streams run both ways (not held by
// either side, not inactive).
bool call_expects_media(const Call* call);
// Looks at the packets the peer sent; true when nothing came for the core's media time-out.
bool call_media_timed_out(Call* call, time_t now);
// The payload list of a running stream: the first is sent; each gets the send bit rate of its
// kind; repeated payload numbers are skipped.
CodecList call_make_profile(const std::vector<PayloadType>& payloads, int ptime, int upload_kbps);

// --- Transfers (call_transfer.cpp) ---------------------------------------------------------------
// How a transfer we asked for goes, as reported through CoreCallbacks::transfer_state_changed.
enum TransferState : int {
    kTransferAccepted = 0,   // the peer accepted our REFER (its 2xx)
    kTransferProgress = 1,   // a NOTIFY reported a provisional answer of the target
    kTransferSucceeded = 2,  // a NOTIFY reported the target's 2xx: the call is ended
    kTransferFailed = 3,     // REFER refused, target failed, or the subscription ended unresolved
};
// A REFER received in `call` (already answered 202) asks us to call `target`.
void call_transfer_arrived(Call* call, const char* target);
// Links a transfer's new call to the call whose REFER it serves.
void call_transfer_attach(Call* call, Call* transferred);
// Called by call_set_state after each change: reports a transfer's outcome to its transferor.
void call_transfer_state_changed(Call* call, CallState state);
// Drops the link of a call freed before its outcome was known.
void call_transfer_detach(Call* call);
// The refer_progress upcall: the peer's answer to our REFER and the NOTIFYs that follow.
void call_transfer_progress(SignallingOp* op, int status, bool notify, bool ended);

// --- Signalling upcalls (call_events.cpp) -------------------------------------------------------
// The core's table of the signalling upcalls.
const struct SignallingCallbacks* ua_core_signalling_callbacks();

}  // namespace orvale

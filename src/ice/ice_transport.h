// SPDX-License-Identifier: GPL-3.0-or-later
// ICE transport of one media stream (RFC 8445): gathers local candidates (host, server-reflexive
// from STUN, relayed from TURN), publishes them in SDP, takes the peer's from its SDP, runs the
// connectivity checks and then carries the stream's RTP (component 1) and RTCP (component 2).
// Each transport has its own worker thread on which the received-data and completion callbacks
// run. Results: 0 for success, negative values as each operation lists.
#pragma once

#include <string>
#include <vector>

#include "ice/ice_sdp.h"

namespace orvale {

struct IceTransport;

// Packets received on a component: (user value, bytes, length).
using IceReceiveFunction = void (*)(void* user, const void* data, int length);
// Completion of an ICE operation: 0 gathering succeeded, 1 negotiation succeeded, 2 a failure.
using IceCompletionFunction = void (*)(void* user, int result);

inline constexpr int kIceGathered = 0;
inline constexpr int kIceNegotiated = 1;
inline constexpr int kIceFailed = 2;

struct IceTransportConfig {
    int component_count = 2;  // 2 for audio and video (RTP, RTCP), 1 for the third stream kind
    std::string stun_server;  // "host[:port]", empty for none
    std::string turn_server;  // "host[:port]", empty for none
    bool turn_over_tcp = false;
    std::string turn_user;
    std::string turn_password;
    // Addresses to gather host candidates on; empty: every interface but loopback.
    std::vector<std::string> local_addresses;
    // Only relayed candidates are used (test and diagnostics: proves the TURN path).
    bool relay_only = false;
};

// Where a transport stands, for status lines.
enum class IceState {
    made,         // no ICE instance
    gathering,    // created, gathering runs
    gathered,     // gathering done, or session created
    negotiating,  // checks running
    negotiated,   // a pair is nominated on every component; packets flow
    failed,       // gathering or negotiation failed
};
const char* IceStateName(IceState state);

// Once per process, before the first transport; a second call does nothing.
void IceLibraryInit();
// At shut-down, after every transport is gone ("Destroy ICE transport").
void IceLibraryShutdown();

// Builds the transport with its worker thread; no ICE instance yet. Never nullptr.
IceTransport* IceTransportNew(const IceTransportConfig& config);
// The binding's callbacks and user value; set before IceCreate.
void IceSetCallbacks(IceTransport* t, IceReceiveFunction rtp, IceReceiveFunction rtcp,
                     IceCompletionFunction completion, void* user);

// Creates the ICE instance; gathering starts at once. 0, or -1 when an instance exists or the
// library refuses.
int IceCreate(IceTransport* t);
// Waits (at most 2 s) for gathering, then takes the role and the local credentials.
// -1 no instance, -2 a session exists, -3 gathering failed.
int IceInitSession(IceTransport* t, bool controlling);

struct IceDefaultAddress {
    std::string address;
    int port = 0;
};
// Default candidate of components 1 and 2 (port 0 where a component has none). -1 no instance.
int IceGetDefaultAddresses(IceTransport* t, IceDefaultAddress out[2]);
// Adds "ice-ufrag", "ice-pwd" and the "candidate" lines to media `media_index`. -1 without a
// session or a media section of that index.
int IceAddLocalToSdp(IceTransport* t, IceSdp* sdp, int media_index);
// Takes the peer's credentials, candidates and default addresses. 0, or -2 (remote information
// cleared) on any error.
int IceParseRemoteSdp(IceTransport* t, const IceSdp& sdp, int media_index);
// Whether the peer's SDP restarts ICE on media `media_index` (RFC 8445 9): its credentials
// differ from those this session took from the peer before. False before it took any.
bool IceIsRestart(IceTransport* t, const IceSdp& sdp, int media_index);
// -1 no instance, -2 no session, -3 no remote candidates; 0 when the checks started.
int IceStartNegotiation(IceTransport* t);
// Sends on a component. -1 no instance, -2 no session, -3 not negotiated (dropped), -4 bad
// component; 0 otherwise. Safe from any thread.
int IceSend(IceTransport* t, int component, const void* data, int length);
int IceStopSession(IceTransport* t);
int IceDestroy(IceTransport* t);
// Destroys the instance when present, stops the worker thread and frees the transport.
void IceShutdown(IceTransport* t);

IceState IceGetState(IceTransport* t);
bool IceIsNegotiated(IceTransport* t);
bool IceHasInstance(IceTransport* t);
// Number of remote candidates taken from the last SDP.
int IceRemoteCandidateCount(IceTransport* t);

}  // namespace orvale

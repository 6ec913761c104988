// SPDX-License-Identifier: GPL-3.0-or-later
// A call's ICE sessions while the engine's ICE switch is on: one binding per media stream,
// carrying that stream's ICE transport, the SDP hooks, negotiation when the call is answered or
// accepted, and the audio channel started over ICE once negotiation succeeded.
#pragma once

#include <atomic>
#include <vector>

#include "ice/ice_transport.h"

namespace orvale {

struct Call;

inline constexpr int kIceStreamAudio = 0;
inline constexpr int kIceStreamVideo = 1;
inline constexpr int kIceStreamOther = 2;
inline constexpr int kMaxIceBindings = 4;

struct IceStreamBinding {
    std::atomic<IceTransport*> transport{nullptr};  // nullptr once torn down
    int kind = kIceStreamAudio;
    Call* call = nullptr;
    // The voice channel packets received over ICE go to; -1 until the channel runs over ICE.
    std::atomic<int> channel{-1};
    // Set by a successful negotiation on the transport's thread, taken on the core's.
    std::atomic<bool> start_pending{false};
    // The peer restarted ICE in an offer: our checks start once our answer is out (core thread).
    bool checks_pending = false;
    // Transports replaced by a restart of our own: stopped, and freed with the binding, after the
    // voice channel that may still hold them is gone (core thread).
    std::vector<IceTransport*> retired;
};

// Makes the call's bindings and sessions (controlling for outgoing calls) and sets the stream
// addresses of its local description to the default candidates. For an incoming call the peer's
// offer is read at once.
void call_ice_init(Call* call);
// Starts the checks of every binding not yet negotiated (answer and accept).
void call_ice_start_negotiation(Call* call);
// Core thread, each tick: starts the audio of a call whose negotiation just succeeded.
void call_ice_iterate(Call* call);
// What the ordinary stream start does with the audio channel: 0 start it on its own sockets,
// 1 start it over ICE (the external transport is set), -1 leave it until negotiation succeeds.
int call_ice_prepare_audio(Call* call);
// Our local address moved: each stream gets a new transport (new credentials, candidates
// gathered on the addresses there are now) in place of the old one, and the stream's default
// address in the local description follows. The re-INVITE that tells the peer carries them; the
// checks start with its answer (an ICE restart, RFC 8445 9). The channel keeps sending through
// the binding: nothing goes out until the new checks succeed.
void call_ice_restart(Call* call);
// Stops, destroys and shuts down every transport of the call and frees the bindings.
void call_ice_release(Call* call);
// State of each stream's transport, in stream order; returns the count.
int call_ice_states(const Call* call, IceState out[kMaxIceBindings]);

}  // namespace orvale

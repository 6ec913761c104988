// SPDX-License-Identifier: GPL-3.0-or-later
// SDP offer/answer (RFC 3264): the agreed streams from a local and a remote description.
#pragma once

#include <vector>

#include "signalling/media_description.h"
#include "signalling/sdp_conversion.h"

namespace orvale {

// The local payloads that the remote list matches, in the remote order, each carrying the remote
// number. `reading_answer`: the remote list is an answer to our offer, so a renumbered payload is
// also kept under its local number. `one_matching_codec`: keep only the first matched codec
// (telephone-event aside).
std::vector<PayloadType> match_payloads(const std::vector<PayloadType>& local,
                                        const std::vector<PayloadType>& remote, bool reading_answer,
                                        bool one_matching_codec);

// This side offered `local`; `remote` is the peer's answer. Fills `result`.
void offer_answer_initiate_outgoing(const MediaDescription* local, const MediaDescription* remote,
                                    MediaDescription* result);

// The peer offered `remote`; fills `result` with what this side answers.
void offer_answer_initiate_incoming(const MediaDescription* local, const MediaDescription* remote,
                                    MediaDescription* result, bool one_matching_codec);

// Why an answerer's result takes no stream (code 0 when it takes one): no RTP/AVP stream offered
// (302), no audio stream (304), or no codec in common (305).
SdpRefusal offer_answer_refusal(const MediaDescription* remote, const MediaDescription* result);

// Turns an answerer's result into the description of the far end: session address and bandwidth of
// the remote side, and for every stream with a port the remote stream's address, port, packet
// time and bandwidth.
void offer_answer_result_to_far_end(MediaDescription* result, const MediaDescription* remote);

}  // namespace orvale

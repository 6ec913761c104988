// SPDX-License-Identifier: GPL-3.0-or-later
// Media description <-> libosip2 SDP message objects. Private to the signalling layer: only its
// own .cpp files include it (message bodies are built and read with osip's SDP parser; nothing
// outside the layer sees those objects).
#pragma once

#include <sys/time.h>

#include <ctime>
#include <string_view>

#include <osipparser2/sdp_message.h>

#include "signalling/media_description.h"
#include "signalling/sdp_conversion.h"
#include "signalling/sdp_description.h"
#include "signalling/signalling.h"

namespace orvale {

// An SDP message the layer holds (our answer until it is sent); frees the message with itself.
struct SdpBody {
    explicit SdpBody(sdp_message_t* m) : message(m) {}
    ~SdpBody();
    SdpBody(const SdpBody&) = delete;
    SdpBody& operator=(const SdpBody&) = delete;

    sdp_message_t* message;
};

// A new SDP message (the caller frees it with sdp_message_free), or nullptr.
sdp_message_t* media_description_to_sdp(const MediaDescription* md);

// Reads a parsed SDP message into a fresh description; payloads listed without an rtpmap are
// named from `profile` (nullptr: none known). Returns 0.
int sdp_to_media_description(sdp_message_t* msg, MediaDescription* md,
                             const PayloadProfile* profile);

// Whether a peer's SDP can be taken as an offer: every port and every RTP format parses, every
// stream in use has a connection address, and there are at most kMaxSdpMediaSections sections.
SdpRefusal sdp_check_offer(sdp_message_t* msg);

// Parses SDP text into a new message (freed with sdp_message_free), or nullptr.
sdp_message_t* sdp_parse_text(std::string_view text);

// The lines and fields of a parsed message.
SdpDescription sdp_describe(sdp_message_t* msg);

// Hands `msg` to `hook` as a description; attributes the hook appended to a media line are added
// to that m= section of the message. Other changes the hook makes are not carried back.
void sdp_run_hook(SdpHook hook, SignallingOp* op, sdp_message_t* msg);

}  // namespace orvale

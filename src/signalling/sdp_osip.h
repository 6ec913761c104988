// SPDX-License-Identifier: GPL-3.0-or-later
// Media description <-> libosip2 SDP message objects, for the signalling layer's own use (message
// bodies and the ICE hooks work on the message objects).
#pragma once

#include <sys/time.h>

#include <ctime>
#include <string_view>

#include <osipparser2/sdp_message.h>

#include "signalling/media_description.h"
#include "signalling/sdp_conversion.h"

namespace orvale {

// A new SDP message (the caller frees it with sdp_message_free), or nullptr.
sdp_message_t* media_description_to_sdp(const MediaDescription* md);

// Reads a parsed SDP message into a fresh description. Returns 0.
int sdp_to_media_description(sdp_message_t* msg, MediaDescription* md);

// Whether a peer's SDP can be taken as an offer: every port and every RTP format parses, every
// stream in use has a connection address, and there are at most kMaxSdpMediaSections sections.
SdpRefusal sdp_check_offer(sdp_message_t* msg);

// Parses SDP text into a new message (freed with sdp_message_free), or nullptr.
sdp_message_t* sdp_parse_text(std::string_view text);

}  // namespace orvale

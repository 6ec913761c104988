// SPDX-License-Identifier: GPL-3.0-or-later
// Media description <-> SDP text.
#pragma once

#include <string>
#include <string_view>

#include "signalling/media_description.h"

namespace orvale {

// Why an offer is refused with 488: a warning code of RFC 3261 §20.43 and its text. Code 0: the
// offer can be used.
struct SdpRefusal {
    int code = 0;
    std::string text;
};

// SDP of a description: session part, then one media section per valid stream. Empty text when
// the message cannot be printed.
std::string media_description_to_sdp_text(const MediaDescription* md);

// Fills `md` (a fresh description) from SDP text; payloads listed without an rtpmap are named
// from `profile` (nullptr: none known). Returns 0, or -1 when the text is not SDP.
int sdp_text_to_media_description(std::string_view text, MediaDescription* md,
                                  const PayloadProfile* profile);

// Whether a peer's SDP text can be taken as an offer (code 0), else the refusal it gets: text
// that is not SDP, a port or RTP format that does not parse, a stream in use without a
// connection address, more than kMaxSdpMediaSections sections.
SdpRefusal sdp_text_check_offer(std::string_view text);

}  // namespace orvale

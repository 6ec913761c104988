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

// Fills `md` (a fresh description) from SDP text. Returns 0, or -1 when the text is not SDP.
int sdp_text_to_media_description(std::string_view text, MediaDescription* md);

}  // namespace orvale

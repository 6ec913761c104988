// SPDX-License-Identifier: GPL-3.0-or-later
// An SDP body as lines and fields: what the SDP hooks of a call see and extend (ICE reads the
// peer's candidates from it and adds its own), without the parser behind it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvale {

struct SdpAttribute {
    std::string field;  // "candidate", "ice-ufrag", "rtcp", ...
    std::string value;  // text after the colon, empty for a flag attribute
};

// One m= section.
struct SdpMediaLine {
    std::string media;     // "audio", "video", ...
    int port = 0;          // port of the m= line
    std::string protocol;  // "RTP/AVP", ...
    std::vector<std::string> formats;
    std::string connection_address;  // address of the section's own c= line, empty when absent
    std::vector<SdpAttribute> attributes;
};

struct SdpDescription {
    std::string connection_address;  // address of the session-level c= line, empty when absent
    std::vector<SdpMediaLine> media;
};

// Reads SDP text into `out` (emptied first). Returns false when the text is not SDP.
bool sdp_description_parse(std::string_view text, SdpDescription* out);

}  // namespace orvale

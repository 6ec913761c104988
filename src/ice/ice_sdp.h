// SPDX-License-Identifier: GPL-3.0-or-later
// The part of an SDP message the ICE transport reads and writes: the session-level connection
// address and, per media section, its port and attribute lines. The signalling side copies its
// own SDP objects into this form and back, so the transport never sees a parser's types.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvale {

struct IceSdpAttribute {
    std::string field;  // "candidate", "ice-ufrag", "rtcp", ...
    std::string value;  // text after the colon, empty for a flag attribute
};

struct IceSdpMedia {
    int port = 0;  // port of the m= line
    std::vector<IceSdpAttribute> attributes;
};

struct IceSdp {
    std::string connection_address;  // address of the session-level c= line, empty when absent
    std::vector<IceSdpMedia> media;
};

// A STUN or TURN server setting: "host" or "host:port"; the port defaults to 3478. An IPv6
// literal is written in brackets when it carries a port ("[2001:db8::1]:5000").
struct IceServer {
    std::string host;  // empty: no server
    int port = 3478;
};
IceServer IceParseServer(std::string_view text);

}  // namespace orvale

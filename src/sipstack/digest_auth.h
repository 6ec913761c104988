// SPDX-License-Identifier: GPL-3.0-or-later
// HTTP digest computation for SIP (RFC 2617, RFC 7616 with MD5).
#pragma once

#include <string>
#include <string_view>

namespace orvale::sip {

std::string Md5Hex(std::string_view text);

struct DigestInput {
    std::string username;  // the user id written in the header
    std::string realm;
    std::string password;
    std::string method;
    std::string uri;
    std::string nonce;
    std::string algorithm;  // "MD5" (or empty) or "MD5-sess"
    std::string qop;        // "auth" or empty for the old form without qop
    std::string nc;         // 8 hex digits, with qop
    std::string cnonce;     // with qop or MD5-sess
};

// The 32 hex digits of the response.
std::string DigestResponse(const DigestInput& in);

}  // namespace orvale::sip

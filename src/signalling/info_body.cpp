// SPDX-License-Identifier: GPL-3.0-or-later
// DTMF relay bodies, transfer status bodies and the loopback test for local-only requests.
#include "signalling/info_body.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/time.h>

#include <cstring>
#include <ctime>

#include <osipparser2/osip_parser.h>

namespace orvale {
namespace {

// Reads and writes the small bodies of in-dialog requests and decides whether a request came from
// this machine. dtmf_relay_digit and sipfrag_status scan a body by hand, using IsBlank for the six
// C whitespace characters; dtmf_relay_body and sipfrag_body build the matching texts.
// request_is_from_loopback first checks the datagram's real source with is_loopback_address and
// only then compares the Via texts.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<char> dtmf_relay_digit(std::string_view body)
{
    size_t at = body.find("Signal");
    if (at == std::string_view::npos) {
        at = body.find("signal");
    }
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // 6 is the length of "Signal". For "Signal= 5\r\n" the scan passes the '=' and the blank and
    // returns '5'.
    size_t i = at + 6;
    while (i < body.size() && IsBlank(body[i]))
        ++i;
    if (i >= body.size() || body[i] != '=') {
        return std::nullopt;
    }
    ++i;
    while (i < body.size() && IsBlank(body[i]))
        ++i;
    // A NUL counts as the end of the text, so a body padded with zero bytes after the "=" yields
    // nothing.
    if (i >= body.size() || body[i] == '\0') {
        return std::nullopt;
    }
    return body[i];
}

std::string dtmf_relay_body(char digit)
{
    return std::string("Signal=") + digit + "\r\nDuration=250\r\n";
}

std::string sipfrag_body(int status)
{
    // A code without a reason phrase comes back as nullptr and is written with "Unknown".
    const char* reason = osip_message_get_reason(status);
    return "SIP/2.0 " + std::to_string(status) + " " + (reason != nullptr ? reason : "Unknown") +
           "\r\n";
}

std::optional<int> sipfrag_status(std::string_view body)
{
    // Status-Line = SIP-Version SP Status-Code SP Reason-Phrase CRLF (RFC 3261 §7.2).
    constexpr std::string_view kVersion = "SIP/2.0 ";
    // At least "SIP/2.0 " and three more characters must be present; the version text is compared
    // without regard to case.
    if (body.size() < kVersion.size() + 3 ||
        strncasecmp(body.data(), kVersion.data(), kVersion.size()) != 0) {
        return std::nullopt;
    }
    int status = 0;
    for (size_t i = kVersion.size(); i < kVersion.size() + 3; ++i) {
        if (body[i] < '0' || body[i] > '9') {
            return std::nullopt;
        }
        status = status * 10 + (body[i] - '0');
    }
    const size_t after = kVersion.size() + 3;
    // The code must be 100 or more, and only a blank, a NUL or the end of the body may follow it:
    // "SIP/2.0 1800 x" is refused, "SIP/2.0 180" with nothing after is 180.
    if (status < 100 || (after < body.size() && body[after] != ' ' && !IsBlank(body[after]) &&
                         body[after] != '\0')) {
        return std::nullopt;
    }
    return status;
}

bool is_loopback_address(std::string_view address)
{
    std::string text(address);
    // Brackets are stripped so "[::1]" parses as IPv6; a bare "[]" is left as it is and fails both
    // parses.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        // The first octet of the address in host order decides, so any 127.x.y.z is loopback.
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        // In ::ffff:a.b.c.d the IPv4 address sits in bytes 12..15, so byte 12 is its first octet.
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

bool request_is_from_loopback(std::string_view via_host, std::string_view via_received,
                              std::string_view source_address)
{
    if (!is_loopback_address(source_address)) {
        return false;  // headers can say anything; the socket's sender cannot be forged this way
    }
    const bool viaLoopback = via_host == "127.0.0.1" || via_host == "::1" || via_host == "[::1]";
    const bool receivedLoopback = via_received.empty() || via_received == "127.0.0.1" ||
                                  via_received == "::1" || via_received == "[::1]";
    return viaLoopback && receivedLoopback;
}

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// A SIP address (name-addr or bare URI) with no parser library behind it: parse, edit, print,
// compare, and the %-escaping of URI parts (RFC 3261 §19.1, §25.1).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvale::sip {

struct SipAddress {
    std::string display_name;  // unquoted
    std::string scheme = "sip";
    std::string user;  // as written, still %-escaped
    std::string password;
    std::string host;  // an IPv6 reference without its brackets
    std::string port;  // empty: none (5060)
    std::vector<std::pair<std::string, std::string>> params;   // URI parameters
    std::vector<std::pair<std::string, std::string>> headers;  // URI headers, values still escaped

    // Parses "sip:u@h:p", "<sip:...>" or "\"Name\" <sip:...>"; nullopt when it is no sip: or sips:
    // URI. Parameters after a bare URI belong to the header field, not to the URI, and are dropped.
    static std::optional<SipAddress> Parse(std::string_view text);
    // The same for any scheme ("tel:+4930123" has the host "+4930123").
    static std::optional<SipAddress> ParseAnyScheme(std::string_view text);

    // Port 5060 is written as no port.
    void SetPort(int port);
    int PortOr5060() const;
    void ClearParams()
    {
        params.clear();
        headers.clear();
    }
    void SetParam(std::string_view name, std::string_view value);
    // The value of a URI header (name compared without case), unescaped; nullopt when absent.
    std::optional<std::string> Header(std::string_view name) const;

    // The URI alone: "sip:user@host:port;params?headers".
    std::string UriText() const;
    // The whole address; a display name is put in double quotes: "\"Name\" <sip:...>".
    std::string ToString() const;
};

// Same user, host and port (5060 when absent).
bool sip_address_weak_equal(const SipAddress& a, const SipAddress& b);

// The user part of an address text, empty when it has none or does not parse.
std::string sip_address_user(std::string_view text);

// %-escapes every byte that is neither alphanumeric, one of RFC 3261's mark characters
// ("-_.!~*'()") nor in `keep`.
std::string uri_escape(std::string_view text, std::string_view keep = {});
// Decodes %XX sequences; a '%' not followed by two hex digits stays as it is.
std::string uri_unescape(std::string_view text);

}  // namespace orvale::sip

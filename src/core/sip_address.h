// SPDX-License-Identifier: GPL-3.0-or-later
// A SIP address (name-addr or bare URI) as the core handles it: parse, change user, host and
// port, render. Parsing is libosip2's; nothing of it shows here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvale {

struct SipAddress {
    std::string display_name;  // unquoted
    std::string scheme = "sip";
    std::string user;
    std::string password;
    std::string host;
    std::string port;                                          // empty: none (5060)
    std::vector<std::pair<std::string, std::string>> params;   // URI parameters
    std::vector<std::pair<std::string, std::string>> headers;  // URI headers

    // Parses "sip:u@h:p", "<sip:...>" or "\"Name\" <sip:...>"; nullopt when it is no SIP URI.
    static std::optional<SipAddress> Parse(std::string_view text);

    // Port 5060 is written as no port.
    void SetPort(int port);
    int PortOr5060() const;
    void ClearParams()
    {
        params.clear();
        headers.clear();
    }
    void SetParam(std::string_view name, std::string_view value);

    // The URI alone: "sip:user@host:port;params?headers".
    std::string UriText() const;
    // The whole address; a display name is put in double quotes: "\"Name\" <sip:...>".
    std::string ToString() const;
};

// Same user, host and port (5060 when absent).
bool sip_address_weak_equal(const SipAddress& a, const SipAddress& b);

// The user part of an address text, empty when it has none or does not parse.
std::string sip_address_user(std::string_view text);

}  // namespace orvale

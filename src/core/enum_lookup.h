// SPDX-License-Identifier: GPL-3.0-or-later
// ENUM (RFC 6116): telephone numbers written "sip:DIGITS" resolved through DNS NAPTR records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvale {

// Whether the text is "sip:" followed by digits only (optionally followed by blanks).
bool is_enum_address(std::string_view text);

// "sip:1234" -> "4.3.2.1.e164.arpa".
std::string enum_domain(std::string_view text);

// The first "sip:" address in a NAPTR regexp field ("!^.*$!sip:u@h!"), nullopt when none.
std::optional<std::string> enum_sip_from_regexp(std::string_view regexp);

// Resolves an ENUM address; nullopt when no SIP address can be found (reason logged).
std::optional<std::string> enum_lookup(std::string_view text);

// DNS servers for the lookup as "host:port,..."; empty uses the system's resolver settings.
void enum_set_dns_servers(std::string servers);

}  // namespace orvale

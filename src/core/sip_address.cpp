// SPDX-License-Identifier: GPL-3.0-or-later
// SIP addresses over libosip2's parser.
#include "core/sip_address.h"

#include <osipparser2/osip_parser.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace orvale {
namespace {

// Converts a string field from the parser, which may be null, into std::string; a null field
// becomes an empty string, so a missing user, password or port reads as empty.
std::string Text(const char* s)
{
    return s != nullptr ? std::string(s) : std::string();
}

void EnsureParserReady()
{
    // parser_init runs once per process, even when several threads parse at the same moment; Parse
    // calls this before it touches any parser structure.
    static std::once_flag once;
    std::call_once(once, [] { parser_init(); });
}

// Strips one pair of surrounding double quotes from a display name, so `"Alice"` becomes `Alice`.
// A lone `"` (size 1) or text that is quoted on one side only is returned unchanged.
std::string Unquote(std::string text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

std::optional<SipAddress> SipAddress::Parse(std::string_view text)
{
    EnsureParserReady();
    if (text.empty()) {
        return std::nullopt;
    }
    // The string_view need not end in a NUL, and the parser takes a C string, so the text is
    // copied first.
    std::string copy(text);
    osip_from_t* from = nullptr;
    if (osip_from_init(&from) != 0) {
        return std::nullopt;
    }
    std::optional<SipAddress> result;
    // An address is produced only when parsing succeeds and the URI has a scheme and a non-empty
    // host; otherwise result stays empty, but `from` is still freed below.
    if (osip_from_parse(from, copy.c_str()) == 0 && from->url != nullptr &&
        from->url->scheme != nullptr && from->url->host != nullptr && from->url->host[0] != 0) {
        const osip_uri_t* uri = from->url;
        std::string scheme = Text(uri->scheme);
        // The scheme is lowercased, so "SIP:" is accepted; any scheme other than sip or sips
        // yields nullopt.
        for (char& c : scheme) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (scheme == "sip" || scheme == "sips") {
            SipAddress address;
            address.display_name = Unquote(Text(from->displayname));
            address.scheme = scheme;
            address.user = Text(uri->username);
            address.password = Text(uri->password);
            address.host = Text(uri->host);
            address.port = Text(uri->port);
            int pos = 0;
            osip_uri_param_t* param = nullptr;
            // Walks the list by index until osip_list_get returns null; parameters keep their
            // order, and duplicates are kept.
            while (osip_list_get(&uri->url_params, pos) != nullptr) {
                param = static_cast<osip_uri_param_t*>(osip_list_get(&uri->url_params, pos));
                address.params.emplace_back(Text(param->gname), Text(param->gvalue));
                ++pos;
            }
            pos = 0;
            while (osip_list_get(&uri->url_headers, pos) != nullptr) {
                param = static_cast<osip_uri_param_t*>(osip_list_get(&uri->url_headers, pos));
                address.headers.emplace_back(Text(param->gname), Text(param->gvalue));
                ++pos;
            }
            result = std::move(address);
        }
    }
    osip_from_free(from);
    return result;
}

void SipAddress::SetPort(int value)
{
    // Port 5060 and non-positive values store an empty port, so UriText omits it and PortOr5060
    // reads 5060 back: SetPort(5060) gives "", SetPort(5070) gives "5070".
    port = (value == 5060 || value <= 0) ? std::string() : std::to_string(value);
}

int SipAddress::PortOr5060() const
{
    if (port.empty()) {
        return 5060;
    }
    // atoi turns port text that is not numeric into 0.
    return std::atoi(port.c_str());
}

// Overwrites the first parameter whose name matches exactly (case-sensitive); otherwise appends a
// new one.
void SipAddress::SetParam(std::string_view name, std::string_view value)
{
    for (auto& [n, v] : params) {
        if (n == name) {
            v = std::string(value);
            return;
        }
    }
    params.emplace_back(std::string(name), std::string(value));
}

std::string SipAddress::UriText() const
{
    std::string out = scheme + ":";
    if (!user.empty()) {
        out += user;
        if (!password.empty()) {
            out += ":" + password;
        }
        out += "@";
    }
    // A host that contains a colon and is not already bracketed is taken as an IPv6 literal: "::1"
    // is written as "[::1]".
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    out += ipv6 ? "[" + host + "]" : host;
    if (!port.empty()) {
        out += ":" + port;
    }
    for (const auto& [name, value] : params) {
        out += ";" + name;
        if (!value.empty()) {
            out += "=" + value;
        }
    }
    // The first header is introduced by "?" and each later one by "&"; "=" is written even when
    // the value is empty.
    for (size_t i = 0; i < headers.size(); ++i) {
        out += (i == 0 ? "?" : "&") + headers[i].first + "=" + headers[i].second;
    }
    return out;
}

std::string SipAddress::ToString() const
{
    if (display_name.empty()) {
        // Parameters of a bare URI would read as header parameters.
        return params.empty() && headers.empty() ? UriText() : "<" + UriText() + ">";
    }
    return "\"" + display_name + "\" <" + UriText() + ">";
}

bool sip_address_weak_equal(const SipAddress& a, const SipAddress& b)
{
    // Compares only the user, the host and the effective port, so "sip:a@h" and "sips:a@h:5060"
    // count as equal; the scheme, password, parameters and display name are ignored.
    return a.user == b.user && a.host == b.host && a.PortOr5060() == b.PortOr5060();
}

std::string sip_address_user(std::string_view text)
{
    // Unparsable text gives an empty string, the same result as an address that has no user.
    auto address = SipAddress::Parse(text);
    return address ? address->user : std::string();
}

}  // namespace orvale

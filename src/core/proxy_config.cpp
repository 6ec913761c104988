// SPDX-License-Identifier: GPL-3.0-or-later
// Account data: server address, identity, dial rules.
#include "core/proxy_config.h"

#include "common/log.h"
#include "core/dial_rules.h"
#include "core/sip_address.h"
#include "signalling/signalling.h"

namespace orvale {

// Operations are only created when needed (registering, publishing), so either may be null here.
ProxyConfig::~ProxyConfig()
{
    if (register_op != nullptr) {
        signalling_op_destroy(register_op);
    }
    if (publish_op != nullptr) {
        signalling_op_destroy(publish_op);
    }
}

int proxy_config_set_server_addr(ProxyConfig& config, std::string_view text)
{
    if (text.empty()) {
        config.server_address.clear();
        return 0;
    }
    std::optional<SipAddress> address;
    // Text with no "sip:" anywhere is tried with the prefix first, so "example.net:5070" parses as
    // a SIP URI; if that fails, the text is parsed as given.
    if (text.find("sip:") == std::string_view::npos) {
        address = SipAddress::Parse("sip:" + std::string(text));
    }
    if (!address) {
        address = SipAddress::Parse(text);
    }
    if (!address) {
        LogWarning("Could not parse %s", std::string(text).c_str());
        return -1;
    }
    // Only scheme, host and port are copied into a fresh address, so texts that differ only in
    // other parts store the same string.
    SipAddress canonical;
    canonical.scheme = address->scheme;
    canonical.host = address->host;
    canonical.port = address->port;
    config.server_address = canonical.UriText();
    return 0;
}

int proxy_config_set_identity(ProxyConfig& config, std::string_view text)
{
    if (text.empty()) {
        return -1;
    }
    auto address = SipAddress::Parse(text);
    if (!address || address->user.empty()) {
        LogMessage("Invalid sip identity: %s", std::string(text).c_str());
        return -1;
    }
    // The identity is stored as given, not re-serialised; only its host is copied into domain.
    config.identity = std::string(text);
    config.domain = address->host;
    return 0;
}

std::string proxy_config_normalize_number(const ProxyConfig& config, std::string_view number,
                                          size_t size)
{
    return normalize_number(number, config.dial_prefix, config.dial_escape_plus, size);
}

}  // namespace orvale

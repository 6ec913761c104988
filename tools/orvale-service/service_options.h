// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line options of orvale-service.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "web_side.h"

namespace orvale::service_tool {

struct ServiceOptions {
    // Where the web scripts and the relays serve (kamailio stays on loopback behind the relays).
    std::string host = "127.0.0.1";
    int http_port = 8080;
    std::vector<Relay> relays;  // default: one on 65061 with priority 1
    int sip_port = 0;           // kamailio's own port; 0: a free one
    int max_expires = 0;        // longest registration kamailio grants; 0: its default (3600 s)
    std::string accounts;       // default: the demo accounts file
    std::string provision;
    std::optional<std::string> advertisement;
    bool help = false;
};

struct ServiceParse {
    ServiceOptions options;
    std::optional<std::string> error;
};
ServiceParse ParseServiceOptions(const std::vector<std::string>& args);

const char* ServiceUsage();

}  // namespace orvale::service_tool

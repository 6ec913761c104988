// SPDX-License-Identifier: GPL-3.0-or-later
// kamailio as the service's registrar and proxy: its configuration is generated into a private
// temporary folder and it runs as a child process until Stop (or the service's death).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "accounts.h"

namespace orvale::service_tool {

// One listening socket of kamailio and the relay in front of it. The socket advertises the
// relay's address in its Via and Record-Route headers, so clients send everything, responses
// included, through their relay.
struct ProxySocket {
    int port = 0;
    int relay_port = 0;
    // Where clients reach the relay: the address kamailio advertises (Record-Route) and takes as
    // its own.
    std::string relay_host = "127.0.0.1";
};

// The configuration text: digest authentication against the accounts, registrar with in-memory
// location, record-routing proxy, OPTIONS to the service answered, requests to any relay taken
// as for this proxy, NAT-style Contact correction. maxExpires > 0 caps the registrations granted.
std::string KamailioConfig(const std::vector<ProxySocket>& sockets, const Accounts& accounts,
                           const std::string& modulePath, int maxExpires = 0);

class KamailioChild {
public:
    KamailioChild() = default;
    ~KamailioChild();
    KamailioChild(const KamailioChild&) = delete;
    KamailioChild& operator=(const KamailioChild&) = delete;

    // Writes the configuration and starts kamailio on the sockets; waits until it listens.
    // Error text when the program is missing, does not start or exits.
    std::optional<std::string> Start(const std::vector<ProxySocket>& sockets,
                                     const Accounts& accounts, int maxExpires = 0);
    // Whether the child is still running.
    bool Running();
    // Ends the child (SIGTERM, then SIGKILL) and removes the temporary folder.
    void Stop();
    std::string LogPath() const { return dir_ + "/kamailio.log"; }

private:
    pid_t pid_ = -1;
    std::string dir_;
};

// A UDP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackUdpPort();

}  // namespace orvale::service_tool

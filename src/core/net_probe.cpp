// SPDX-License-Identifier: GPL-3.0-or-later
// Free ports, local address probe, guessed contact.
#include "core/net_probe.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/log.h"
#include "common/settings.h"
#include "core/sip_address.h"

namespace orvale {
namespace {

// Binds the IPv4 wildcard at the port; success means the port was free at that moment.
bool BindAny(int fd, int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

// The system's own guess: the first non-loopback address of the family on an interface that is up.
std::string InterfaceAddress(bool ipv6)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return {};
    }
    std::string found;
    // found.empty() in the condition stops the walk at the first usable address.
    for (ifaddrs* it = list; it != nullptr && found.empty(); it = it->ifa_next) {
        if (it->ifa_addr == nullptr || (it->ifa_flags & IFF_UP) == 0 ||
            (it->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const int family = it->ifa_addr->sa_family;
        if (family != (ipv6 ? AF_INET6 : AF_INET)) {
            continue;
        }
        char host[NI_MAXHOST];
        // getnameinfo needs the length that matches the family of the address.
        const socklen_t len = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (getnameinfo(it->ifa_addr, len, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) == 0) {
            found = host;
        }
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

int find_free_udp_port(int start)
{
    // Ports below 1 are raised to 1.
    if (start < 1) {
        start = 1;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    int port = start;
    // One socket tries each port in turn until a bind succeeds or kHighestPort is passed.
    while (port <= kHighestPort && !BindAny(fd, port)) {
        ++port;
    }
    // The socket is closed, so the free port is only probed, not held for the caller.
    close(fd);
    if (port > kHighestPort) {
        LogError("No free UDP port from %d up to %d.", start, kHighestPort);
        return -1;
    }
    if (port != start) {
        LogError("UDP port %i seems already in use ! try use next port %d.", port - 1, port);
    }
    return port;
}

std::string probe_local_address(bool ipv6)
{
    // The probe target comes from the settings. AI_NUMERICHOST requires a literal address, so no
    // DNS query is made.
    const std::string target = GetSetting(ipv6 ? Setting::ProbeIpv6 : Setting::ProbeIpv4);
    addrinfo hints{};
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    // Port 5060 only gives connect a full address; no packet is sent.
    const int err = getaddrinfo(target.c_str(), "5060", &hints, &res);
    if (err != 0) {
        LogError("getaddrinfo() error: %s", gai_strerror(err));
        return {};
    }
    if (res == nullptr) {
        LogError("bug: getaddrinfo returned nothing.");
        return {};
    }
    std::string result;
    const int fd = socket(res->ai_family, SOCK_DGRAM, 0);
    if (fd >= 0) {
        int one = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
            LogError("Error in setsockopt: %s", strerror(errno));
        }
        // Connecting a datagram socket makes the kernel pick a route and a local source address;
        // getsockname then reads that address.
        if (connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
            LogError("Error in connect: %s", strerror(errno));
        } else {
            sockaddr_storage local{};
            socklen_t len = sizeof(local);
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
                LogError("Error in getsockname: %s", strerror(errno));
            } else {
                char host[NI_MAXHOST];
                const int nerr = getnameinfo(reinterpret_cast<sockaddr*>(&local), len, host,
                                             sizeof(host), nullptr, 0, NI_NUMERICHOST);
                if (nerr != 0) {
                    LogError("getnameinfo error: %s", gai_strerror(nerr));
                } else if (strcmp(host, "0.0.0.0") != 0 && strcmp(host, "::") != 0) {
                    result = host;
                }
            }
        }
        close(fd);
    }
    freeaddrinfo(res);
    return result;
}

std::string route_local_address(std::string_view host, bool ipv6)
{
    std::string numeric(host);
    // Brackets around an IPv6 literal are removed: "[::1]" becomes "::1".
    if (numeric.size() > 2 && numeric.front() == '[' && numeric.back() == ']') {
        numeric = numeric.substr(1, numeric.size() - 2);
    }
    sockaddr_storage peer{};
    socklen_t len = 0;
    if (!ipv6) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&peer);
        // Only numeric addresses are accepted, and no name is resolved; any other text gives "".
        if (inet_pton(AF_INET, numeric.c_str(), &sin->sin_addr) != 1) {
            return {};
        }
        sin->sin_family = AF_INET;
        sin->sin_port = htons(5060);
        len = sizeof(sockaddr_in);
    } else {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&peer);
        if (inet_pton(AF_INET6, numeric.c_str(), &sin6->sin6_addr) != 1) {
            return {};
        }
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(5060);
        len = sizeof(sockaddr_in6);
    }
    // A connected datagram socket takes the source address of the route; nothing is sent.
    const int fd = socket(peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};
    }
    std::string result;
    sockaddr_storage local{};
    socklen_t local_len = sizeof(local);
    char text[NI_MAXHOST];
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0 &&
        getnameinfo(reinterpret_cast<sockaddr*>(&local), local_len, text, sizeof(text), nullptr, 0,
                    NI_NUMERICHOST) == 0 &&
        strcmp(text, "0.0.0.0") != 0 && strcmp(text, "::") != 0) {
        result = text;
    }
    close(fd);
    return result;
}

std::string get_local_address(bool ipv6, int firewall_policy, std::string_view nat_address)
{
    // With firewall policy 1 and a NAT address set, that address is used without any probing.
    if (firewall_policy == 1 && !nat_address.empty()) {
        return std::string(nat_address);
    }
    // Fallback order: the routed probe, then an interface address, then loopback.
    std::string address = probe_local_address(ipv6);
    if (address.empty()) {
        address = InterfaceAddress(ipv6);
    }
    if (address.empty()) {
        LogError("Could not find default routable ip address !");
        return ipv6 ? "::1" : "127.0.0.1";
    }
    return address;
}

bool is_loopback_text(std::string_view address)
{
    return address == "127.0.0.1" || address == "::1";
}

std::string guess_contact(std::string_view primary_contact, std::string_view local_address,
                          int port, bool& loopback_only)
{
    auto contact = SipAddress::Parse(primary_contact);
    if (!contact) {
        LogMessage("Could not parse identity contact !");
        // When parsing fails, a fixed placeholder address stands in, so host and port can still be
        // set.
        contact = SipAddress::Parse("sip:unknown@unkwownhost");
    }
    // loopback_only is written on both branches, so the caller always gets a fresh value.
    if (is_loopback_text(local_address)) {
        LogWarning("Local loopback network only !");
        loopback_only = true;
    } else {
        loopback_only = false;
    }
    // Only the host and port are replaced; the scheme and user part of the contact are kept.
    contact->host = std::string(local_address);
    contact->SetPort(port);
    return contact->ToString();
}

}  // namespace orvale

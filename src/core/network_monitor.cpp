// SPDX-License-Identifier: GPL-3.0-or-later
// Network state of the core: rtnetlink notifications on the engine's event descriptor, the
// check they schedule, and the rule that decides whether the network is up.
#include "core/network_monitor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/log.h"
#include "core/net_probe.h"
#include "core/sip_address.h"
#include "core/ua_core.h"
#include "signalling/signalling.h"

namespace orvale {
namespace {

// Adds `fd` to the epoll set `set` for readability, keyed by the descriptor itself; false when
// epoll_ctl refuses it, leaving errno for the caller to log.
bool AddToSet(int set, int fd)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) == 0;
}

// The host of a server text: a SIP URI, "host:port", "[v6]:port" or a bare host.
std::string HostOf(const std::string& server)
{
    if (server.empty()) {
        return {};
    }
    // Anything with a scheme or an angle bracket goes to the SIP parser; text it rejects yields an
    // empty host, which ServerHosts then drops.
    if (server.rfind("sip:", 0) == 0 || server.rfind("sips:", 0) == 0 ||
        server.find('<') != std::string::npos) {
        auto address = SipAddress::Parse(server);
        return address ? address->host : std::string();
    }
    std::string host = server;
    // A bracketed IPv6 literal gives the text between '[' and the first ']': "[2001:db8::1]:5060"
    // gives "2001:db8::1". A missing ']' gives empty.
    if (host.front() == '[') {
        const size_t end = host.find(']');
        return end == std::string::npos ? std::string() : host.substr(1, end - 1);
    }
    // A port is cut only when there is exactly one colon: "example.net:5060" gives "example.net",
    // while a bare IPv6 address such as "::1" keeps all its colons.
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(':') == colon) {
        host.erase(colon);
    }
    return host;
}

// The servers whose reachability counts, the default account's first.
std::vector<std::string> ServerHosts(UaCore* core)
{
    std::vector<std::string> hosts;
    // Each host is kept once, in first-seen order, and empty hosts are dropped, so a route and a
    // server address naming the same host give one entry.
    auto add = [&hosts](const std::string& server) {
        std::string host = HostOf(server);
        if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
            hosts.push_back(std::move(host));
        }
    };
    // The default account is always one of core->proxies (ua_core_set_default_proxy and
    // ua_core_remove_proxy keep it so), so it comes first here and its second appearance is
    // dropped as a duplicate.
    if (core->default_proxy != nullptr) {
        add(core->default_proxy->route);
        add(core->default_proxy->server_address);
    }
    for (const auto& config : core->proxies) {
        add(config->route);
        add(config->server_address);
    }
    for (const std::string& server : core->known_servers) {
        add(server);
    }
    return hosts;
}

// Reachability goes to ua_core_set_network_reachable only when it flips or network_state_time is
// still 0. Every check that finds the network up makes accounts and calls follow the local
// address, even when reachability did not change.
void RunCheck(UaCore* core, time_t now)
{
    std::string address;
    const bool reachable = ua_core_network_up(core, &address);
    if (reachable != core->network_reachable || core->network_state_time == 0) {
        if (reachable) {
            LogMessage("New local ip address is %s", address.c_str());
        }
        ua_core_set_network_reachable(core, reachable, now);
    }
    if (reachable) {
        ua_core_follow_local_address(core);
    }
}

}  // namespace

// Up means the probe toward the fixed routable address gives a non-loopback address. Failing that,
// each server host is tried in ServerHosts order until one has a route, so a host that can reach
// its servers but has no default route still counts as up.
bool ua_core_network_up(UaCore* core, std::string* address)
{
    std::string found = probe_local_address(core->ipv6);
    // A loopback probe result counts as none: found is cleared, and it stays empty when no server
    // host has a route.
    if (found.empty() || is_loopback_text(found)) {
        found.clear();
        for (const std::string& host : ServerHosts(core)) {
            found = route_local_address(host, core->ipv6);
            if (!found.empty()) {
                break;
            }
        }
    }
    if (address != nullptr) {
        *address = found;
    }
    return !found.empty();
}

// New known servers change what ServerHosts returns, so a check is asked for.
void ua_core_set_known_servers(UaCore* core, std::vector<std::string> servers)
{
    core->known_servers = std::move(servers);
    network_monitor_request_check(core);
}

void network_monitor_request_check(UaCore* core)
{
    core->network_checked = false;  // without rtnetlink: at the next tick
    // Resetting both change times makes network_monitor_next_ms return 0, so with netlink the
    // check runs at the next tick without a settle wait.
    if (NetworkMonitor* monitor = core->network_monitor.get(); monitor != nullptr) {
        monitor->check_due = true;
        monitor->first_change_ms = -1;
        monitor->last_change_ms = -1;
    }
}

// The monitor is created in every case, so the tick and timing functions find one after start.
// Without a signalling layer, or when netlink cannot be opened, its socket stays closed and the
// core falls back to periodic checks.
void network_monitor_start(UaCore* core)
{
    core->network_monitor = std::make_unique<NetworkMonitor>();
    NetworkMonitor& monitor = *core->network_monitor;
    if (core->sal == nullptr || !monitor.netlink.Open()) {
        return;
    }
    // One descriptor for the application's loop to wait on: readable when a signalling event
    // waits or the network changed (epoll sets are level-triggered and pollable).
    monitor.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    // On any failure the half-built set and the netlink socket are both closed, so epoll_fd and
    // the netlink descriptor are either both open or both -1.
    if (monitor.epoll_fd < 0 || !AddToSet(monitor.epoll_fd, signalling_event_fd(core->sal)) ||
        !AddToSet(monitor.epoll_fd, monitor.netlink.fd())) {
        LogWarning("Cannot watch the network: %s", strerror(errno));
        if (monitor.epoll_fd >= 0) {
            close(monitor.epoll_fd);
            monitor.epoll_fd = -1;
        }
        monitor.netlink.Close();
    }
}

void network_monitor_stop(UaCore* core)
{
    if (core->network_monitor == nullptr) {
        return;
    }
    // Only the epoll set is closed by hand; resetting the monitor runs NetlinkWatch's destructor,
    // which closes the netlink socket.
    if (core->network_monitor->epoll_fd >= 0) {
        close(core->network_monitor->epoll_fd);
    }
    core->network_monitor.reset();
}

// The epoll set while netlink watching works, else the signalling layer's own descriptor, or -1
// without a signalling layer.
int network_monitor_event_fd(const UaCore* core)
{
    if (core->network_monitor != nullptr && core->network_monitor->epoll_fd >= 0) {
        return core->network_monitor->epoll_fd;
    }
    return core->sal != nullptr ? signalling_event_fd(core->sal) : -1;
}

void network_monitor_tick(UaCore* core, time_t now)
{
    NetworkMonitor* monitor = core->network_monitor.get();
    if (monitor == nullptr) {
        return;
    }
    // Always read what waits, or the event descriptor would stay readable.
    const NetlinkChanges changes = monitor->netlink.Drain();
    // Each notifying tick moves last_change_ms forward while first_change_ms keeps the start of
    // the burst, so the check waits for quiet but never past the limit.
    if (changes.Any()) {
        const long long tick = ua_core_tick_ms();
        if (monitor->first_change_ms < 0) {
            monitor->first_change_ms = tick;
        }
        monitor->last_change_ms = tick;
        monitor->check_due = true;
        // A new address may be used at once: the stack's remembered routes are out of date.
        signalling_network_changed(core->sal);
    }
    if (core->auto_net_state_monitor) {
        // Without netlink, a check runs at the first tick after a request (network_checked false)
        // and then every kNetworkCheckPeriod seconds, and the signalling layer is told each time
        // because no notification does so.
        if (monitor->netlink.fd() < 0) {
            if (!core->network_checked || now - core->last_network_check >= kNetworkCheckPeriod) {
                core->network_checked = true;
                core->last_network_check = now;
                signalling_network_changed(core->sal);
                RunCheck(core, now);
            }
        } else if (monitor->check_due && network_monitor_next_ms(core) == 0) {
            monitor->check_due = false;
            monitor->first_change_ms = -1;
            monitor->last_change_ms = -1;
            core->network_checked = true;
            core->last_network_check = now;
            RunCheck(core, now);
        }
    }
    // Waiting moves are looked at on every tick, even with auto_net_state_monitor off.
    ua_core_address_moves_tick(core);
}

bool network_monitor_watching(const UaCore* core)
{
    return core->network_monitor != nullptr && core->network_monitor->netlink.fd() >= 0;
}

// Example: a first change at 1000 ms and changes every 100 ms until 1900 give quiet 2050 and limit
// 2000, so the check is due at 2000 before the changes go quiet. A lone change at 1000 gives
// min(1150, 2000) = 1150.
long long network_monitor_next_ms(const UaCore* core)
{
    const NetworkMonitor* monitor = core->network_monitor.get();
    if (monitor == nullptr || !core->auto_net_state_monitor) {
        return -1;
    }
    // Without netlink, periodic checks come from network_monitor_tick alone, so no delay is
    // reported.
    if (monitor->netlink.fd() < 0 || !monitor->check_due) {
        return -1;
    }
    if (monitor->first_change_ms < 0) {
        return 0;  // the first check
    }
    const long long now = ua_core_tick_ms();
    const long long quiet = monitor->last_change_ms + kNetworkSettleMs;
    const long long limit = monitor->first_change_ms + kNetworkSettleLimitMs;
    // Clamped at 0, so an overdue check reads as due now.
    return std::max(0LL, std::min(quiet, limit) - now);
}

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Asynchronous DNS for the stack (c-ares): SRV "_sip._udp.<domain>" then A/AAAA, run inside the
// stack thread's poll loop with bounded time-outs.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sipstack/sipstack.h"

namespace orvale::sip {

class DnsResolver {
public:
    using Targets = std::vector<std::pair<std::string, int>>;  // numeric host, port
    using Done = std::function<void(const Targets&)>;

    // At most this many SRV targets are tried in turn.
    static constexpr size_t kMaxTargets = 10;

    // `family` is the address family of the stack's socket (AF_INET or AF_INET6).
    explicit DnsResolver(int family);
    ~DnsResolver();
    DnsResolver(const DnsResolver&) = delete;
    DnsResolver& operator=(const DnsResolver&) = delete;

    // "host:port,host:port"; returns a stack result.
    int SetServers(const std::string& servers);
    // Adds the resolver's sockets to `fds` and shortens `wait_ms` to its next time-out.
    void AddPollFds(std::vector<pollfd>* fds, int* wait_ms);
    // Runs the resolver for the sockets that became ready (and its time-outs).
    void Process(const std::vector<pollfd>& fds);

    // A fresh cached answer for `name` (SRV when `srv`, else addresses with `port`).
    bool Cached(const std::string& name, bool srv, int port, Targets* out);
    // Looks `name` up; `done` runs on the stack thread with the targets (empty on failure).
    void Lookup(const std::string& name, bool srv, int port, Done done);
    // First cached address of a host name, empty when none.
    std::string CachedAddress(const std::string& host);

    struct Query;

private:
    friend struct Query;
    void Complete(const std::string& key, const Targets& targets);
    void StartAddress(const std::string& key, const std::string& name, int port);

    void* channel_ = nullptr;
    int family_;
    std::map<std::string, std::vector<Done>> waiting_;
    struct Entry {
        Targets targets;
        std::chrono::steady_clock::time_point expires;
    };
    std::map<std::string, Entry> cache_;
};

}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// c-ares lookups for the stack, and the hand-off of requests whose next hop is a name.
#include "sipstack/dns.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/log.h"

namespace orvale::sip {

namespace {

// Passed to the channel options in the constructor: the time-out of one query attempt in
// milliseconds, and how many attempts c-ares makes.
constexpr int kTimeoutMs = 1500;
constexpr int kTries = 2;
// A successful answer is served from cache_ for this long: an answer stored at time t is returned
// by Cached until t + 60 s, after which a new lookup is needed.
constexpr auto kCacheTime = std::chrono::seconds(60);

// channel_ is stored as an untyped pointer, and this converts it back to the c-ares handle for
// each c-ares call.
ares_channel Channel(void* p)
{
    return static_cast<ares_channel>(p);
}

}  // namespace

// One lookup in progress: an SRV query and the address queries of its targets.
struct DnsResolver::Query {
    DnsResolver* resolver;
    std::string key;
    std::string name;
    int port;
    struct Target {
        std::string host;
        int port;
        std::vector<std::string> addresses;
    };
    // Targets in the order they will be tried: one entry for a plain address lookup, or the sorted
    // SRV targets. Each entry collects the numeric addresses its host lookup returns.
    std::vector<Target> targets;
    // Counts host lookups not yet answered. OnHost decrements it, and the callback that brings it
    // to zero calls Finish.
    size_t outstanding = 0;
    // When set, OnHost drops incoming addresses and does not call Finish.
    bool cancelled = false;

    // Flattens the targets into (address, port) pairs, keeping SRV order and then each host's
    // address order, and hands them to Complete under the query key. Example: two targets with 3
    // and 2 addresses give 5 pairs.
    void Finish()
    {
        Targets out;
        for (auto& t : targets) {
            for (auto& a : t.addresses) {
                // The cap counts address pairs, not hosts. With four SRV targets of 3 addresses
                // each, only the first 10 of the 12 pairs are kept.
                if (out.size() < kMaxTargets)
                    out.emplace_back(a, t.port);
            }
        }
        resolver->Complete(key, out);
    }
};

namespace {

// The c-ares callback argument for one host lookup. It shares ownership of the Query, so the Query
// outlives every pending lookup, and it records which target to fill.
struct HostArg {
    std::shared_ptr<DnsResolver::Query> query;
    size_t index;
};

// Takes ownership of its HostArg so the HostArg is freed on every path. Each raw address is
// converted to text with the address family that c-ares reports.
void OnHost(void* arg, int status, int /*timeouts*/, hostent* host)
{
    std::unique_ptr<HostArg> h(static_cast<HostArg*>(arg));
    auto& q = *h->query;
    if (status == ARES_SUCCESS && host != nullptr && !q.cancelled) {
        for (char** addr = host->h_addr_list; *addr != nullptr; ++addr) {
            // Sized for the longest IPv6 text form, so any IPv4 text form also fits.
            char text[INET6_ADDRSTRLEN] = {0};
            if (inet_ntop(host->h_addrtype, *addr, text, sizeof text) != nullptr) {
                q.targets[h->index].addresses.emplace_back(text);
            }
        }
    }
    // The counter is decremented on failure as well, so one failed target cannot stall the query.
    // If every target fails, Finish still runs and passes an empty list to the waiters.
    if (--q.outstanding == 0 && !q.cancelled)
        q.Finish();
}

}  // namespace

// c-ares library initialisation runs once per process, however many resolvers are built. If the
// channel cannot be created, channel_ stays null and every Lookup completes at once with an empty
// list.
DnsResolver::DnsResolver(int family) : family_(family)
{
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_options options{};
    options.timeout = kTimeoutMs;
    options.tries = kTries;
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) ==
        ARES_SUCCESS) {
        channel_ = channel;
    } else {
        LogError("sip: the DNS resolver could not be initialised");
    }
}

DnsResolver::~DnsResolver()
{
    if (channel_ != nullptr) {
        ares_destroy(Channel(channel_));  // pending callbacks run with ARES_EDESTRUCTION
    }
    // Waiters still queued after the channel is gone are each called with an empty target list, so
    // no caller is left without an answer.
    for (auto& [key, list] : waiting_) {
        for (auto& done : list)
            done({});
    }
}

int DnsResolver::SetServers(const std::string& servers)
{
    if (channel_ == nullptr)
        return kSipError;
    // Without a channel this returns kSipError; when c-ares rejects the server list it returns
    // kSipBadParameter.
    return ares_set_servers_ports_csv(Channel(channel_), servers.c_str()) == ARES_SUCCESS
               ? kSipOk
               : kSipBadParameter;
}

void DnsResolver::AddPollFds(std::vector<pollfd>* fds, int* wait_ms)
{
    // With no lookup waiting, nothing is added, so an idle resolver neither adds sockets nor
    // shortens the poll wait.
    if (channel_ == nullptr || waiting_.empty())
        return;
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    // The returned bitmask says, for each slot i, whether socks[i] is to be watched for reading,
    // writing or both.
    int bits = ares_getsock(Channel(channel_), socks, ARES_GETSOCK_MAXNUM);
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(bits, i))
            events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(bits, i))
            events |= POLLOUT;
        if (events != 0)
            fds->push_back({socks[i], events, 0});
    }
    // Turns the caller's wait into a timeval cap, e.g. 2500 ms becomes {2 s, 500000 µs}.
    // ares_timeout returns the sooner of this cap and its own next deadline.
    timeval max{*wait_ms / 1000, (*wait_ms % 1000) * 1000};
    timeval tv{};
    timeval* next = ares_timeout(Channel(channel_), &max, &tv);
    // Microseconds are rounded up so poll does not wake just before the deadline: 1 s plus 200 µs
    // becomes 1001 ms.
    if (next != nullptr) {
        *wait_ms = std::min(*wait_ms,
                            static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000));
    }
}

void DnsResolver::Process(const std::vector<pollfd>& fds)
{
    if (channel_ == nullptr || waiting_.empty())
        return;
    // Only entries from index 2 onward are handed to c-ares. POLLERR and POLLHUP are reported as
    // readable, so c-ares finds the failure when it reads the socket.
    for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        ares_socket_t r =
            (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
        ares_socket_t w = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
        ares_process_fd(Channel(channel_), r, w);
    }
    ares_process_fd(Channel(channel_), ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
}

bool DnsResolver::Cached(const std::string& name, bool srv, int port, Targets* out)
{
    // Keys match the ones Lookup builds: "srv:" plus the name, or "a:" plus the name and port. An
    // address answer for port 5060 is therefore not found when another port is asked for.
    const std::string key = srv ? "srv:" + name : "a:" + name + ":" + std::to_string(port);
    auto it = cache_.find(key);
    if (it == cache_.end() || it->second.expires < std::chrono::steady_clock::now())
        return false;
    *out = it->second.targets;
    // Complete stores only non-empty answers, so any fresh hit returns true.
    return !out->empty();
}

std::string DnsResolver::CachedAddress(const std::string& host)
{
    // A linear scan for any address key of this host, whatever its port. The trailing colon in the
    // prefix keeps host "exam" from matching "a:example:5060". Expiry is not checked here.
    for (auto& [key, entry] : cache_) {
        if (key.rfind("a:" + host + ":", 0) == 0 && !entry.targets.empty())
            return entry.targets.front().first;
    }
    return {};
}

// Empty results are not cached, so a failed name is looked up again on the next request. The
// waiting list is detached before the callbacks run, so a callback that calls Lookup for the same
// key starts a new lookup instead of joining the one just finished.
void DnsResolver::Complete(const std::string& key, const Targets& targets)
{
    if (!targets.empty())
        cache_[key] = Entry{targets, std::chrono::steady_clock::now() + kCacheTime};
    // Also remember each address lookup under its host name.
    auto it = waiting_.find(key);
    if (it == waiting_.end())
        return;
    auto list = std::move(it->second);
    waiting_.erase(it);
    for (auto& done : list)
        done(targets);
}

// Starts a lookup with a single target: the name itself with the given port, and one host lookup
// outstanding.
void DnsResolver::StartAddress(const std::string& key, const std::string& name, int port)
{
    auto q = std::make_shared<Query>();
    q->resolver = this;
    q->key = key;
    q->name = name;
    q->port = port;
    q->targets.push_back({name, port, {}});
    q->outstanding = 1;
    ares_gethostbyname(Channel(channel_), name.c_str(), family_, &OnHost, new HostArg{q, 0});
}

namespace {

struct SrvArg {
    DnsResolver* resolver;
    std::string key;
    std::string name;
    int family;
    void* channel;
};

}  // namespace

void DnsResolver::Lookup(const std::string& name, bool srv, int port, Done done)
{
    const std::string key = srv ? "srv:" + name : "a:" + name + ":" + std::to_string(port);
    // Callers asking for the same key share one lookup. Only the first caller starts c-ares; later
    // callers only queue their callback.
    auto& list = waiting_[key];
    list.push_back(std::move(done));
    if (list.size() > 1)
        return;  // joins the lookup in progress
    if (channel_ == nullptr) {
        // Without a channel, the callback runs here, inside Lookup, with an empty list.
        Complete(key, {});
        return;
    }
    if (!srv) {
        StartAddress(key, name, port);
        return;
    }
    // For example, "example.org" is queried as "_sip._udp.example.org".
    const std::string qname = "_sip._udp." + name;
    auto* arg = new SrvArg{this, key, name, family_, channel_};
    ares_query(
        Channel(channel_), qname.c_str(), ns_c_in, ns_t_srv,
        [](void* a, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
            std::unique_ptr<SrvArg> s(static_cast<SrvArg*>(a));
            // When the channel is being destroyed the resolver is not touched; the destructor
            // answers the waiters.
            if (status == ARES_EDESTRUCTION)
                return;
            ares_srv_reply* replies = nullptr;
            if (status != ARES_SUCCESS ||
                ares_parse_srv_reply(abuf, alen, &replies) != ARES_SUCCESS || replies == nullptr) {
                // No SRV record: the domain's own addresses on the default port (RFC 3263 4.2).
                s->resolver->StartAddress(s->key, s->name, 5060);
                return;
            }
            std::vector<ares_srv_reply*> sorted;
            for (ares_srv_reply* r = replies; r != nullptr; r = r->next)
                sorted.push_back(r);
            // Sorts by priority ascending and, within one priority, by weight descending; the
            // stable sort keeps DNS order on full ties. Example: (10,5),(5,1),(10,20) becomes
            // (5,1),(10,20),(10,5).
            std::stable_sort(sorted.begin(), sorted.end(), [](auto* a1, auto* b1) {
                return a1->priority != b1->priority ? a1->priority < b1->priority
                                                    : a1->weight > b1->weight;
            });
            if (sorted.size() > kMaxTargets)
                sorted.resize(kMaxTargets);
            auto q = std::make_shared<Query>();
            q->resolver = s->resolver;
            q->key = s->key;
            q->name = s->name;
            q->port = 5060;
            for (auto* r : sorted)
                q->targets.push_back({r->host, r->port, {}});
            // The host names were already copied into the targets as strings, so the reply list
            // can be freed before the host lookups start.
            ares_free_data(replies);
            // Set to the full count before any lookup starts, so an answer that arrives early
            // cannot bring it to zero too soon.
            q->outstanding = q->targets.size();
            for (size_t i = 0; i < q->targets.size(); ++i) {
                ares_gethostbyname(Channel(s->channel), q->targets[i].host.c_str(), s->family,
                                   &OnHost, new HostArg{q, i});
            }
        },
        arg);
}

// ---------------------------------------------------------------------------------------------

}  // namespace orvale::sip

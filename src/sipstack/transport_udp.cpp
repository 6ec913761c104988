// SPDX-License-Identifier: GPL-3.0-or-later
// The UDP datagram transport: socket, receive path, send path, scrambling and keep-alives.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "scramble/scramble.h"
#include "sipstack/dns.h"
#include "sipstack/stack_internal.h"

namespace orvale::sip {
namespace {

// Outgoing messages are copied into a zeroed buffer of this size; longer ones get a larger
// buffer so they are sent whole.
constexpr size_t kSendBuffer = 2048;
// The keep-alive datagram: "Ping." and a zero byte, never scrambled.
constexpr char kKeepAlive[6] = {'P', 'i', 'n', 'g', '.', '\0'};

bool IsWildcard(const std::string& address)
{
    return address.empty() || address == "0.0.0.0" || address == "::" || address == "::0";
}

// host must be a literal address; names always fail. An IPv4 literal is accepted only for an IPv4
// socket and an IPv6 literal only for an IPv6 socket. The port is truncated to 16 bits.
bool ToSockaddr(const std::string& host, int port, int family, sockaddr_storage* out,
                socklen_t* len)
{
    // The whole storage is zeroed, so sin_zero and any unused bytes are zero in the address handed
    // to sendto or connect.
    std::memset(out, 0, sizeof *out);
    in_addr a4{};
    in6_addr a6{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        if (family == AF_INET6) {
            // An IPv6-only socket cannot reach IPv4 peers.
            return false;
        }
        auto* sin = reinterpret_cast<sockaddr_in*>(out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(static_cast<uint16_t>(port));
        sin->sin_addr = a4;
        *len = sizeof(sockaddr_in);
        return true;
    }
    std::string h = host;
    // Brackets as written around an IPv6 host in a URI, such as "[::1]", are stripped before
    // parsing.
    if (h.size() > 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    if (inet_pton(AF_INET6, h.c_str(), &a6) == 1 && family == AF_INET6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(static_cast<uint16_t>(port));
        sin6->sin6_addr = a6;
        *len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace

int SipStack::Impl::OpenSocket(std::string_view address, int listen_port)
{
    std::string addr(address);
    if (addr.empty())
        addr = "0.0.0.0";
    // The family follows the address: any ':' selects IPv6, so "::" binds every IPv6 address and
    // an empty address binds every IPv4 one. A host name parses as neither and gives
    // kSipBadParameter.
    family = addr.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    // The socket is non-blocking, so recvfrom in ReadSocket returns at once when nothing is
    // queued.
    int fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kSipNoNetwork;
    // No SO_REUSEADDR: on UDP it would let a second client bind the same port and silently take
    // its datagrams; a busy port must fail so that the caller moves on to the next one.
    int one = 1;
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET6) {
        // The IPv6 socket is IPv6-only, which is why ToSockaddr refuses IPv4 destinations for it.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(static_cast<uint16_t>(listen_port));
        if (inet_pton(AF_INET6, addr.c_str(), &sin6->sin6_addr) != 1) {
            close(fd);
            return kSipBadParameter;
        }
        len = sizeof(sockaddr_in6);
    } else {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(static_cast<uint16_t>(listen_port));
        if (inet_pton(AF_INET, addr.c_str(), &sin->sin_addr) != 1) {
            close(fd);
            return kSipBadParameter;
        }
        len = sizeof(sockaddr_in);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        LogError("sip: cannot bind UDP %s:%d: %s", addr.c_str(), listen_port, std::strerror(errno));
        close(fd);
        return kSipNoNetwork;
    }
    // Port 0 lets the system choose: read the chosen port back.
    sockaddr_storage bound{};
    socklen_t bound_len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len);
    port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // sock, port and bound_address change only after a successful bind, while family has already
    // been set above even on the failure paths.
    sock = fd;
    bound_address = addr;
    LogMessage("sip: listening on UDP %s:%d", addr.c_str(), port);
    return kSipOk;
}

void SipStack::Impl::CloseSocket()
{
    // The cached routes are dropped, so LocalAddressFor looks them up afresh. Both wake pipe ends
    // are closed too, and sock -1 with port 0 marks the stack as having no socket.
    local_address_cache.clear();
    if (sock >= 0)
        close(sock);
    sock = -1;
    port = 0;
    for (int& fd : wake_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void SipStack::Impl::ReadSocket()
{
    // A whole datagram of any size UDP allows, plus a terminating NUL; allocated once.
    std::vector<char>& buffer = receive_buffer;
    // One byte more than the largest datagram is kept, so HandleDatagram can write its NUL at
    // data[length] even after a full-size read.
    if (buffer.size() < static_cast<size_t>(kMaxDatagram) + 1)
        buffer.resize(kMaxDatagram + 1);
    // At most 64 datagrams are handled per call. Any others stay queued in the socket for the next
    // call.
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        // recvfrom reads at most kMaxDatagram bytes. A result below 1 ends the pass: an error,
        // EAGAIN on the drained non-blocking socket, or an empty datagram.
        ssize_t n = recvfrom(sock, buffer.data(), kMaxDatagram, 0,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 1)
            return;
        char host[INET6_ADDRSTRLEN] = {0};
        int from_port = 0;
        if (from.ss_family == AF_INET6) {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(&from);
            if (inet_ntop(AF_INET6, &sin6->sin6_addr, host, sizeof host) == nullptr)
                std::strcpy(host, "127.0.0.1");
            from_port = ntohs(sin6->sin6_port);
        } else {
            auto* sin = reinterpret_cast<sockaddr_in*>(&from);
            if (inet_ntop(AF_INET, &sin->sin_addr, host, sizeof host) == nullptr)
                std::strcpy(host, "127.0.0.1");
            from_port = ntohs(sin->sin_port);
        }
        HandleDatagram(buffer.data(), static_cast<size_t>(n), host, from_port);
    }
}

void SipStack::Impl::HandleDatagram(char* data, size_t length, const std::string& host,
                                    int from_port)
{
    // Descrambling runs in place before any check, so the length test and the parser see the plain
    // text.
    if (SipScramblingActive()) {
        ScrambleBuffer(data, static_cast<int>(length));
    }
    // Short datagrams (keep-alive answers) are dropped after the transform.
    if (length <= 5)
        return;
    // This uses the spare byte that ReadSocket reserves past the data.
    data[length] = '\0';
    OsipEventPtr evt(osip_parse(data, length));
    if (evt == nullptr) {
        LogDebug("sip: dropped %zu bytes from %s:%d that do not parse", length, host.c_str(),
                 from_port);
        return;
    }
    // A message whose body is shorter than its headers announce, per DeclaredBodyFits, is dropped
    // rather than handled truncated.
    if (evt->sip == nullptr || !DeclaredBodyFits(evt->sip, std::string_view(data, length))) {
        LogDebug("sip: dropped %zu bytes from %s:%d whose body is shorter than announced", length,
                 host.c_str(), from_port);
        return;
    }
    // The parsed event passes to HandleIncoming along with the sender's host and port.
    HandleIncoming(std::move(evt), host, from_port);
}

// Returns 0 only when the whole datagram was accepted, and -1 without a socket or on a short or
// failed send.
int SipStack::Impl::SendRaw(const char* data, size_t length, const sockaddr* addr,
                            socklen_t addr_len)
{
    if (sock < 0)
        return -1;
    ssize_t n = sendto(sock, data, length, 0, addr, addr_len);
    return n == static_cast<ssize_t>(length) ? 0 : -1;
}

int SipStack::Impl::SendMessage(osip_transaction_t* tr, osip_message_t* message,
                                const std::string& host, int dest_port)
{
    // A port of 0 or below means 5060.
    if (dest_port <= 0)
        dest_port = 5060;
    sockaddr_storage addr{};
    socklen_t addr_len = 0;
    std::string numeric = host;
    // A name becomes an address only through dns->CachedAddress. An empty result fails the send
    // with -1.
    if (!IsNumericHost(numeric) && dns) {
        numeric = dns->CachedAddress(host);
    }
    if (numeric.empty() || !ToSockaddr(numeric, dest_port, family, &addr, &addr_len)) {
        LogWarning("sip: no address for %s:%d", host.c_str(), dest_port);
        return -1;
    }
    char* printed = nullptr;
    size_t length = 0;
    if (osip_message_to_str(message, &printed, &length) != 0 || printed == nullptr)
        return -1;
    OsipString text(printed);
    // Scrambling works on this copy, leaving the osip text unchanged. Only length bytes are sent,
    // so a 700-byte message is copied into a 2048-byte zeroed buffer and 700 bytes leave.
    std::vector<char> buffer(std::max(kSendBuffer, length), 0);
    std::memcpy(buffer.data(), text.get(), length);
    if (SipScramblingActive()) {
        ScrambleBuffer(buffer.data(), static_cast<int>(length));
    }
    if (sock < 0)
        return -1;
    ssize_t n =
        sendto(sock, buffer.data(), length, 0, reinterpret_cast<sockaddr*>(&addr), addr_len);
    TxContext* ctx = ContextOf(tr);
    if (n == static_cast<ssize_t>(length)) {
        if (ctx != nullptr)
            ctx->sent = true;
        // With keep-alives on, a REGISTER sent for a registration records its destination, which
        // KeepAlivePass then pings.
        if (keepalive_period_ms > 0 && MSG_IS_REQUEST(message) && MSG_IS_REGISTER(message) &&
            ctx != nullptr && ctx->owner == TxOwner::kRegistration) {
            if (Registration* reg = FindRegistration(ctx->rid)) {
                reg->SentTo(reinterpret_cast<const sockaddr*>(&addr), addr_len);
            }
        }
        return 0;
    }
    const int err = errno;
    // A refused connection fails at once, without moving to another target.
    if (err == ECONNREFUSED) {
        return -1;
    }
    // Other errors with SRV targets left make the next target the transaction's destination and
    // return 0. The failed datagram is not resent now, but later retransmissions go there. For
    // example, targets [b:5060, c:5070] set b:5060 and leave [c:5070].
    if (ctx != nullptr && !ctx->next_targets.empty() && tr != nullptr) {
        // Try the next DNS SRV target: retransmissions of this transaction go there.
        auto [next_host, next_port] = ctx->next_targets.front();
        ctx->next_targets.erase(ctx->next_targets.begin());
        if (tr->ctx_type == ICT && tr->ict_context != nullptr) {
            osip_ict_set_destination(tr->ict_context, osip_strdup(next_host.c_str()), next_port);
        } else if (tr->ctx_type == NICT && tr->nict_context != nullptr) {
            osip_nict_set_destination(tr->nict_context, osip_strdup(next_host.c_str()), next_port);
        }
        return 0;
    }
    LogWarning("sip: cannot send to %s:%d: %s", numeric.c_str(), dest_port, std::strerror(err));
    return -1;
}

void SipStack::Impl::KeepAlivePass(Clock::time_point now)
{
    if (keepalive_period_ms <= 0)
        return;
    const auto period = std::chrono::milliseconds(keepalive_period_ms);
    // The first pass, and the first after keepalive_restart, only arm the timer one period ahead
    // without sending.
    if (!keepalive_timer_set || keepalive_restart) {
        keepalive_next = now + period;
        keepalive_timer_set = true;
        keepalive_restart = false;
    }
    if (now < keepalive_next)
        return;
    // The timer is re-armed from now, not from the missed deadline. For example, with a 30000 ms
    // period armed at 0 s, a pass at 31 s sends and sets the next deadline to 61 s.
    keepalive_next = now + period;
    for (auto& [rid, reg] : registrations) {
        // A length of 0 means no REGISTER destination has been recorded for that registration, so
        // nothing is sent to it.
        if (reg->keepalive_len() == 0)
            continue;
        // Send failures are ignored.
        SendRaw(kKeepAlive, sizeof kKeepAlive, reg->keepalive_addr(), reg->keepalive_len());
    }
}

// Order of choice: the configured local_address, then the bound address when it is not a wildcard,
// then the source address of the route to the destination. Route results are cached per target for
// one second.
std::string SipStack::Impl::LocalAddressFor(const std::string& destination)
{
    if (!local_address.empty())
        return local_address;
    if (!IsWildcard(bound_address))
        return bound_address;
    std::string target = destination;
    if (!IsNumericHost(target) && dns)
        target = dns->CachedAddress(destination);
    // When no address is known for the destination, a fixed address of the socket's family stands
    // in, so a route lookup still takes place.
    if (target.empty())
        target = family == AF_INET6 ? "2001:4860:4860::8888" : "198.18.0.1";
    const Clock::time_point now = Clock::now();
    auto cached = local_address_cache.find(target);
    if (cached != local_address_cache.end() && now < cached->second.expires)
        return cached->second.address;
    // Once the cache holds more than 64 entries, it is emptied whole rather than trimmed.
    if (local_address_cache.size() > 64)
        local_address_cache.clear();
    const std::string found = RouteLocalAddress(target);
    local_address_cache[target] = {found, now + std::chrono::seconds(1)};
    return found;
}

// Connecting a UDP socket sends nothing. It only makes the system choose a route and source
// address, which getsockname reads back. Loopback text of the family is the result when the target
// is not an address of that family or when socket, connect or getsockname fails.
std::string SipStack::Impl::RouteLocalAddress(const std::string& target)
{
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!ToSockaddr(target, 5060, family, &addr, &len))
        return family == AF_INET6 ? "::1" : "127.0.0.1";
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::string out = family == AF_INET6 ? "::1" : "127.0.0.1";
    if (fd >= 0) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
            sockaddr_storage local{};
            socklen_t local_len = sizeof local;
            char text[INET6_ADDRSTRLEN] = {0};
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0) {
                const void* src = local.ss_family == AF_INET6
                                      ? static_cast<const void*>(
                                            &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr)
                                      : static_cast<const void*>(
                                            &reinterpret_cast<sockaddr_in*>(&local)->sin_addr);
                if (inet_ntop(local.ss_family, src, text, sizeof text) != nullptr)
                    out = text;
            }
        }
        close(fd);
    }
    return out;
}

namespace {

// targets must not be empty. The first becomes the destination of a client INVITE or non-INVITE
// transaction, and the rest are kept in the context for SendMessage to fall back on.
void ApplyTargets(osip_transaction_t* tr, const DnsResolver::Targets& targets)
{
    TxContext* ctx = ContextOf(tr);
    auto [host, port] = targets.front();
    if (tr->ctx_type == ICT && tr->ict_context != nullptr) {
        osip_ict_set_destination(tr->ict_context, osip_strdup(host.c_str()), port);
    } else if (tr->ctx_type == NICT && tr->nict_context != nullptr) {
        osip_nict_set_destination(tr->nict_context, osip_strdup(host.c_str()), port);
    }
    if (ctx != nullptr)
        ctx->next_targets.assign(targets.begin() + 1, targets.end());
}

}  // namespace

// Returns true when the event was queued on the transaction now, and false when it waits for a DNS
// answer.
bool SipStack::Impl::ResolveAndSend(osip_transaction_t* tr, OsipEventPtr evt)
{
    osip_message_t* request = evt->sip;
    const HostPort hop = NextHop(request);
    const std::string& host = hop.host;
    const int next_port = hop.port;
    // With an explicit port only addresses are looked up (RFC 3263 4.2).
    osip_uri_t* uri = NextHopUri(request);
    // An explicit port turns off SRV lookup through the second argument of Cached and Lookup. So
    // "sip:example.net" may use SRV, while "sip:example.net:5080" looks up addresses only.
    const bool port_given = uri != nullptr && uri->port != nullptr;
    // An empty or numeric host, or no resolver, queues the event at once, and the transport uses
    // the host as it stands.
    if (host.empty() || IsNumericHost(host) || dns == nullptr) {
        osip_transaction_add_event(tr, evt.release());
        return true;
    }
    DnsResolver::Targets targets;
    if (dns->Cached(host, !port_given, next_port, &targets)) {
        ApplyTargets(tr, targets);
        osip_transaction_add_event(tr, evt.release());
        return true;
    }
    // The callback keeps the transaction id rather than the pointer and looks it up again, so a
    // transaction ended before the answer makes it return without doing anything.
    const int tid = tr->transactionid;
    // Held until the answer; freed with the callback when the transaction is gone by then.
    auto pending = std::make_shared<OsipEventPtr>(std::move(evt));
    dns->Lookup(host, !port_given, next_port,
                [this, tid, pending, host](const DnsResolver::Targets& found) {
                    osip_transaction_t* t = FindTransaction(tid);
                    if (t == nullptr || *pending == nullptr)
                        return;
                    if (found.empty()) {
                        LogWarning("sip: no address found for %s", host.c_str());
                    } else {
                        ApplyTargets(t, found);
                    }
                    // Without an address the send fails and the transaction reports the failure.
                    osip_transaction_add_event(t, pending->release());
                    // Wake lets the stack thread handle the event just queued from the callback.
                    Wake();
                });
    // The stack thread must poll the resolver's socket from now on.
    Wake();
    return false;
}

}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// Server probe over a connected UDP socket.
#include "service/server_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/settings.h"
#include "scramble/rc4.h"

namespace orvale {
namespace {

// Measures how long a server takes to answer one UDP datagram. ProbeServer fills kTemplate through
// BuildProbeRequest with new random tag and Call-ID numbers. It scrambles the text in place with
// Rc4Transform under the ServiceKey setting and resolves the host to an IPv4 address. It then
// binds, connects and sends on a non-blocking descriptor owned by Socket, polls for any reply up
// to kProbePolls times, and returns the milliseconds measured with TickMs, or kNoDelay on every
// failure path. The template takes thirteen arguments in the order user, host, port, host, port,
// user, host, port, tag, user, host, port, callId.
constexpr const char* kTemplate =
    "OPTIONS sip:%s@%s:%d SIP/2.0\n"
    "Via: SIP/2.0/UDP %s:%d;rport;branch=z9hG4bK2448521547\n"
    "From: <sip:%s@%s:%d>;tag=199683%d\n"
    "To: <sip:%s@%s:%d>\n"
    "Call-ID: 279181%d\n"
    "CSeq: 20 OPTIONS\n"
    "Accept: application/sdp\n"
    "Max-Forwards: 70\n"
    "User-Agent: Lumapod/4.0\n"
    "Expires: 120\n"
    "Content-Length: 0";

// 1024 plus a random value masked with 0xdff: tag and Call-ID numbers of 1024..4607.
int RandomNumber()
{
    // thread_local gives each probing thread its own engine, seeded once from random_device on
    // first use, so concurrent probes share no generator state and need no lock.
    thread_local std::mt19937 engine{std::random_device{}()};
    return 1024 + static_cast<int>(engine() & 0xdff);
}

long long TickMs()
{
    // steady_clock does not jump when the wall clock is changed, so the difference of two readings
    // is a real elapsed time; only differences of these values are used.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Owns one IPv4 datagram descriptor and closes it on destruction when socket() succeeded; copying
// is deleted so two objects never close the same descriptor.
class Socket {
public:
    // fd_ is -1 when socket() fails, so callers check fd() before using it.
    Socket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~Socket()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Prints the reason for the errno value `error` and returns kNoDelay, so a failure path can return
// its result directly.
int ConnectFailed(int error)
{
    // Probes run on several threads at once: the reentrant form of strerror.
    char text[256];
    std::fprintf(stderr, "connect failed: %s\n", strerror_r(error, text, sizeof text));
    return kNoDelay;
}

}  // namespace

// The text is formatted into a fixed 1024-byte buffer; snprintf cuts longer output and always
// terminates it, and the returned string is built from that terminated buffer.
std::string BuildProbeRequest(const std::string& user, const std::string& host, int port, int tag,
                              int callId)
{
    char text[1024];
    const char* u = user.c_str();
    const char* h = host.c_str();
    std::snprintf(text, sizeof text, kTemplate, u, h, port, h, port, u, h, port, tag, u, h, port,
                  callId);
    return text;
}

int ProbeServer(const std::string& user, const std::string& host, int port, int localPort)
{
    // A local flag that stays false, so the cancellable overload runs its full poll loop.
    const std::atomic<bool> never{false};
    return ProbeServer(user, host, port, localPort, never);
}

int ProbeServer(const std::string& user, const std::string& host, int port, int localPort,
                const std::atomic<bool>& cancel)
{
    // The number is appended after the fixed digits of the template: callId 1500 gives "Call-ID:
    // 2791811500".
    const int callId = RandomNumber();
    const int tag = RandomNumber();
    std::string request = BuildProbeRequest(user, host, port, tag, callId);
    // The request is scrambled in place and keeps its length, so send uses request.size()
    // afterwards.
    const std::string key = GetSetting(Setting::ServiceKey);
    Rc4Transform(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                 reinterpret_cast<uint8_t*>(request.data()), request.size());
    // A port of 0 or below ends the probe before any name lookup or socket is made.
    if (port <= 0) {
        return kNoDelay;
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // With AF_INET in the hints the first result's ai_addr is a sockaddr_in, which is why copying
    // sizeof server bytes below fits; later results are ignored.
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return kNoDelay;
    }
    sockaddr_in server{};
    std::memcpy(&server, found->ai_addr, sizeof server);
    // The address has been copied out, so the list is freed here, before any of the early returns
    // below.
    freeaddrinfo(found);

    Socket sock;
    if (sock.fd() < 0) {
        return ConnectFailed(errno);
    }
    const int on = 1;
    setsockopt(sock.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Non-blocking, so recv in the loop returns EAGAIN at once instead of waiting, and the short
    // poll does the waiting.
    fcntl(sock.fd(), F_SETFL, fcntl(sock.fd(), F_GETFL) | O_NONBLOCK);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 asks the system for a free port: localPort 70000 or -5 both bind port 0.
    local.sin_port =
        htons(localPort > 0 && localPort <= 65535 ? static_cast<uint16_t>(localPort) : 0);
    // A local port that cannot be had leaves the socket unbound, and the connect below reports it.
    const int bindError =
        bind(sock.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 ? 0 : errno;
    // The clock starts after bind, so the time of connect and send is part of the measured delay.
    const long long start = TickMs();
    if (bindError != 0) {
        return ConnectFailed(bindError);
    }
    // Connecting fixes the peer, so send needs no address, recv takes only that server's
    // datagrams, and an ICMP refusal shows up as an error from recv.
    if (connect(sock.fd(), reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        return ConnectFailed(errno);
    }
    // EAGAIN means the datagram could not be queued right now; the probe still goes on to wait for
    // an answer.
    if (send(sock.fd(), request.data(), request.size(), 0) < 0 && errno != EAGAIN) {
        return kNoDelay;
    }
    char answer[1024];
    // Each round tries recv first and then polls for up to 1 ms, so a silent server costs about
    // kProbePolls milliseconds (roughly two seconds) unless cancel turns true first.
    for (int poll_count = 0; poll_count < kProbePolls && !cancel.load(); ++poll_count) {
        const ssize_t n = recv(sock.fd(), answer, sizeof answer, 0);
        // Any datagram of one byte or more counts as the answer; its content is never looked at.
        if (n >= 1) {
            return static_cast<int>(TickMs() - start);
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // ECONNREFUSED from an ICMP port-unreachable, or another failure.
            return kNoDelay;
        }
        // Waits up to 1 ms for the next attempt; an arriving answer ends the wait early.
        pollfd p{sock.fd(), POLLIN, 0};
        poll(&p, 1, 1);
    }
    // Reached after kProbePolls silent rounds, or as soon as cancel is seen true at the top of a
    // round.
    return kNoDelay;
}

}  // namespace orvale

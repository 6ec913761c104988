// SPDX-License-Identifier: GPL-3.0-or-later
// Scrambling relay.
#include "relay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "scramble/rc4.h"

namespace orvale::service_tool {
namespace {

// A client mapping without traffic for this long is dropped (clients send a keep-alive every
// 10 s while registered).
constexpr auto kIdleLimit = std::chrono::minutes(5);
// Any IPv4 UDP payload is at most 65507 bytes, so a buffer of this size takes a whole datagram and
// recvfrom never cuts one short.
constexpr size_t kMaxDatagram = 65536;

bool IsKeepAlive(const std::string& datagram)
{
    // The length constructor keeps the trailing zero byte, so only the exact six bytes match; a
    // bare five-byte "Ping." is relayed like any other datagram.
    return datagram == std::string("Ping.\0", 6);
}

// The client's server probe ends its last header without a line feed and has no blank line; the
// service's servers answer it all the same. kamailio wants the end of the header block, so a
// message without one gets it.
void CloseHeaders(std::string& message)
{
    // Both line-ending styles count as an existing end of headers. For example, "OPTIONS sip:x
    // SIP/2.0\r\nVia: y" has neither, so it gets "\n\n" appended.
    if (message.find("\n\n") == std::string::npos &&
        message.find("\r\n\r\n") == std::string::npos) {
        message += "\n\n";
    }
}

int BindUdp(const sockaddr_in& address)
{
    // Non-blocking, so a recvfrom after a spurious poll wakeup fails at once instead of stalling
    // the relay thread. Close-on-exec keeps these descriptors out of programs started with exec.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, and Create builds its error text from errno after this
        // returns -1.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<std::string> ScramblingRelay::Create(const std::string& host, int port,
                                                   const std::string& key,
                                                   std::unique_ptr<ScramblingRelay>& out)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton returns 1 only for a dotted IPv4 literal, so host names are refused here.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return "relay address " + host + " is not an IPv4 address";
    }
    const int fd = BindUdp(address);
    if (fd < 0) {
        return "relay port " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    }
    socklen_t length = sizeof address;
    // Reads back the port the kernel chose when port was 0. That port is what port() reports and
    // what main puts in the server list.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The constructor is private, so make_unique cannot reach it.
    out.reset(new ScramblingRelay(fd, ntohs(address.sin_port), key));
    return std::nullopt;
}

ScramblingRelay::ScramblingRelay(int fd, int port, std::string key)
    : fd_(fd), port_(port), key_(std::move(key))
{
}

ScramblingRelay::~ScramblingRelay()
{
    // Stop joins the thread before any socket is closed, so Run never polls a closed descriptor.
    Stop();
    for (auto& [id, client] : clients_) {
        close(client.fd);
    }
    close(fd_);
}

void ScramblingRelay::Start(int proxyPort)
{
    // The proxy address is written before the thread starts. Starting the thread orders these
    // writes before Run reads proxy_ without a lock.
    proxy_.sin_family = AF_INET;
    proxy_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    proxy_.sin_port = htons(static_cast<uint16_t>(proxyPort));
    thread_ = std::thread([this] { Run(); });
}

void ScramblingRelay::Stop()
{
    // Run checks stop_ once per loop, and poll waits up to 100 ms, so join can block that long.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

ScramblingRelay::Client* ScramblingRelay::ClientFor(const sockaddr_in& from)
{
    // The address and port stay in network byte order; they only serve as a lookup key.
    const auto id = std::make_pair(from.sin_addr.s_addr, from.sin_port);
    auto it = clients_.find(id);
    if (it == clients_.end()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Client client;
        // Each client gets its own loopback socket on a free port. The proxy then sees each client
        // as a separate source, and its replies to that port map back to exactly one client.
        client.fd = BindUdp(local);
        if (client.fd < 0) {
            return nullptr;
        }
        client.address = from;
        it = clients_.emplace(id, client).first;
    }
    // The time is refreshed before FromClient checks for a keep-alive, so keep-alives alone keep a
    // mapping from going idle.
    it->second.last = std::chrono::steady_clock::now();
    return &it->second;
}

void ScramblingRelay::FromClient(const sockaddr_in& from, std::string datagram)
{
    Client* client = ClientFor(from);
    if (client == nullptr || IsKeepAlive(datagram)) {
        return;
    }
    // The same call with the same key is used in FromProxy, so one transform serves both
    // directions.
    Rc4Transform(reinterpret_cast<const uint8_t*>(key_.data()), key_.size(),
                 reinterpret_cast<uint8_t*>(datagram.data()), datagram.size());
    // This runs after unscrambling, because the header-end search needs the plain text.
    CloseHeaders(datagram);
    // Sending from the client's own socket makes the proxy answer that socket. A failed send is
    // ignored, as for any lost UDP datagram.
    sendto(client->fd, datagram.data(), datagram.size(), 0,
           reinterpret_cast<const sockaddr*>(&proxy_), sizeof proxy_);
}

void ScramblingRelay::FromProxy(Client& client, std::string datagram)
{
    // Traffic from the proxy also counts as activity for the mapping.
    client.last = std::chrono::steady_clock::now();
    Rc4Transform(reinterpret_cast<const uint8_t*>(key_.data()), key_.size(),
                 reinterpret_cast<uint8_t*>(datagram.data()), datagram.size());
    // Replies leave from the public socket, so the client hears back from the port it sent to.
    sendto(fd_, datagram.data(), datagram.size(), 0,
           reinterpret_cast<const sockaddr*>(&client.address), sizeof client.address);
}

void ScramblingRelay::DropIdleClients()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = clients_.begin(); it != clients_.end();) {
        // A client last heard 5 min 1 s ago is dropped and its socket closed. Its next datagram
        // creates a fresh mapping on a new local port.
        if (now - it->second.last > kIdleLimit) {
            close(it->second.fd);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void ScramblingRelay::Run()
{
    std::vector<char> buffer(kMaxDatagram);
    std::vector<pollfd> fds;
    std::vector<Client*> owners;
    auto lastSweep = std::chrono::steady_clock::now();
    while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        // Sweeps at most every 10 s, not on every pass of the loop.
        if (now - lastSweep > std::chrono::seconds(10)) {
            lastSweep = now;
            DropIdleClients();
        }
        // The poll set is rebuilt on every pass because clients come and go. Index 0 is the public
        // socket, and its owner is null.
        fds.assign(1, pollfd{fd_, POLLIN, 0});
        owners.assign(1, nullptr);
        for (auto& [id, client] : clients_) {
            fds.push_back(pollfd{client.fd, POLLIN, 0});
            owners.push_back(&client);
        }
        // On timeout or error (for example EINTR) the loop just goes round again and rechecks
        // stop_.
        if (poll(fds.data(), fds.size(), 100) <= 0) {
            continue;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) {
                continue;
            }
            std::string datagram(buffer.data(), static_cast<size_t>(n));
            // Only datagrams from the proxy's exact address and port count as proxy traffic.
            const bool fromProxy =
                from.sin_addr.s_addr == proxy_.sin_addr.s_addr && from.sin_port == proxy_.sin_port;
            // Pointers in owners stay valid even when FromClient inserts a client, since std::map
            // insertion moves no existing element. Idle clients are dropped only before the vector
            // is rebuilt.
            if (owners[i] == nullptr) {
                // The proxy never speaks to the public side: that would loop.
                if (!fromProxy) {
                    FromClient(from, std::move(datagram));
                }
            } else if (fromProxy) {
                // Only the proxy may send through a client's mapping.
                FromProxy(*owners[i], std::move(datagram));
            }
        }
    }
}

}  // namespace orvale::service_tool

// SPDX-License-Identifier: GPL-3.0-or-later
// A scrambling UDP relay in front of the SIP proxy: what a client sends is unscrambled with the
// service key and forwarded to the proxy from a socket of the relay's own for that client; what
// the proxy sends to that socket is scrambled and sent back to the client, like a NAT. Keep-alive
// datagrams ("Ping." and a zero byte) are taken and dropped.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvale::service_tool {

class ScramblingRelay {
public:
    // Binds host:port (0: a free port). The key is the service key. Error text on failure.
    static std::optional<std::string> Create(const std::string& host, int port,
                                             const std::string& key,
                                             std::unique_ptr<ScramblingRelay>& out);
    ~ScramblingRelay();
    ScramblingRelay(const ScramblingRelay&) = delete;
    ScramblingRelay& operator=(const ScramblingRelay&) = delete;

    int port() const { return port_; }
    // Starts forwarding to the proxy at 127.0.0.1:proxyPort on a thread of its own.
    void Start(int proxyPort);
    void Stop();

private:
    struct Client {
        int fd = -1;  // socket towards the proxy
        sockaddr_in address{};
        std::chrono::steady_clock::time_point last;
    };

    ScramblingRelay(int fd, int port, std::string key);
    void Run();
    void FromClient(const sockaddr_in& from, std::string datagram);
    void FromProxy(Client& client, std::string datagram);
    Client* ClientFor(const sockaddr_in& from);
    void DropIdleClients();

    int fd_;
    int port_;
    std::string key_;
    sockaddr_in proxy_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Key: client address and port. Touched by the relay's thread only.
    std::map<std::pair<uint32_t, uint16_t>, Client> clients_;
};

}  // namespace orvale::service_tool

// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: a UDP server on a free loopback port that keeps every datagram it gets with its
// sender's port and answers each after a chosen delay, or never.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvale::test {

// The constructor binds and starts the serving thread at once. The destructor stops and joins that
// thread before closing the socket, so Serve never polls a closed descriptor.
class UdpResponder {
public:
    // The sender's port lets a test tell which of its local sockets sent each datagram.
    struct Datagram {
        std::string bytes;
        int from_port = 0;
    };

    // `delay_ms` below 0: silent.
    explicit UdpResponder(int delay_ms) : delay_ms_(delay_ms)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the zeroed address is 0, so the system picks a free loopback port;
        // getsockname then reads back which one.
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~UdpResponder()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    UdpResponder(const UdpResponder&) = delete;
    UdpResponder& operator=(const UdpResponder&) = delete;

    int port() const { return port_; }
    // Returns a copy taken under the lock, so the caller can read it while Serve keeps appending.
    std::vector<Datagram> Received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    void Serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms poll limit is what lets the loop notice stop_, and so bounds how long the
            // destructor's join waits.
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            char buffer[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(
                    {std::string(buffer, static_cast<size_t>(n)), ntohs(from.sin_port)});
            }
            // The delay runs on the serving thread, so datagrams are handled one after another. A
            // negative delay records each datagram but never answers.
            if (delay_ms_ >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
                sendto(fd_, "SIP/2.0 200 OK", 14, 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }

    int delay_ms_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Datagram> received_;
    std::thread thread_;
};

}  // namespace orvale::test

// SPDX-License-Identifier: GPL-3.0-or-later
// A UDP relay for tests: forwards datagrams to one destination, dropping every n-th and
// delaying each by a random time (which reorders them).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace orvale::testing {

// Owns a nonblocking loopback socket and one worker thread. The test thread only reads the
// counters, which is why they are atomic.
class UdpRelay {
public:
    // Every `dropEvery`-th datagram is dropped (0 = none); the others leave after a delay drawn
    // uniformly from [minDelayMs, maxDelayMs].
    UdpRelay(int destinationPort, int dropEvery, int minDelayMs, int maxDelayMs)
        : dropEvery_(dropEvery), minDelay_(minDelayMs), maxDelay_(maxDelayMs)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding to port 0 lets the kernel pick a free port, which getsockname reads back into
        // port_.
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        destination_.sin_family = AF_INET;
        destination_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        destination_.sin_port = htons(static_cast<uint16_t>(destinationPort));
        // The thread starts last, after every field that Run reads has been set.
        thread_ = std::thread([this] { Run(); });
    }
    ~UdpRelay()
    {
        // Run sees stop_ within about a millisecond because of its 1 ms poll timeout, so join
        // returns promptly. Datagrams still queued at that point are discarded.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    int port() const { return port_; }
    int dropped() const { return dropped_; }
    int forwarded() const { return forwarded_; }

private:
    using Clock = std::chrono::steady_clock;

    void Run()
    {
        // The fixed seed repeats the same sequence of delays on every run, but which datagram gets
        // which delay depends on the order of arrival.
        std::mt19937 random(1234);
        std::uniform_int_distribution<int> delay(minDelay_, maxDelay_);
        std::multimap<Clock::time_point, std::vector<uint8_t>> queue;
        // count includes dropped datagrams, so dropEvery 3 drops the 3rd, 6th and 9th datagrams
        // received.
        int count = 0;
        while (!stop_) {
            pollfd fd{fd_, POLLIN, 0};
            poll(&fd, 1, 1);
            uint8_t buffer[2048];
            ssize_t got;
            // Drains every datagram that is ready now; the nonblocking recv returns -1 once the
            // socket is empty, which ends the loop.
            while ((got = recv(fd_, buffer, sizeof(buffer), 0)) > 0) {
                ++count;
                if (dropEvery_ > 0 && count % dropEvery_ == 0) {
                    ++dropped_;
                    continue;
                }
                // The multimap keeps datagrams sorted by due time, so a later datagram with a
                // shorter delay overtakes an earlier one.
                queue.emplace(Clock::now() + std::chrono::milliseconds(delay(random)),
                              std::vector<uint8_t>(buffer, buffer + got));
            }
            const auto now = Clock::now();
            while (!queue.empty() && queue.begin()->first <= now) {
                const auto& bytes = queue.begin()->second;
                // Sending from the bound socket makes the relay's port the source address the
                // destination sees.
                sendto(fd_, bytes.data(), bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&destination_), sizeof(destination_));
                ++forwarded_;
                queue.erase(queue.begin());
            }
        }
    }

    int fd_ = -1;
    int port_ = 0;
    sockaddr_in destination_{};
    int dropEvery_;
    int minDelay_;
    int maxDelay_;
    std::atomic<bool> stop_{false};
    std::atomic<int> dropped_{0};
    std::atomic<int> forwarded_{0};
    std::thread thread_;
};

}  // namespace orvale::testing

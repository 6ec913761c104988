// SPDX-License-Identifier: GPL-3.0-or-later
// A small IPv4/IPv6 UDP socket for RTP and RTCP.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvale::voice {

struct UdpAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    bool valid() const { return length > 0; }
};

// Resolves a numeric address (IPv4 or IPv6) with a port; invalid on failure.
UdpAddress MakeUdpAddress(const std::string& ip, int port);

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket() { Close(); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to `port` (0 = any) on `ip` (empty = all local IPv4 addresses). False on failure.
    bool Bind(const std::string& ip, int port);
    // An unbound socket of the family of `to`, for sending only.
    bool OpenFor(const UdpAddress& to);
    void Close();
    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int LocalPort() const;

    int SendTo(const void* data, size_t length, const UdpAddress& to);
    // Non-blocking read; -1 when nothing is waiting.
    int Receive(void* data, size_t capacity, UdpAddress* from);

private:
    int fd_ = -1;
};

}  // namespace orvale::voice

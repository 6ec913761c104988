// SPDX-License-Identifier: GPL-3.0-or-later
// UDP sockets of the voice engine: non-blocking, close-on-exec, numeric addresses only.
#include "voice/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace orvale::voice {

UdpAddress MakeUdpAddress(const std::string& ip, int port)
{
    UdpAddress address;
    // A port outside 0..65535 returns the address with length 0, which valid() reports as invalid.
    if (port < 0 || port > 65535) {
        return address;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    // IPv4 is tried first. An empty string becomes the IPv4 wildcard, so it never reaches the IPv6
    // attempt.
    if (inet_pton(AF_INET, ip.empty() ? "0.0.0.0" : ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        address.length = sizeof(sockaddr_in);
        return address;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    // Only a textual IPv6 address gets here. If this also fails, length stays 0.
    if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        address.length = sizeof(sockaddr_in6);
    }
    return address;
}

bool UdpSocket::Bind(const std::string& ip, int port)
{
    // Any earlier socket is closed first, so a failed Bind leaves the object closed.
    Close();
    const UdpAddress address = MakeUdpAddress(ip, port);
    if (!address.valid()) {
        return false;
    }
    // The socket family follows the parsed address. Non-blocking and close-on-exec are set in the
    // same call that creates it.
    fd_ = socket(address.storage.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return false;
    }
    // On failure the descriptor is closed, so open() reports false.
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        Close();
        return false;
    }
    return true;
}

bool UdpSocket::OpenFor(const UdpAddress& to)
{
    Close();
    // Left unbound: the kernel picks the local address and port at the first sendto.
    fd_ = socket(to.storage.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd_ >= 0;
}

void UdpSocket::Close()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

// Reads back the actual port, which is how a Bind with port 0 learns its port. Returns -1 when
// closed or on error.
int UdpSocket::LocalPort() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

int UdpSocket::SendTo(const void* data, size_t length, const UdpAddress& to)
{
    if (fd_ < 0 || !to.valid()) {
        return -1;
    }
    // MSG_NOSIGNAL keeps a send error from raising SIGPIPE. Every failure, including a full
    // buffer, is reported as -1.
    const ssize_t sent = sendto(fd_, data, length, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to.storage), to.length);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int UdpSocket::Receive(void* data, size_t capacity, UdpAddress* from)
{
    if (fd_ < 0) {
        return -1;
    }
    UdpAddress sender;
    // recvfrom needs the capacity of the address buffer on input and returns the used length in
    // it.
    sender.length = sizeof(sender.storage);
    const ssize_t got = recvfrom(fd_, data, capacity, 0,
                                 reinterpret_cast<sockaddr*>(&sender.storage), &sender.length);
    if (got < 0) {
        return -1;
    }
    // The sender is written only when a datagram was actually read.
    if (from != nullptr) {
        *from = sender;
    }
    return static_cast<int>(got);
}

}  // namespace orvale::voice

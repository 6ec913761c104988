// SPDX-License-Identifier: GPL-3.0-or-later
// The system's addresses, routes and links as rtnetlink reports their changes (RFC 3549): a
// socket that becomes readable when one changes, and the reading of its messages.
#pragma once

#include <cstddef>

namespace orvale {

// What a batch of rtnetlink messages changed. Cached routes (made by the kernel for one
// destination) and messages of other kinds do not count.
struct NetlinkChanges {
    int addresses = 0;  // an address added, removed or changed
    int routes = 0;     // a route added or removed
    int links = 0;      // an interface that came, went, or went up or down
    // Messages were lost (the socket's buffer overflowed) or could not be read: anything may
    // have changed.
    bool lost = false;

    bool Any() const { return addresses > 0 || routes > 0 || links > 0 || lost; }
};

// Reads one datagram of rtnetlink messages. A message cut short ends the reading and counts as
// lost.
NetlinkChanges netlink_parse(const void* data, size_t length);

// A non-blocking rtnetlink socket joined to the groups of IPv4 and IPv6 addresses and routes and
// of links. It belongs to the network namespace of the thread that opens it.
class NetlinkWatch {
public:
    NetlinkWatch() = default;
    ~NetlinkWatch();
    NetlinkWatch(const NetlinkWatch&) = delete;
    NetlinkWatch& operator=(const NetlinkWatch&) = delete;

    // False when the system refuses the socket (the caller then looks for itself now and then).
    bool Open();
    void Close();
    // Readable while messages wait; -1 when not open.
    int fd() const { return fd_; }
    // Reads every message waiting, without blocking.
    NetlinkChanges Drain();

private:
    int fd_ = -1;
};

}  // namespace orvale

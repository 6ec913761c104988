// SPDX-License-Identifier: GPL-3.0-or-later
// rtnetlink change notifications: the socket and the reading of its messages.
#include "core/net_watch.h"

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/log.h"

namespace orvale {
namespace {

// The interface flags whose change can move the route to a peer.
constexpr unsigned kLinkStateFlags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;

// The fixed header of a message's payload, when the message is long enough to hold it.
template <typename T>
bool ReadPayload(const uint8_t* message, uint32_t message_length, T* out)
{
    if (message_length < NLMSG_HDRLEN + sizeof(T)) {
        return false;
    }
    std::memcpy(out, message + NLMSG_HDRLEN, sizeof(T));
    return true;
}

}  // namespace

NetlinkChanges netlink_parse(const void* data, size_t length)
{
    NetlinkChanges changes;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t offset = 0;
    while (length - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, bytes + offset, sizeof(header));
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset) {
            changes.lost = true;  // cut short, or a length that cannot be
            return changes;
        }
        const uint8_t* message = bytes + offset;
        switch (header.nlmsg_type) {
            case NLMSG_DONE:
                return changes;
            case NLMSG_OVERRUN:
            case NLMSG_ERROR:
                changes.lost = true;
                break;
            case RTM_NEWADDR:
            case RTM_DELADDR: {
                ifaddrmsg address;
                if (ReadPayload(message, header.nlmsg_len, &address)) {
                    ++changes.addresses;
                }
                break;
            }
            case RTM_NEWROUTE:
            case RTM_DELROUTE: {
                // Cached routes come and go with traffic (path MTU, redirects): they never move
                // the route to a peer.
                rtmsg route;
                if (ReadPayload(message, header.nlmsg_len, &route) &&
                    (route.rtm_flags & RTM_F_CLONED) == 0) {
                    ++changes.routes;
                }
                break;
            }
            case RTM_NEWLINK:
            case RTM_DELLINK: {
                // A link message also reports statistics and wireless events; only a link that
                // comes, goes or changes its up or carrier state counts.
                ifinfomsg link;
                if (ReadPayload(message, header.nlmsg_len, &link) &&
                    (header.nlmsg_type == RTM_DELLINK ||
                     (link.ifi_change & kLinkStateFlags) != 0)) {
                    ++changes.links;
                }
                break;
            }
            default:
                break;
        }
        offset += std::min<size_t>(NLMSG_ALIGN(header.nlmsg_len), length - offset);
    }
    if (offset < length) {
        changes.lost = true;  // bytes that do not make a message
    }
    return changes;
}

NetlinkWatch::~NetlinkWatch()
{
    Close();
}

bool NetlinkWatch::Open()
{
    Close();
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) {
        LogWarning("Cannot watch the network (rtnetlink): %s", strerror(errno));
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR |
                      RTMGRP_IPV6_ROUTE;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        LogWarning("Cannot watch the network (rtnetlink): %s", strerror(errno));
        Close();
        return false;
    }
    return true;
}

void NetlinkWatch::Close()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

NetlinkChanges NetlinkWatch::Drain()
{
    NetlinkChanges all;
    if (fd_ < 0) {
        return all;
    }
    // Large enough for the biggest message the kernel sends in one datagram.
    alignas(nlmsghdr) static thread_local uint8_t buffer[32768];
    for (;;) {
        sockaddr_nl from{};
        socklen_t from_length = sizeof(from);
        const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOBUFS) {
                all.lost = true;  // the kernel dropped notifications that did not fit
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                all.lost = true;
            }
            break;
        }
        // Only the kernel speaks for the system's network; other programs may write to us too.
        if (n == 0 || from.nl_pid != 0) {
            continue;
        }
        const NetlinkChanges one = netlink_parse(buffer, static_cast<size_t>(n));
        all.addresses += one.addresses;
        all.routes += one.routes;
        all.links += one.links;
        all.lost = all.lost || one.lost;
    }
    return all;
}

}  // namespace orvale

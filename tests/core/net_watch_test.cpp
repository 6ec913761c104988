// SPDX-License-Identifier: GPL-3.0-or-later
// Reading rtnetlink change notifications: which messages count as a change of the network, and
// datagrams that are cut or malformed.
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/net_watch.h"

namespace orvale {
namespace {

// Appends one message of `type` whose payload is `payload` (padded as the kernel pads).
template <typename T>
void Append(std::vector<uint8_t>& out, uint16_t type, const T& payload)
{
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(T));
    header.nlmsg_type = type;
    const size_t at = out.size();
    out.resize(at + NLMSG_ALIGN(header.nlmsg_len), 0);
    std::memcpy(out.data() + at, &header, sizeof(header));
    std::memcpy(out.data() + at + NLMSG_HDRLEN, &payload, sizeof(T));
}

// Overwrites the length of the first message.
void SetFirstLength(std::vector<uint8_t>& data, uint32_t length)
{
    ASSERT_GE(data.size(), sizeof(nlmsghdr));
    nlmsghdr header{};
    std::memcpy(&header, &data.front(), sizeof(header));
    header.nlmsg_len = length;
    std::memcpy(&data.front(), &header, sizeof(header));
}

rtmsg Route(unsigned flags = 0)
{
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_table = RT_TABLE_MAIN;
    route.rtm_flags = flags;
    return route;
}

ifinfomsg Link(unsigned change, unsigned flags)
{
    ifinfomsg link{};
    link.ifi_change = change;
    link.ifi_flags = flags;
    return link;
}

TEST(NetlinkParse, CountsAddressesRoutesAndLinkStateChanges)
{
    std::vector<uint8_t> data;
    Append(data, RTM_NEWADDR, ifaddrmsg{});
    Append(data, RTM_DELADDR, ifaddrmsg{});
    Append(data, RTM_NEWROUTE, Route());
    Append(data, RTM_DELROUTE, Route());
    Append(data, RTM_NEWROUTE, Route(RTM_F_CLONED));       // a cached route: not a change
    Append(data, RTM_NEWLINK, Link(IFF_UP, 0));            // went down
    Append(data, RTM_NEWLINK, Link(IFF_LOWER_UP, 0));      // lost its carrier
    Append(data, RTM_NEWLINK, Link(0, IFF_UP));            // statistics or a wireless event
    Append(data, RTM_NEWLINK, Link(IFF_PROMISC, IFF_UP));  // nothing a route depends on
    Append(data, RTM_DELLINK, Link(0, 0));
    Append(data, RTM_NEWNEIGH, ifaddrmsg{});  // another kind of message
    const NetlinkChanges changes = netlink_parse(data.data(), data.size());
    EXPECT_EQ(changes.addresses, 2);
    EXPECT_EQ(changes.routes, 2);
    EXPECT_EQ(changes.links, 3);
    EXPECT_FALSE(changes.lost);
    EXPECT_TRUE(changes.Any());
}

TEST(NetlinkParse, NothingOfInterestIsNoChange)
{
    std::vector<uint8_t> data;
    Append(data, RTM_NEWROUTE, Route(RTM_F_CLONED));
    Append(data, RTM_NEWLINK, Link(0, IFF_UP | IFF_RUNNING));
    EXPECT_FALSE(netlink_parse(data.data(), data.size()).Any());
    EXPECT_FALSE(netlink_parse(data.data(), 0).Any());
    // What follows the end of a dump is not read.
    std::vector<uint8_t> done;
    Append(done, NLMSG_DONE, 0);
    Append(done, RTM_NEWADDR, ifaddrmsg{});
    EXPECT_FALSE(netlink_parse(done.data(), done.size()).Any());
}

TEST(NetlinkParse, CutAndMalformedDatagramsCountAsLost)
{
    std::vector<uint8_t> one;
    Append(one, RTM_NEWADDR, ifaddrmsg{});

    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int addresses;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> cut = one;
        Append(cut, RTM_NEWADDR, ifaddrmsg{});
        cut.resize(cut.size() - 3);
        cases.push_back({"second message cut", cut, 1});
    }
    {
        std::vector<uint8_t> tail = one;
        tail.resize(tail.size() + 5, 0);
        cases.push_back({"bytes shorter than a header", tail, 1});
    }
    {
        std::vector<uint8_t> small = one;
        SetFirstLength(small, 4);  // shorter than its own header
        cases.push_back({"length below the header", small, 0});
    }
    {
        std::vector<uint8_t> large = one;
        SetFirstLength(large, 100000);
        cases.push_back({"length beyond the datagram", large, 0});
    }
    {
        std::vector<uint8_t> overrun;
        Append(overrun, NLMSG_OVERRUN, 0);
        cases.push_back({"overrun", overrun, 0});
    }
    for (const Case& c : cases) {
        const NetlinkChanges changes = netlink_parse(c.data.data(), c.data.size());
        EXPECT_TRUE(changes.lost) << c.what;
        EXPECT_EQ(changes.addresses, c.addresses) << c.what;
    }

    // A message too short for its fixed part is not counted, and does not stop the reading.
    std::vector<uint8_t> data;
    nlmsghdr bare{};
    bare.nlmsg_len = NLMSG_HDRLEN;
    bare.nlmsg_type = RTM_NEWROUTE;
    data.resize(NLMSG_HDRLEN);
    std::memcpy(data.data(), &bare, sizeof(bare));
    Append(data, RTM_NEWADDR, ifaddrmsg{});
    const NetlinkChanges changes = netlink_parse(data.data(), data.size());
    EXPECT_EQ(changes.routes, 0);
    EXPECT_EQ(changes.addresses, 1);
    EXPECT_FALSE(changes.lost);
}

}  // namespace
}  // namespace orvale

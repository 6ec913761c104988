// SPDX-License-Identifier: GPL-3.0-or-later
// The core's watch over the network in a private network namespace (needs root): an address
// change wakes the application's loop through the engine's one event descriptor, the check runs
// once the notifications settle, and an idle core sleeps again.
#include <poll.h>
#include <sched.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/netns.h"
#include "core/log_lines.h"
#include "core/network_monitor.h"
#include "core/ua_core.h"

namespace orvale {
namespace {

using test::Sh;

bool Readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

// Runs `body` on a thread of its own in a new network namespace whose only link is a veth pair
// (d0, d1) without addresses; the commands it runs (and the threads it starts) are in that
// namespace too.
template <typename Body>
void InPrivateNetwork(Body body)
{
    std::thread([&body] {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        ASSERT_TRUE(Sh("ip link set lo up"));
        ASSERT_TRUE(Sh("ip link add d0 type veth peer name d1"));
        ASSERT_TRUE(Sh("ip link set d1 up"));
        ASSERT_TRUE(Sh("ip link set d0 up"));
        body();
    }).join();
}

TEST(NetworkMonitor, AnAddressChangeWakesTheLoopWhichThenSleepsAgain)
{
    if (!test::CanBuildNamespaces()) {
        GTEST_SKIP() << "the network monitor test changes addresses in its own network namespace "
                        "and needs root";
    }
    setenv("ORVALE_AUDIO", "null", 1);
    InPrivateNetwork([] {
        LogLines log;
        UaCore core;
        ASSERT_EQ(ua_core_create(&core, nullptr, nullptr), 0);
        ASSERT_TRUE(network_monitor_watching(&core));
        // A server on the network that is about to come: it makes the network count as up.
        ua_core_set_known_servers(&core, {"198.51.100.1:5060"});
        const int fd = ua_core_event_fd(&core);

        EXPECT_EQ(ua_core_next_tick_ms(&core), 0);  // the first check
        ua_core_iterate(&core);
        EXPECT_FALSE(core.network_reachable);
        EXPECT_TRUE(log.Contains("Network state is now [DOWN]"));
        EXPECT_EQ(network_monitor_next_ms(&core), -1);  // no looking again by itself
        EXPECT_FALSE(Readable(fd, 100));

        ASSERT_TRUE(Sh("ip addr add 198.51.100.10/24 dev d0"));
        ASSERT_TRUE(Readable(fd, 2000));
        ua_core_iterate(&core);  // takes the notifications; the check waits for them to settle
        const long long wait = ua_core_next_tick_ms(&core);
        EXPECT_GE(wait, 0);
        EXPECT_LE(wait, kNetworkSettleMs);
        EXPECT_FALSE(core.network_reachable);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait + 20));
        Readable(fd, 0);
        ua_core_iterate(&core);
        EXPECT_TRUE(core.network_reachable);
        EXPECT_TRUE(log.Contains("New local ip address is 198.51.100.10"));

        // Nothing more to do: the loop sleeps until the next change.
        EXPECT_FALSE(Readable(fd, 200));
        EXPECT_EQ(network_monitor_next_ms(&core), -1);
        ASSERT_TRUE(Sh("ip link set d0 down"));
        ASSERT_TRUE(Readable(fd, 2000));
        ua_core_iterate(&core);
        std::this_thread::sleep_for(std::chrono::milliseconds(kNetworkSettleMs + 20));
        ua_core_iterate(&core);
        EXPECT_FALSE(core.network_reachable);
        EXPECT_FALSE(Readable(fd, 100));
        ua_core_destroy(&core);
    });
}

}  // namespace
}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// A client whose network changes under a call (needs root): orvale-service (kamailio behind a
// scrambling relay) in one network namespace, two orvale-cli clients in two others on the same
// bridged network, none with a way out (only the service's network is reachable). During a call
// with tones client a's link goes down and its second link (a new address) takes over: a finds
// the new address, registers from it and tells b in a re-INVITE; the audio comes back both ways.
// Addresses come from the documentation ranges (RFC 5737) and exist only inside the namespaces.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/netns.h"
#include "tools/cli_process.h"
#include "tools/scratch_dir.h"
#include "tools/service_process.h"
#include "tools/tone_util.h"

namespace orvale::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kToneA = 700.0;
constexpr double kToneB = 1300.0;
constexpr const char* kService = "198.51.100.1";
constexpr const char* kFirstA = "198.51.100.10";
constexpr const char* kSecondA = "198.51.100.11";
constexpr const char* kAddressB = "198.51.100.20";
constexpr const char* kPrefix = "orvmove";
// Longest the audio may stop in either direction when the address changes.
constexpr double kLongestGapS = 3.0;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The namespaces: "svc" with a bridge on the service's address, "a" with two links onto that
// bridge (eth0 with the first address, eth1 up without one), "b" with one. No default routes.
class MoveLab {
public:
    MoveLab() : tag_(std::string(kPrefix) + std::to_string(getpid()) + "-")
    {
        RemoveStaleNamespaces(kPrefix);
        for (const char* role : {"svc", "a", "b"}) {
            names_.push_back(tag_ + role);
            if (!Sh("ip netns add " + names_.back())) {
                return;
            }
        }
        const std::string svc = Name("svc");
        ok_ = Sh("ip -n " + svc + " link set lo up") &&
              Sh("ip -n " + svc + " link add br0 type bridge") &&
              Sh("ip -n " + svc + " addr add " + kService + "/24 dev br0") &&
              Sh("ip -n " + svc + " link set br0 up") && Link("a", "eth0", kFirstA) &&
              Link("a", "eth1", "") && Link("b", "eth0", kAddressB);
    }
    ~MoveLab()
    {
        for (const std::string& name : names_) {
            Sh("ip netns del " + name);
        }
    }
    MoveLab(const MoveLab&) = delete;
    MoveLab& operator=(const MoveLab&) = delete;

    bool ok() const { return ok_; }
    std::string Name(const std::string& role) const { return tag_ + role; }
    // Runs `ip ARGS` in the namespace of `role`.
    bool Ip(const std::string& role, const std::string& args) const
    {
        return Sh("ip -n " + Name(role) + " " + args);
    }

private:
    // A veth from the bridge to `link` in the namespace of `role`, up, with `address` (/24).
    bool Link(const std::string& role, const std::string& link, const std::string& address)
    {
        const std::string host = Name(role);
        const std::string svc = Name("svc");
        const std::string port = "p" + role + link.back();
        return Sh("ip link add " + port + " netns " + svc + " type veth peer name " + link +
                  " netns " + host) &&
               Sh("ip -n " + svc + " link set " + port + " master br0") &&
               Sh("ip -n " + svc + " link set " + port + " up") &&
               (address.empty() ||
                Sh("ip -n " + host + " addr add " + address + "/24 dev " + link)) &&
               Sh("ip -n " + host + " link set " + link + " up") &&
               Sh("ip -n " + host + " link set lo up");
    }

    std::string tag_;
    std::vector<std::string> names_;
    bool ok_ = false;
};

// The parameter switches ICE on (host candidates only): the move is then an ICE restart.
class CliNetworkMoveTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!CanBuildNamespaces()) {
            GTEST_SKIP() << "the network move test builds network namespaces and needs root";
        }
    }

    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

    // A scrambling client of `user` in the namespace of `side`, logged in through the relay.
    std::unique_ptr<CliProcess> Client(const MoveLab& lab, const std::string& side,
                                       const std::string& user, int relay, double hz, bool ice)
    {
        WriteToneWav(Path(side + "_in.wav"), hz, 8.0);
        InNamespace inside(lab.Name(side));
        if (!inside.ok()) {
            return nullptr;
        }
        return std::make_unique<CliProcess>(
            std::vector<std::string>{
                "--server", std::string(kService) + ":" + std::to_string(relay), "--user", user,
                "--password", "pw" + user, "--scramble", "on", "--auto-answer", "--ice",
                ice ? "on" : "off", "--audio",
                "file:" + Path(side + "_in.wav") + "," + Path(side + "_out.wav")},
            Path(side + ".log"), 90);
    }

    ScratchDir dir_{"network-move"};
};

TEST_P(CliNetworkMoveTest, ACallFollowsTheClientToItsNewAddress)
{
    const bool ice = GetParam();
    MoveLab lab;
    ASSERT_TRUE(lab.ok()) << "could not build the namespaces";
    std::unique_ptr<ServiceProcess> service;
    {
        InNamespace inside(lab.Name("svc"));
        ASSERT_TRUE(inside.ok());
        service = std::make_unique<ServiceProcess>(
            std::vector<std::string>{"--host", kService, "--http-port", "0", "--relay-port", "0"});
    }
    ASSERT_TRUE(service->ready()) << service->Errors();
    const int relay = service->relay_ports().at(0);

    auto a = Client(lab, "a", "1001", relay, kToneA, ice);
    auto b = Client(lab, "b", "1002", relay, kToneB, ice);
    ASSERT_TRUE(a && b);
    // Neither namespace has a way to the public probe address: the network is up because the
    // service's server is reachable.
    for (CliProcess* cli : {a.get(), b.get()}) {
        ASSERT_GT(cli->WaitListening(), 0) << cli->Output();
        EXPECT_FALSE(cli->WaitLine("network down", 5000).empty()) << cli->Output();
        cli->Send("register");
        EXPECT_FALSE(cli->WaitLine("network up", 5000).empty()) << cli->Output();
        ASSERT_FALSE(cli->WaitLine("registration 2 200", 10000).empty()) << cli->Output();
    }
    EXPECT_TRUE(a->HasLine(std::string("local-address ") + kFirstA)) << a->Output();

    a->Send("call 1002");
    ASSERT_FALSE(a->WaitLine("call-connected", 15000).empty()) << a->Output();
    ASSERT_FALSE(b->WaitLine("call-connected", 15000).empty()) << b->Output();
    if (ice) {
        ASSERT_FALSE(a->WaitLine("ice negotiated", 10000).empty()) << a->Output();
        ASSERT_FALSE(b->WaitLine("ice negotiated", 10000).empty()) << b->Output();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // Like a computer moving from its Wi-Fi to its cable: the second link gets an address, then
    // the first loses its address and goes down, and the route to the service leaves through
    // the second.
    ASSERT_TRUE(lab.Ip("a", std::string("addr add ") + kSecondA + "/24 dev eth1"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Clock::time_point moved = Clock::now();
    ASSERT_TRUE(lab.Ip("a", std::string("addr del ") + kFirstA + "/24 dev eth0") &&
                lab.Ip("a", "link set eth0 down"));
    EXPECT_FALSE(a->WaitLine(std::string("local-address ") + kSecondA, 5000).empty())
        << a->Output();
    const Clock::time_point detected = Clock::now();
    EXPECT_FALSE(a->WaitLine("registration 2 200", 5000).empty()) << a->Output();
    const Clock::time_point registered = Clock::now();
    EXPECT_LE(Seconds(registered - moved), 3.0);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    a->Send("hangup");
    EXPECT_FALSE(b->WaitLine("call-ended", 5000).empty()) << b->Output();
    EXPECT_FALSE(a->WaitLine("call-ended", 5000).empty()) << a->Output();

    // The registrar holds the new address: a call to a reaches it there.
    b->Send("call 1001");
    EXPECT_FALSE(a->WaitLine("call-connected", 15000).empty()) << a->Output() << b->Output();
    EXPECT_FALSE(b->WaitLine("call-connected", 5000).empty()) << b->Output();
    b->Send("hangup");
    EXPECT_FALSE(a->WaitLine("call-ended", 5000).empty()) << a->Output();
    a->Quit();
    b->Quit();

    // Audio both ways before and after the move, with a short gap only. The file devices keep
    // running through the first call, so a gap shows as silence in what each side played, and
    // audio that never came back shows as a tone heard for less than the first call's 7 s.
    const ToneSpan at_a = ToneSpanOf(Path("a_out.wav"), kToneB);
    const ToneSpan at_b = ToneSpanOf(Path("b_out.wav"), kToneA);
    EXPECT_LE(at_a.longest_gap, kLongestGapS) << "b to a stopped at " << at_a.gap_start;
    EXPECT_LE(at_b.longest_gap, kLongestGapS) << "a to b stopped at " << at_b.gap_start;
    EXPECT_GE(at_a.last - at_a.first, 6.0);
    EXPECT_GE(at_b.last - at_b.first, 6.0);
    const std::string log = sip::test::ReadFile(Path("a.log"));
    EXPECT_NE(log.find(std::string("Moving the registration from")), std::string::npos);
    EXPECT_NE(log.find(std::string("telling the peer about the new address ") + kSecondA),
              std::string::npos);
    if (ice) {
        // Both sides restarted and negotiated again, the audio going on over the new pair.
        EXPECT_NE(log.find("ICE negotiated again"), std::string::npos) << log;
        const std::string log_b = sip::test::ReadFile(Path("b.log"));
        EXPECT_NE(log_b.find("The peer restarts ICE"), std::string::npos) << log_b;
    }
    std::printf(
        "network move%s: detected %.3f s, registered %.3f s after the link went down; "
        "longest audio gap b->a %.3f s, a->b %.3f s (heard %.2f-%.2f s, %.2f-%.2f s)\n",
        ice ? " with ICE" : "", Seconds(detected - moved), Seconds(registered - moved),
        at_a.longest_gap, at_b.longest_gap, at_a.first, at_a.last, at_b.first, at_b.last);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIce, CliNetworkMoveTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Ice" : "Direct";
                         });

}  // namespace
}  // namespace orvale::test

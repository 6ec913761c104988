// SPDX-License-Identifier: GPL-3.0-or-later
// A real NAT: two clients, each in its own network namespace behind its own masquerading router
// namespace, and a "public" namespace with a STUN/TURN server (coturn) and a registrar
// (kamailio). Addresses come from the documentation ranges (RFC 5737) and exist only inside the
// namespaces. With ICE the call carries a tone both ways; without it the clients send to each
// other's private addresses and the audio does not get through both ways. Needs root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/netns.h"
#include "ice/coturn_fixture.h"
#include "sipstack/peer_process.h"
#include "tools/cli_process.h"
#include "tools/tone_util.h"

namespace orvale::test {
namespace {

using sip::test::PeerProcess;

constexpr double kToneA = 700.0;
constexpr double kToneB = 1300.0;
constexpr const char* kPublic = "198.51.100.1";
constexpr const char* kTurnUser = "orvale";
constexpr const char* kTurnPassword = "nat-test-secret";
constexpr const char* kPrefix = "orvice";

// Whether something holds UDP `port` on the public address (in the calling thread's namespace).
bool PublicPortBusy(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, kPublic, &addr.sin_addr);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool busy = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0;
    close(fd);
    return busy;
}

// The namespaces and links; everything is removed on destruction.
class NatLab {
public:
    NatLab() : tag_(std::string(kPrefix) + std::to_string(getpid()) + "-")
    {
        RemoveStaleNamespaces(kPrefix);
        for (const char* role : {"pub", "ra", "rb", "ha", "hb"}) {
            names_.push_back(tag_ + role);
            if (!Sh("ip netns add " + names_.back())) {
                return;
            }
        }
        const std::string pub = Name("pub");
        ok_ = Sh("ip -n " + pub + " link set lo up") &&
              Sh("ip -n " + pub + " link add br0 type bridge") &&
              Sh("ip -n " + pub + " addr add " + kPublic + "/24 dev br0") &&
              Sh("ip -n " + pub + " link set br0 up") &&
              Side("a", "198.51.100.2", "203.0.113.1", "203.0.113.2") &&
              Side("b", "198.51.100.3", "203.0.113.129", "203.0.113.130");
    }
    ~NatLab()
    {
        for (const std::string& name : names_) {
            Sh("ip netns del " + name);
        }
    }
    NatLab(const NatLab&) = delete;
    NatLab& operator=(const NatLab&) = delete;

    bool ok() const { return ok_; }
    std::string Name(const std::string& role) const { return tag_ + role; }

private:
    // A router namespace between the public bridge and one host namespace, masquerading what
    // leaves on its public link.
    bool Side(const std::string& side, const std::string& outside, const std::string& inside,
              const std::string& host_address)
    {
        const std::string router = Name("r" + side);
        const std::string host = Name("h" + side);
        const std::string pub = Name("pub");
        const std::string nft = "/tmp/" + tag_ + side + ".nft";
        std::ofstream(nft) << "table ip nat {\n"
                              "  chain post {\n"
                              "    type nat hook postrouting priority 100; policy accept;\n"
                              "    oifname \"OUT\" masquerade\n"
                              "  }\n"
                              "}\n"
                              // Like a home router's firewall: unsolicited packets from outside
                              // are dropped before their connection entry is confirmed, so they
                              // never take the mapping an outgoing flow will need.
                              "table ip filter {\n"
                              "  chain in {\n"
                              "    type filter hook input priority 0; policy accept;\n"
                              "    iifname \"OUT\" ct state new drop\n"
                              "  }\n"
                              "}\n";
        const bool ok =
            Sh("ip link add OUT netns " + router + " type veth peer name up_" + side + " netns " +
               pub) &&
            Sh("ip -n " + pub + " link set up_" + side + " master br0") &&
            Sh("ip -n " + pub + " link set up_" + side + " up") &&
            Sh("ip -n " + router + " addr add " + outside + "/24 dev OUT") &&
            Sh("ip -n " + router + " link set OUT up") &&
            Sh("ip -n " + router + " link set lo up") &&
            Sh("ip link add IN netns " + router + " type veth peer name eth0 netns " + host) &&
            Sh("ip -n " + router + " addr add " + inside + "/25 dev IN") &&
            Sh("ip -n " + router + " link set IN up") &&
            Sh("ip -n " + host + " addr add " + host_address + "/25 dev eth0") &&
            Sh("ip -n " + host + " link set eth0 up") && Sh("ip -n " + host + " link set lo up") &&
            Sh("ip -n " + host + " route add default via " + inside) &&
            Sh("ip netns exec " + router + " sysctl -qw net.ipv4.ip_forward=1") &&
            Sh("ip netns exec " + router + " nft -f " + nft);
        std::filesystem::remove(nft);
        return ok;
    }

    std::string tag_;
    std::vector<std::string> names_;
    bool ok_ = false;
};

class IceNatTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0 || !Sh("command -v nft") || !Sh("command -v ip")) {
            return;
        }
        dir_ = sip::test::TempDir("ice-nat");
        lab_ = new NatLab();
        if (!lab_->ok()) {
            return;
        }
        InNamespace pub(lab_->Name("pub"));
        if (!pub.ok()) {
            return;
        }
        const std::string kamailio_dir = (dir_ / "kamailio").string();
        std::filesystem::create_directories(kamailio_dir);
        kamailio_ = new PeerProcess(
            {"kamailio", "-DD", "-E", "-f",
             std::string(ORVALE_SOURCE_DIR) + "/tests/ice/peers/kamailio_nat.cfg", "-m", "32", "-M",
             "4", "-Y", kamailio_dir, "-P", kamailio_dir + "/kamailio.pid"},
            dir_ / "kamailio.log", 170);
        coturn_ = new PeerProcess(
            CoturnArgs(kPublic, 3478, 49152, 49300, kTurnUser, kTurnPassword, dir_, false),
            dir_ / "turnserver.log", 170);
        for (int i = 0; i < 150 && !(PublicPortBusy(5060) && PublicPortBusy(3478)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ready_ = PublicPortBusy(5060) && PublicPortBusy(3478);
        // A client that died must fail the test, not kill it through its closed input pipe
        // (set after the servers started: kamailio's processes stop when they inherit it).
        signal(SIGPIPE, SIG_IGN);
    }

    static void TearDownTestSuite()
    {
        delete kamailio_;
        delete coturn_;
        delete lab_;
        kamailio_ = nullptr;
        coturn_ = nullptr;
        lab_ = nullptr;
        if (failed_) {
            std::printf("kept test files in %s\n", dir_.c_str());
        } else {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    void TearDown() override { failed_ = failed_ || HasFailure(); }

    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the NAT test builds network namespaces and needs root";
        }
        ASSERT_TRUE(lab_ != nullptr && lab_->ok()) << "could not build the namespaces";
        ASSERT_TRUE(ready_) << sip::test::ReadFile(dir_ / "kamailio.log")
                            << sip::test::ReadFile(dir_ / "turnserver.log");
    }

    std::string Path(const std::string& name) const
    {
        return (dir_ /
                (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 "_" + name))
            .string();
    }

    // A client in host namespace `side` registered as `user`.
    std::unique_ptr<CliProcess> Client(const std::string& side, const std::string& user, bool ice,
                                       bool auto_answer)
    {
        WriteToneWav(Path(side + "_in.wav"), side == "a" ? kToneA : kToneB, 8.0);
        std::vector<std::string> args = {
            "--server",        std::string(kPublic) + ":5060",
            "--user",          user,
            "--password",      "pw" + user,
            "--scramble",      "off",
            "--ice",           ice ? "on" : "off",
            "--stun",          kPublic,
            "--turn",          kPublic,
            "--turn-user",     kTurnUser,
            "--turn-password", kTurnPassword,
            "--audio",         "file:" + Path(side + "_in.wav") + "," + Path(side + "_out.wav")};
        if (auto_answer) {
            args.push_back("--auto-answer");
        }
        InNamespace host(lab_->Name("h" + side));
        if (!host.ok()) {
            return nullptr;
        }
        return std::make_unique<CliProcess>(args, Path(side + ".log"), 60);
    }

    static bool Registered(CliProcess& cli)
    {
        if (cli.WaitListening() <= 0) {
            return false;
        }
        cli.Send("register");
        return !cli.WaitLine("registration 2 200", 10000).empty();
    }

    // Client a (1001) calls client b (1002) and talks for a while; true when both connected.
    bool Call(bool ice)
    {
        auto a = Client("a", "1001", ice, false);
        auto b = Client("b", "1002", ice, true);
        if (!a || !b) {
            ADD_FAILURE() << "could not enter the host namespaces";
            return false;
        }
        EXPECT_TRUE(Registered(*a)) << a->Output();
        EXPECT_TRUE(Registered(*b)) << b->Output();
        a->Send("call 1002");
        const bool connected = !a->WaitLine("call-connected", 15000).empty() &&
                               !b->WaitLine("call-connected", 15000).empty();
        EXPECT_TRUE(connected) << a->Output() << b->Output();
        if (ice) {
            EXPECT_FALSE(a->WaitLine("ice negotiated", 15000).empty()) << a->Output();
            EXPECT_FALSE(b->WaitLine("ice negotiated", 15000).empty()) << b->Output();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        a->Send("hangup");
        EXPECT_FALSE(b->WaitLine("call-ended").empty()) << b->Output();
        a->Quit();
        b->Quit();
        return connected;
    }

    static inline std::filesystem::path dir_;
    static inline NatLab* lab_ = nullptr;
    static inline PeerProcess* kamailio_ = nullptr;
    static inline PeerProcess* coturn_ = nullptr;
    static inline bool ready_ = false;
    static inline bool failed_ = false;
};

TEST_F(IceNatTest, WithIceTheToneCrossesBothNatsBothWays)
{
    ASSERT_TRUE(Call(true));
    EXPECT_GT(ToneShare(Path("a_out.wav"), kToneB), 0.5);
    EXPECT_GT(ToneShare(Path("b_out.wav"), kToneA), 0.5);
    // The candidates a got from b include b's router's public address (from STUN) or the relay.
    const std::string log = sip::test::ReadFile(Path("a.log"));
    EXPECT_TRUE(log.find("remote srflx component 1 198.51.100.3") != std::string::npos ||
                log.find("remote relay component 1 198.51.100.1") != std::string::npos)
        << log;
}

TEST_F(IceNatTest, WithoutIceTheAudioDoesNotGetThroughBothWays)
{
    ASSERT_TRUE(Call(false));
    const double to_a = ToneShare(Path("a_out.wav"), kToneB);
    const double to_b = ToneShare(Path("b_out.wav"), kToneA);
    EXPECT_FALSE(to_a > 0.5 && to_b > 0.5) << "to a " << to_a << ", to b " << to_b;
}

}  // namespace
}  // namespace orvale::test

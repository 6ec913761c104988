// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli against orvale-service on loopback: the server list in order with real probes
// through the relays, balance and advertisement, two scrambling clients calling each other through
// the relays with tones both ways; and the service's own start and stop: busy ports, kamailio
// missing, children ended on SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sipstack/peer_process.h"
#include "tools/cli_process.h"
#include "tools/service_process.h"
#include "tools/tone_util.h"

namespace orvale::test {
namespace {

using sip::test::FreeUdpPort;
using sip::test::TempDir;

constexpr double kToneA = 700.0;
constexpr double kToneB = 1300.0;

class ServiceE2eTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = TempDir("service-e2e"); }
    void TearDown() override
    {
        if (!HasFailure()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        } else {
            std::printf("kept test files in %s\n", dir_.c_str());
        }
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // A scrambling client of `user` (password "pw" + user) logged in through `relay`.
    std::unique_ptr<CliProcess> Client(const std::string& name, const ServiceProcess& service,
                                       int relay, const std::string& user,
                                       std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {
            "--web",      service.web(), "--server",   "127.0.0.1:" + std::to_string(relay),
            "--user",     user,          "--password", "pw" + user,
            "--scramble", "on",          "--port",     std::to_string(FreeUdpPort())};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<CliProcess>(args, Path(name + ".log"));
    }

    std::filesystem::path dir_;
};

TEST_F(ServiceE2eTest, ServersInOrderBalanceAndAdvertisement)
{
    // The list names the relays with priorities 1, 3, 2: the probes answer through kamailio, and
    // the order is by priority.
    ServiceProcess service(
        {"--http-port", "0", "--relay-port", "0:1", "--relay-port", "0:3", "--relay-port", "0:2"});
    ASSERT_TRUE(service.ready()) << service.Errors();
    const std::vector<int>& relays = service.relay_ports();
    ASSERT_EQ(relays.size(), 3u);

    auto cli = Client("cli", service, relays[0], "1001");
    cli->Send("servers");
    const std::string line = "server 127\\.0\\.0\\.1:";
    // The list is printed when the last entry's probe has ended; the others may still run, but
    // the one started before it has answered through its relay and kamailio by then.
    const std::string measured = " delay=([0-9]|[1-9][0-9]{1,3})";  // below 9999
    const std::string any = " delay=\\d+";
    EXPECT_FALSE(cli->WaitLine(line + std::to_string(relays[1]) + " priority=3" + measured).empty())
        << cli->Output();
    EXPECT_FALSE(cli->WaitLine(line + std::to_string(relays[2]) + " priority=2" + measured).empty())
        << cli->Output();
    EXPECT_FALSE(cli->WaitLine(line + std::to_string(relays[0]) + " priority=1" + any).empty())
        << cli->Output();
    EXPECT_FALSE(cli->WaitLine("best 127\\.0\\.0\\.1:" + std::to_string(relays[1])).empty())
        << cli->Output();

    cli->Send("balance");
    EXPECT_FALSE(cli->WaitLine("balance 12\\.50").empty()) << cli->Output();
    cli->Send("ad");
    EXPECT_FALSE(cli->WaitLine("ad ORVALE local service\\|OK\\|Close\\|http://.*").empty())
        << cli->Output();
    EXPECT_EQ(cli->Quit(), 0);

    // A wrong password's digest gets "0" from the balance script.
    auto wrong = std::make_unique<CliProcess>(
        std::vector<std::string>{"--web", service.web(), "--user", "1001", "--password", "nope"},
        Path("wrong.log"));
    wrong->Send("balance");
    EXPECT_FALSE(wrong->WaitLine("balance 0\\.00").empty()) << wrong->Output();
    EXPECT_EQ(wrong->Quit(), 0);
}

TEST_F(ServiceE2eTest, ScramblingClientsCallEachOtherThroughTheRelays)
{
    ServiceProcess service({"--http-port", "0", "--relay-port", "0", "--relay-port", "0"});
    ASSERT_TRUE(service.ready()) << service.Errors();
    WriteToneWav(Path("a_in.wav"), kToneA, 5.0);
    WriteToneWav(Path("b_in.wav"), kToneB, 5.0);
    // Each client on a relay of its own: requests, responses and the BYE cross both relays.
    auto a = Client("a", service, service.relay_ports()[0], "1001",
                    {"--audio", "file:" + Path("a_in.wav") + "," + Path("a_out.wav")});
    auto b = Client("b", service, service.relay_ports()[1], "1002",
                    {"--audio", "file:" + Path("b_in.wav") + "," + Path("b_out.wav")});
    a->Send("register");
    b->Send("register");
    ASSERT_FALSE(a->WaitLine("registration 2 200").empty()) << a->Output();
    ASSERT_FALSE(b->WaitLine("registration 2 200").empty()) << b->Output();

    a->Send("call 1002");
    ASSERT_FALSE(b->WaitLine("new-call 1 1001").empty()) << b->Output();
    EXPECT_FALSE(a->WaitLine("call-ringing").empty()) << a->Output();
    b->Send("answer");
    ASSERT_FALSE(a->WaitLine("call-connected").empty()) << a->Output();
    ASSERT_FALSE(b->WaitLine("call-connected").empty()) << b->Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    b->Send("hangup");
    EXPECT_FALSE(a->WaitLine("call-ended").empty()) << a->Output();
    EXPECT_FALSE(b->WaitLine("call-ended").empty()) << b->Output();
    EXPECT_EQ(a->Quit(), 0);
    EXPECT_EQ(b->Quit(), 0);

    EXPECT_GT(ToneShare(Path("a_out.wav"), kToneB), 0.5);
    EXPECT_LT(ToneShare(Path("a_out.wav"), kToneA), 0.1);
    EXPECT_GT(ToneShare(Path("b_out.wav"), kToneA), 0.5);
    EXPECT_LT(ToneShare(Path("b_out.wav"), kToneB), 0.1);
}

TEST_F(ServiceE2eTest, SigtermEndsKamailioAndBusyPortsOrMissingKamailioFailClearly)
{
    {
        ServiceProcess service({"--http-port", "0", "--relay-port", "0"});
        ASSERT_TRUE(service.ready()) << service.Errors();
        const std::vector<pid_t> outer = ServiceProcess::ChildrenOf(service.pid());
        ASSERT_EQ(outer.size(), 1u);  // the service under timeout(1)
        const std::vector<pid_t> kamailio = ServiceProcess::ChildrenOf(outer[0]);
        ASSERT_EQ(kamailio.size(), 1u);
        EXPECT_EQ(service.Terminate(10000), 0);
        // kamailio's main process is gone, not left behind as an orphan.
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(kamailio[0])));
    }
    {
        // A relay port that another socket holds.
        int held = 0;
        const int fd = sip::test::BindLoopbackUdp(&held);
        ServiceProcess service({"--http-port", "0", "--relay-port", std::to_string(held)});
        EXPECT_FALSE(service.ready());
        EXPECT_EQ(service.Wait(5000), 1);
        EXPECT_NE(service.Errors().find("Address already in use"), std::string::npos);
        close(fd);
    }
    {
        // An HTTP port that another server holds.
        ServiceProcess first({"--http-port", "0", "--relay-port", "0"});
        ASSERT_TRUE(first.ready());
        ServiceProcess second(
            {"--http-port", std::to_string(first.http_port()), "--relay-port", "0"});
        EXPECT_FALSE(second.ready());
        EXPECT_EQ(second.Wait(5000), 1);
        EXPECT_NE(second.Errors().find("HTTP port"), std::string::npos);
    }
    {
        // No kamailio on the PATH.
        ServiceProcess service({"--http-port", "0", "--relay-port", "0"}, "/nonexistent");
        EXPECT_FALSE(service.ready());
        EXPECT_EQ(service.Wait(5000), 1);
        EXPECT_NE(service.Errors().find("kamailio not found"), std::string::npos);
    }
}

}  // namespace
}  // namespace orvale::test

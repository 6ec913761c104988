// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli when orvale-service goes away and comes back on the same ports: the registration
// fails once with its reason, a call while the server is known lost is refused at once, the client
// registers again by itself when the service answers and then takes calls; a call placed just
// after the service went away ends without waiting for Timer B; a server that stays silent for a
// minute gives way to the best server of the list that answers. The figures are printed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sipstack/peer_process.h"
#include "tools/cli_process.h"
#include "tools/scratch_dir.h"
#include "tools/service_process.h"

namespace orvale::test {
namespace {

using sip::test::FreeUdpPort;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class ServiceRecoveryTest : public ::testing::Test {
protected:
    std::unique_ptr<ServiceProcess> StartService()
    {
        auto service = std::make_unique<ServiceProcess>(std::vector<std::string>{
            "--http-port", std::to_string(http_), "--relay-port", std::to_string(relay_)});
        if (!service->ready()) {
            ADD_FAILURE() << "orvale-service did not start";
            return nullptr;
        }
        http_ = service->http_port();
        relay_ = service->relay_ports().at(0);
        return service;
    }

    std::unique_ptr<CliProcess> Client(const std::string& user)
    {
        auto client = std::make_unique<CliProcess>(
            std::vector<std::string>{"--server", "127.0.0.1:" + std::to_string(relay_), "--user",
                                     user, "--password", "pw" + user, "--scramble", "on", "--port",
                                     std::to_string(FreeUdpPort())},
            dir_.Path(user + ".log"));
        EXPECT_GT(client->WaitListening(), 0);
        client->Send("register");
        EXPECT_NE(client->WaitLine("registration 2 200"), "") << user << " did not register";
        return client;
    }

    ScratchDir dir_{"service-recovery"};
    int http_ = 0;
    int relay_ = 0;
};

TEST_F(ServiceRecoveryTest, ALostServiceIsNoticedSaidAndRegainedByItself)
{
    auto service = StartService();
    ASSERT_TRUE(service);
    auto alice = Client("1001");

    // The service goes away while the client is idle: the keep-alive ping finds it silent.
    auto stopped = Clock::now();
    service.reset();
    ASSERT_NE(alice->WaitLine("registration 4 408", 25000), "") << alice->Output();
    const double detection = SecondsSince(stopped);

    // A call while the server is known lost is refused at once, with the reason.
    auto dialled = Clock::now();
    alice->Send("call 1002");
    ASSERT_NE(alice->WaitLine("error not registered.*", 3000), "") << alice->Output();
    const double knownLostCall = SecondsSince(dialled);

    // The service comes back on the same ports: the client registers again by itself.
    service = StartService();
    ASSERT_TRUE(service);
    auto restarted = Clock::now();
    ASSERT_NE(alice->WaitLine("registration 2 200", 40000), "") << alice->Output();
    const double recovery = SecondsSince(restarted);

    // And takes calls again.
    auto bob = Client("1002");
    bob->Send("call 1001");
    EXPECT_NE(alice->WaitLine("new-call 1 .*", 10000), "") << alice->Output();
    bob->Send("hangup");
    EXPECT_NE(alice->WaitLine("call-(ended|failed).*", 10000), "");
    bob.reset();

    // A call placed right after the service went away (not yet known lost) ends well before
    // Timer B's 32 s, and the loss is reported.
    service.reset();
    dialled = Clock::now();
    alice->Send("call 1002");
    ASSERT_NE(alice->WaitLine("call-failed 408", 12000), "") << alice->Output();
    const double unknownLostCall = SecondsSince(dialled);
    const std::string output = alice->Output();
    size_t losses = 0;
    for (size_t at = output.find("registration 4 408"); at != std::string::npos;
         at = output.find("registration 4 408", at + 1)) {
        ++losses;
    }
    EXPECT_EQ(losses, 2u) << "each loss is said once:\n" << output;

    std::printf(
        "loss noticed after %.1f s; call while known lost failed after %.2f s; "
        "registered again %.1f s after the service returned; call to a just-lost "
        "server failed after %.1f s\n",
        detection, knownLostCall, recovery, unknownLostCall);
}

// Drops UDP datagrams to one loopback port while it lives (nftables, as root).
class DroppedPort {
public:
    explicit DroppedPort(int port) : table_("orvale_drop_" + std::to_string(getpid()))
    {
        ok_ = Nft("add table inet " + table_) &&
              Nft("add chain inet " + table_ + " input { type filter hook input priority 0 ; }") &&
              Nft("add rule inet " + table_ + " input udp dport " + std::to_string(port) + " drop");
    }
    ~DroppedPort() { Nft("delete table inet " + table_); }
    DroppedPort(const DroppedPort&) = delete;
    DroppedPort& operator=(const DroppedPort&) = delete;
    bool ok() const { return ok_; }

private:
    static bool Nft(const std::string& command)
    {
        return std::system(("nft '" + command + "' 2>/dev/null").c_str()) == 0;
    }
    std::string table_;
    bool ok_ = false;
};

TEST_F(ServiceRecoveryTest, AServerLostForAMinuteGivesWayToTheBestServerThatAnswers)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "dropping a server's datagrams needs root (nftables); CI runs as root";
    }
    // Two relays of one service: the preferred one (priority 3) will go silent.
    ServiceProcess service({"--http-port", "0", "--relay-port", "0:3", "--relay-port", "0:1"});
    ASSERT_TRUE(service.ready());
    const int preferred = service.relay_ports().at(0);
    const int other = service.relay_ports().at(1);
    CliProcess alice({"--web", service.web(), "--server", "127.0.0.1:" + std::to_string(preferred),
                      "--user", "1001", "--password", "pw1001", "--scramble", "on", "--port",
                      std::to_string(FreeUdpPort())},
                     dir_.Path("alice.log"));
    ASSERT_GT(alice.WaitListening(), 0);
    alice.Send("register");
    ASSERT_NE(alice.WaitLine("registration 2 200"), "");

    DroppedPort drop(preferred);
    ASSERT_TRUE(drop.ok()) << "nft could not drop the relay's datagrams";
    const auto silent = Clock::now();
    ASSERT_NE(alice.WaitLine("registration 4 408", 25000), "") << alice.Output();
    const double detection = SecondsSince(silent);
    // A minute later the list is probed again and the other relay, which answers, takes over.
    ASSERT_NE(alice.WaitLine("server-moved 127.0.0.1:" + std::to_string(other), 90000), "")
        << alice.Output();
    ASSERT_NE(alice.WaitLine("registration 2 200", 10000), "") << alice.Output();
    std::printf(
        "loss noticed after %.1f s, registered on the other relay %.1f s after the "
        "preferred one went silent\n",
        detection, SecondsSince(silent));
}

}  // namespace
}  // namespace orvale::test

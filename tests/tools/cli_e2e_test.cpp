// SPDX-License-Identifier: GPL-3.0-or-later
// Whole processes on loopback: orvale-cli clients registered to kamailio calling each other by
// number (tones both ways, DTMF, hold and resume, hang-up, call records), baresip as the far end,
// the one-call limit and a transfer during a call, Release during a call, failures that must end
// cleanly (wrong password, unreachable server, scrambling on one side, ring time-out), a direct
// scrambled call, and the "listening PORT" line that comes first and names a port that answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "common/wait_until.h"
#include "sipstack/kamailio_fixture.h"
#include "sipstack/peer_process.h"
#include "tools/baresip_peer.h"
#include "tools/cli_process.h"
#include "tools/scratch_dir.h"
#include "tools/tone_util.h"

namespace orvale::test {
namespace {

using sip::test::FreeUdpPort;
using sip::test::PeerProcess;
using sip::test::ReadFile;

constexpr double kToneA = 700.0;
constexpr double kToneB = 1300.0;

// kamailio with the numbered users 1001–1004 (password "pw" + number), files kept with the test's.
class Kamailio : public sip::test::Kamailio {
public:
    explicit Kamailio(const std::filesystem::path& dir)
        : sip::test::Kamailio("tests/tools/peers/kamailio.cfg.in", dir, 170)
    {
    }
};

class CliE2eTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_.Path(name); }

    // A client registered as `user` at the server (scrambling off: kamailio does not scramble).
    std::unique_ptr<CliProcess> Client(const std::string& name, const Kamailio& server,
                                       const std::string& user, std::vector<std::string> extra = {})
    {
        // No --port: clients started together each bind their own port in the search from 8090
        // (a port chosen here could be taken by another program before the client binds it).
        std::vector<std::string> args = {"--server",   server.server(), "--user",     user,
                                         "--password", "pw" + user,     "--scramble", "off"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto cli = std::make_unique<CliProcess>(args, Path(name + ".log"));
        return cli;
    }

    static bool Registered(CliProcess& cli)
    {
        if (cli.WaitListening() <= 0) {
            return false;
        }
        cli.Send("register");
        return !cli.WaitLine("registration 2 200", 10000).empty();
    }

    // Whether the client's log file shows `text` within 10 s (it is written as the client runs).
    bool LogShows(const std::string& log, const std::string& text) const
    {
        return orvale::testing::WaitUntil(
            [&] { return ReadFile(Path(log)).find(text) != std::string::npos; }, 10000);
    }

    ScratchDir dir_{"cli-e2e"};
};

// "call-record from=A to=B status=S direction=D duration=N start=... file=..."
struct Record {
    std::string from, to;
    int status = -1, direction = -1, duration = -1;
};

Record ParseRecord(const std::string& line)
{
    Record r;
    std::smatch m;
    static const std::regex re(
        "call-record from=(\\S*) to=(\\S*) status=(\\d+) direction=(\\d+) duration=(\\d+) "
        "start=.* file=.*");
    if (std::regex_match(line, m, re)) {
        r.from = m[1];
        r.to = m[2];
        r.status = std::stoi(m[3]);
        r.direction = std::stoi(m[4]);
        r.duration = std::stoi(m[5]);
    }
    return r;
}

// The RTP packets the client's call has received so far, from its "stats" answer (the voice
// engine counts them as they arrive); -1 when it gave none.
long PacketsReceived(CliProcess& cli)
{
    cli.Send("stats");
    const std::string line = cli.WaitLine("stats .*|error no call statistics", 5000);
    static const std::regex re(".* packets_received=(\\d+)");
    std::smatch m;
    return std::regex_match(line, m, re) ? std::stol(m[1]) : -1;
}

// Waits until the client's call has received `count` more RTP packets than `from` (fifty make a
// second of sound).
bool ReceivesAudio(CliProcess& cli, long count, long from = 0)
{
    return orvale::testing::WaitUntil([&] { return PacketsReceived(cli) >= from + count; },
                                      std::chrono::milliseconds(15000),
                                      std::chrono::milliseconds(100));
}

// Whole seconds since `since`: a call's recorded duration is at least the time the test saw it
// connected.
long SecondsSince(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since)
            .count());
}

TEST_F(CliE2eTest, TwoClientsCallByNumberThroughKamailio)
{
    Kamailio kamailio(dir_.path());
    ASSERT_TRUE(kamailio.ok());
    WriteToneWav(Path("a_in.wav"), kToneA, 5.0);
    WriteToneWav(Path("b_in.wav"), kToneB, 5.0);
    auto a = Client("a", kamailio, "1001",
                    {"--audio", "file:" + Path("a_in.wav") + "," + Path("a_out.wav")});
    auto b = Client("b", kamailio, "1002",
                    {"--audio", "file:" + Path("b_in.wav") + "," + Path("b_out.wav")});
    ASSERT_TRUE(Registered(*a)) << a->Output();
    ASSERT_TRUE(Registered(*b)) << b->Output();

    a->Send("call 1002");
    EXPECT_FALSE(a->WaitLine("new-call 0 1002").empty()) << a->Output();
    EXPECT_FALSE(a->WaitLine("call-progress").empty()) << a->Output();
    ASSERT_FALSE(b->WaitLine("new-call 1 1001").empty()) << b->Output();
    EXPECT_FALSE(a->WaitLine("call-ringing").empty()) << a->Output();
    b->Send("answer");
    ASSERT_FALSE(a->WaitLine("call-connected").empty()) << a->Output();
    ASSERT_FALSE(b->WaitLine("call-connected").empty()) << b->Output();
    const auto connected = std::chrono::steady_clock::now();

    // Sound flows both ways before the digits go.
    ASSERT_TRUE(ReceivesAudio(*a, 50)) << a->Output();
    ASSERT_TRUE(ReceivesAudio(*b, 50)) << b->Output();
    a->Send("dtmf 5#");
    EXPECT_FALSE(b->WaitLine("dtmf 5").empty()) << b->Output();
    EXPECT_FALSE(b->WaitLine("dtmf #").empty()) << b->Output();
    a->Send("stats");
    EXPECT_FALSE(a->WaitLine("stats fraction_lost=\\d+ cumulative_lost=\\d+ extended_max=\\d+ "
                             "jitter=\\d+ rtt=-?\\d+ bytes_sent=[1-9]\\d* packets_sent=[1-9]\\d* "
                             "bytes_received=[1-9]\\d* packets_received=[1-9]\\d*")
                     .empty())
        << a->Output();

    a->Send("hold");
    EXPECT_FALSE(a->WaitLine("call-paused").empty()) << a->Output();
    EXPECT_FALSE(b->WaitLine("call-paused").empty()) << b->Output();
    a->Send("hold");
    EXPECT_FALSE(a->WaitLine("error a call is already held").empty());
    a->Send("resume");
    EXPECT_FALSE(a->WaitLine("call-resuming").empty()) << a->Output();
    EXPECT_FALSE(a->WaitLine("call-connected").empty()) << a->Output();
    EXPECT_FALSE(b->WaitLine("call-connected").empty()) << b->Output();
    // Sound flows again after the resume.
    const long aResumed = PacketsReceived(*a);
    const long bResumed = PacketsReceived(*b);
    EXPECT_TRUE(ReceivesAudio(*a, 25, aResumed)) << a->Output();
    EXPECT_TRUE(ReceivesAudio(*b, 25, bResumed)) << b->Output();

    const long seen = SecondsSince(connected);
    b->Send("hangup");
    // The record is completed just before the end is reported.
    const Record ra = ParseRecord(a->WaitLine("call-record .*"));
    const Record rb = ParseRecord(b->WaitLine("call-record .*"));
    EXPECT_FALSE(a->WaitLine("call-ended").empty()) << a->Output();
    EXPECT_FALSE(b->WaitLine("call-ended").empty()) << b->Output();
    EXPECT_EQ(ra.from, "1001");
    EXPECT_EQ(ra.to, "1002");
    EXPECT_EQ(ra.status, 0);
    EXPECT_EQ(ra.direction, 0);
    EXPECT_GE(ra.duration, seen);
    EXPECT_EQ(rb.from, "1001");
    EXPECT_EQ(rb.status, 0);  // answered, then ended: a success with its duration
    EXPECT_EQ(rb.direction, 1);
    EXPECT_GE(rb.duration, seen);

    EXPECT_EQ(a->Quit(), 0);
    EXPECT_EQ(b->Quit(), 0);
    EXPECT_TRUE(a->HasLine("engine 3"));
    // Each side heard the other's tone.
    EXPECT_GT(SoundSeconds(Path("a_out.wav")), 0.5);
    EXPECT_GT(ToneShare(Path("a_out.wav"), kToneB), 0.5);
    EXPECT_LT(ToneShare(Path("a_out.wav"), kToneA), 0.1);
    EXPECT_GT(ToneShare(Path("b_out.wav"), kToneA), 0.5);
    EXPECT_LT(ToneShare(Path("b_out.wav"), kToneB), 0.1);
}

TEST_F(CliE2eTest, OneCallLimitTransferAndReleaseDuringACall)
{
    Kamailio kamailio(dir_.path());
    ASSERT_TRUE(kamailio.ok());
    auto a = Client("a", kamailio, "1001");
    auto b = Client("b", kamailio, "1002");
    auto c = Client("c", kamailio, "1003");
    ASSERT_TRUE(Registered(*a)) << a->Output();
    ASSERT_TRUE(Registered(*b)) << b->Output();
    ASSERT_TRUE(Registered(*c)) << c->Output();

    a->Send("call 1002");
    ASSERT_FALSE(b->WaitLine("new-call 1 1001").empty()) << b->Output();
    b->Send("answer");
    ASSERT_FALSE(a->WaitLine("call-connected").empty()) << a->Output();
    ASSERT_FALSE(b->WaitLine("call-connected").empty()) << b->Output();

    // A second caller is turned away busy; the running call goes on.
    c->Send("call 1002");
    const Record rc = ParseRecord(c->WaitLine("call-record .*"));
    EXPECT_FALSE(c->WaitLine("call-failed 486").empty()) << c->Output();
    EXPECT_EQ(rc.status, 1);
    EXPECT_FALSE(b->HasLine("new-call 1 1003"));

    // A transfers B to 1003: the one-call limit lets B call C beside the transferred call; once C
    // answers, A hears that the transfer succeeded and its call ends (for B too).
    a->Send("transfer 1003");
    EXPECT_FALSE(a->WaitLine("transfer-accepted 202").empty()) << a->Output();
    EXPECT_FALSE(a->WaitLine("transfer-progress 100").empty()) << a->Output();
    EXPECT_FALSE(b->WaitLine("new-call 0 1003").empty()) << b->Output();
    ASSERT_FALSE(c->WaitLine("new-call 1 1002").empty()) << c->Output();
    c->Send("answer");
    EXPECT_FALSE(a->WaitLine("transfer-succeeded 200").empty()) << a->Output();
    EXPECT_EQ(ParseRecord(a->WaitLine("call-record .*")).status, 0);
    EXPECT_FALSE(a->WaitLine("call-ended").empty()) << a->Output();
    EXPECT_EQ(ParseRecord(b->WaitLine("call-record .*")).to, "1002");
    EXPECT_FALSE(b->WaitLine("call-ended").empty()) << b->Output();
    ASSERT_FALSE(c->WaitLine("call-connected").empty()) << c->Output();
    EXPECT_TRUE(ReceivesAudio(*c, 25)) << c->Output();

    // Dialling during the call pauses it first; the new call is then refused by the one-call
    // limit and the paused call stays.
    c->Send("call 1004");
    EXPECT_FALSE(c->WaitLine("call-paused").empty()) << c->Output();
    EXPECT_TRUE(LogShows("c.log", "Maximum amount of simultaneous calls reached !"));
    EXPECT_FALSE(c->HasLine("new-call 0 1004"));

    // Quitting C in the call ends it for both before C's stack goes away.
    EXPECT_EQ(c->Quit(), 0);
    EXPECT_TRUE(c->HasLine("call-ended"));
    const std::string out = c->Output();
    EXPECT_LT(out.find("call-ended"), out.find("engine 3"));
    EXPECT_EQ(ParseRecord(b->WaitLine("call-record .*")).status, 0);
    EXPECT_FALSE(b->WaitLine("call-ended").empty()) << b->Output();
    EXPECT_EQ(b->Quit(), 0);
    EXPECT_EQ(a->Quit(), 0);
}

TEST_F(CliE2eTest, FailuresEndCleanly)
{
    Kamailio kamailio(dir_.path());
    ASSERT_TRUE(kamailio.ok());
    // Wrong password: answered with credentials three times, the fourth challenge fails the
    // account with 403.
    auto wrong = std::make_unique<CliProcess>(
        std::vector<std::string>{"--server", kamailio.server(), "--user", "1004", "--password",
                                 "not-it", "--scramble", "off"},
        Path("wrong.log"));
    wrong->Send("register");
    // Unreachable server: nothing listens there.
    const int silent = FreeUdpPort();
    auto lost = std::make_unique<CliProcess>(
        std::vector<std::string>{"--server", "127.0.0.1:" + std::to_string(silent), "--user",
                                 "1001", "--password", "pw1001", "--scramble", "off"},
        Path("lost.log"));
    lost->Send("register");
    // Scrambling on one side only: the INVITE is noise to the callee and the call times out.
    auto plain = std::make_unique<CliProcess>(std::vector<std::string>{"--scramble", "off"},
                                              Path("plain.log"));
    const int plainPort = plain->WaitListening();
    ASSERT_GT(plainPort, 0) << plain->Output();
    auto scrambled = std::make_unique<CliProcess>(std::vector<std::string>{"--scramble", "on"},
                                                  Path("scrambled.log"));
    ASSERT_GT(scrambled->WaitListening(), 0) << scrambled->Output();
    scrambled->Send("call sip:bob@127.0.0.1:" + std::to_string(plainPort));
    // Ring time-out: an incoming call nobody answers is ended after 15 s and recorded as missed.
    auto caller = Client("caller", kamailio, "1002");
    auto callee = Client("callee", kamailio, "1003");
    ASSERT_TRUE(Registered(*caller)) << caller->Output();
    ASSERT_TRUE(Registered(*callee)) << callee->Output();
    caller->Send("call 1003");
    ASSERT_FALSE(callee->WaitLine("new-call 1 1002").empty()) << callee->Output();
    const Record missed = ParseRecord(callee->WaitLine("call-record .*", 20000));
    ASSERT_FALSE(callee->WaitLine("call-ended").empty()) << callee->Output();
    EXPECT_EQ(missed.status, 2);
    EXPECT_EQ(missed.direction, 1);
    EXPECT_EQ(missed.duration, 0);
    EXPECT_FALSE(caller->WaitLine("call-(ended|failed.*)").empty()) << caller->Output();

    EXPECT_FALSE(wrong->WaitLine("registration 4 403").empty()) << wrong->Output();
    EXPECT_FALSE(wrong->WaitLine("error .*").empty());
    const std::string wrongLog = ReadFile(Path("wrong.log"));
    size_t answered = 0;
    for (size_t pos = 0;
         (pos = wrongLog.find("auth_requested(): authenticating", pos)) != std::string::npos;
         ++pos) {
        ++answered;
    }
    EXPECT_EQ(answered, 3u);

    EXPECT_FALSE(lost->WaitLine("registration 4 \\d+", 45000).empty()) << lost->Output();
    EXPECT_FALSE(lost->WaitLine("error .*").empty());
    EXPECT_FALSE(scrambled->WaitLine("call-failed \\d+", 45000).empty()) << scrambled->Output();
    EXPECT_FALSE(plain->HasLine("new-call.*"));

    for (auto* cli :
         {wrong.get(), lost.get(), plain.get(), scrambled.get(), caller.get(), callee.get()}) {
        EXPECT_EQ(cli->Quit(), 0) << cli->Output();
    }
}

TEST_F(CliE2eTest, DirectScrambledCallHasAudioBothWays)
{
    WriteToneWav(Path("a_in.wav"), kToneA, 5.0);
    WriteToneWav(Path("b_in.wav"), kToneB, 5.0);
    auto b = std::make_unique<CliProcess>(
        std::vector<std::string>{"--scramble", "on", "--auto-answer", "--audio",
                                 "file:" + Path("b_in.wav") + "," + Path("b_out.wav")},
        Path("b.log"));
    auto a = std::make_unique<CliProcess>(
        std::vector<std::string>{"--scramble", "on", "--audio",
                                 "file:" + Path("a_in.wav") + "," + Path("a_out.wav")},
        Path("a.log"));
    const int bPort = b->WaitListening();
    ASSERT_GT(bPort, 0) << b->Output();
    ASSERT_GT(a->WaitListening(), 0) << a->Output();
    a->Send("call sip:bob@127.0.0.1:" + std::to_string(bPort));
    ASSERT_FALSE(a->WaitLine("call-connected").empty()) << a->Output();
    ASSERT_FALSE(b->WaitLine("call-connected").empty()) << b->Output();
    EXPECT_TRUE(ReceivesAudio(*a, 50)) << a->Output();
    EXPECT_TRUE(ReceivesAudio(*b, 50)) << b->Output();
    a->Send("hangup");
    EXPECT_FALSE(b->WaitLine("call-ended").empty()) << b->Output();
    EXPECT_EQ(a->Quit(), 0);
    EXPECT_EQ(b->Quit(), 0);
    EXPECT_GT(ToneShare(Path("a_out.wav"), kToneB), 0.5);
    EXPECT_GT(ToneShare(Path("b_out.wav"), kToneA), 0.5);
}

TEST_F(CliE2eTest, BaresipAsTheFarEndThroughKamailio)
{
    Kamailio kamailio(dir_.path());
    ASSERT_TRUE(kamailio.ok());
    // baresip registered as 1004, answering by itself.
    BaresipPeer baresip(
        dir_.path() / "baresip",
        "<sip:1004@" + kamailio.server() + ">;auth_pass=pw1004;regint=600;answermode=auto");
    ASSERT_TRUE(baresip.WaitLog("200 OK")) << baresip.Log();
    WriteToneWav(Path("a_in.wav"), kToneA, 5.0);
    auto a = Client("a", kamailio, "1001",
                    {"--audio", "file:" + Path("a_in.wav") + "," + Path("a_out.wav")});
    ASSERT_TRUE(Registered(*a)) << a->Output();
    a->Send("call 1004");
    ASSERT_FALSE(a->WaitLine("call-connected").empty()) << a->Output() << baresip.Log();
    const auto connected = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReceivesAudio(*a, 50)) << a->Output();
    a->Send("dtmf 1");
    EXPECT_TRUE(baresip.WaitLog("received event: '1'")) << baresip.Log();
    const long seen = SecondsSince(connected);
    a->Send("hangup");
    const Record r = ParseRecord(a->WaitLine("call-record .*"));
    EXPECT_EQ(r.to, "1004");
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(r.duration, seen);
    EXPECT_EQ(a->Quit(), 0);
    // The dump of what baresip decoded is complete once its call has ended.
    EXPECT_TRUE(baresip.WaitLog("terminated (duration:")) << baresip.Log();
    baresip.Stop();
    EXPECT_GT(ToneShare(Path("a_out.wav"), 1000.0), 0.5);
    const std::string received = baresip.ReceivedWav();
    ASSERT_FALSE(received.empty()) << baresip.Log();
    EXPECT_GT(ToneShare(received, kToneA), 0.5);
}

TEST_F(CliE2eTest, ListeningLineComesFirstAndItsPortAnswers)
{
    // No --port: the client takes the first free port from 8090 and says which.
    auto cli = std::make_unique<CliProcess>(std::vector<std::string>{"--scramble", "off"},
                                            Path("cli.log"));
    const int port = cli->WaitListening();
    ASSERT_GT(port, 0) << cli->Output();
    EXPECT_EQ(cli->Output().rfind("listening " + std::to_string(port) + "\n", 0), 0u)
        << cli->Output();

    int peerPort = 0;
    const int fd = sip::test::BindLoopbackUdp(&peerPort);
    const std::string me = "127.0.0.1:" + std::to_string(peerPort);
    const std::string options =
        "OPTIONS sip:ua@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me +
        ";rport;branch=z9hG4bK-listening\r\nFrom: <sip:peer@" + me +
        ">;tag=1\r\nTo: <sip:ua@127.0.0.1>\r\nCall-ID: listening\r\nCSeq: 1 OPTIONS\r\n"
        "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd, options.data(), options.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd answer{fd, POLLIN, 0};
    char buffer[4096] = {};
    ssize_t n = 0;
    if (poll(&answer, 1, 5000) == 1) {
        n = recv(fd, buffer, sizeof(buffer) - 1, 0);
    }
    close(fd);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0).rfind("SIP/2.0 200", 0), 0u);
    EXPECT_EQ(cli->Quit(), 0);
}

TEST_F(CliE2eTest, BadInputKeepsTheClientRunning)
{
    auto cli = std::make_unique<CliProcess>(std::vector<std::string>{"--scramble", "off"},
                                            Path("cli.log"));
    ASSERT_GT(cli->WaitListening(), 0) << cli->Output();
    const char* bad[][2] = {
        {"frobnicate", "error unknown command frobnicate"},
        {"call", "error call needs a number or an address"},
        {"call 1234", "error not registered: a number needs an account"},
        {"dtmf", "error dtmf needs digits"},
        {"mute maybe", "error mute takes on or off"},
        {"register", "error register needs --server and --user"},
        {"resume", "error no held call"},
        {"stats", "error no call statistics"},
        {"record stop", "error not recording"},
        {"answer", "error no call to answer"},
    };
    for (const auto& [command, expected] : bad) {
        cli->Send(command);
        EXPECT_FALSE(cli->WaitLine(expected, 3000).empty()) << command << "\n" << cli->Output();
    }
    EXPECT_EQ(cli->Quit(), 0);
    EXPECT_TRUE(cli->HasLine("engine 3"));
}

}  // namespace
}  // namespace orvale::test

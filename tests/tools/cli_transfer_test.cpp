// SPDX-License-Identifier: GPL-3.0-or-later
// Blind transfer (RFC 3515) with whole processes on loopback. orvale-cli as the transferee of a
// transferor scripted on a raw socket (the wire checked byte for byte: 202 before the NOTIFYs,
// their exact sipfrag bodies, the BYE or the resume that follows) and of baresip through
// kamailio; orvale-cli as the transferor ("transfer NUMBER") of baresip, whose REFER handling
// calls another client. Each transfer is also checked by its events and by the new call's audio.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli_stats.h"
#include "common/wait_until.h"
#include "signalling/scripted_peer.h"
#include "sipstack/kamailio_fixture.h"
#include "sipstack/peer_process.h"
#include "tools/baresip_peer.h"
#include "tools/cli_process.h"
#include "tools/scratch_dir.h"
#include "tools/tone_util.h"

namespace orvale::test {
namespace {

using testing_support::Datagram;
using testing_support::HeaderLines;
using testing_support::ScriptedPeer;

constexpr double kToneB = 700.0;
constexpr double kToneC = 1300.0;
constexpr double kBaresipTone = 1000.0;  // baresip's ausine

// Whether the call of `cli` receives `count` more RTP packets than it had (fifty a second).
bool ReceivesAudio(CliProcess& cli, long count)
{
    const long from = std::max(0L, PacketsReceived(cli));
    return orvale::testing::WaitUntil([&] { return PacketsReceived(cli) >= from + count; },
                                      std::chrono::milliseconds(15000),
                                      std::chrono::milliseconds(100));
}

std::string Sdp(int port, const std::string& direction)
{
    return "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio " +
           std::to_string(port) +
           " RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=" + direction +
           "\r\n";
}

// The direction an answer takes to an offer (RFC 3264 §6.1).
std::string AnswerDirection(const std::string& offer)
{
    if (offer.find("a=sendonly") != std::string::npos)
        return "recvonly";
    if (offer.find("a=inactive") != std::string::npos)
        return "inactive";
    return "sendrecv";
}

// A user agent scripted on a raw socket, run by its own thread. It answers every INVITE with
// `invite_status` (a 200 carries an SDP answer), ACKs the 200 of its own INVITE, answers every
// other request 200, and keeps what it read, in order, for the test to check.
class ScriptedUa {
public:
    explicit ScriptedUa(int invite_status) : invite_status_(invite_status)
    {
        rtp_ = sip::test::BindLoopbackUdp(&rtp_port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedUa()
    {
        stop_ = true;
        thread_.join();
        close(rtp_);
    }
    ScriptedUa(const ScriptedUa&) = delete;
    ScriptedUa& operator=(const ScriptedUa&) = delete;

    std::string uri(const char* user) const { return peer_.uri(user); }

    // Calls the client on `port` and waits until its 200 is acknowledged.
    bool Call(int port)
    {
        const std::string target = "sip:b@127.0.0.1:" + std::to_string(port);
        peer_.Send(peer_.Request("INVITE", target, kCallId, 1, kTag, "<" + target + ">", "",
                                 Sdp(rtp_port_, "sendrecv")),
                   port);
        const int answered = WaitFor([](const Datagram& d) {
            return !d.IsRequest() && d.Method() == "INVITE" && d.Status() == 200;
        });
        port_ = port;
        return answered >= 0;
    }

    // A request inside the call, CSeq `cseq`.
    void SendInCall(const std::string& method, int cseq, const std::string& extra = "")
    {
        std::lock_guard lock(mutex_);
        peer_.Send(peer_.Request(method, remote_target_, kCallId, cseq, kTag, to_, extra), port_);
    }

    // Waits for a datagram `want` accepts, read at or after index `from`; its index, or -1.
    int WaitFor(const std::function<bool(const Datagram&)>& want, size_t from = 0,
                int timeout_ms = 15000)
    {
        int found = -1;
        orvale::testing::WaitUntil(
            [&] {
                std::lock_guard lock(mutex_);
                for (size_t i = from; i < seen_.size(); ++i) {
                    if (want(seen_[i])) {
                        found = static_cast<int>(i);
                        return true;
                    }
                }
                return false;
            },
            timeout_ms);
        return found;
    }
    // A copy of the datagram read at `index`.
    Datagram At(int index)
    {
        std::lock_guard lock(mutex_);
        const Datagram& d = seen_.at(static_cast<size_t>(index));
        Datagram copy;
        copy.text = d.text;
        copy.source_port = d.source_port;
        copy.msg = sip::SipMessage::Parse(d.text);
        return copy;
    }
    size_t Count()
    {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

private:
    static constexpr const char* kCallId = "transfer-call";
    static constexpr const char* kTag = "transferor";

    void Run()
    {
        while (!stop_) {
            auto d = peer_.Receive(
                nullptr, [](const Datagram&) { return true; }, 50);
            if (!d)
                continue;
            Handle(*d);
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(*d));
        }
    }

    void Handle(const Datagram& d)
    {
        if (!d.IsRequest()) {
            if (d.Method() == "INVITE" && d.Status() == 200) {
                std::lock_guard lock(mutex_);
                to_ = d.Header("To");
                remote_target_ = d.msg.Contact().value_or("");
                if (remote_target_.size() > 2 && remote_target_.front() == '<')
                    remote_target_ = remote_target_.substr(1, remote_target_.find('>') - 1);
                peer_.Send(peer_.Request("ACK", remote_target_, kCallId, 1, kTag, to_),
                           d.source_port);
            }
            return;
        }
        const std::string method = d.Method();
        if (method == "ACK")
            return;
        const std::string contact = "Contact: <" + peer_.uri("peer") + ">\r\n";
        if (method != "INVITE") {
            peer_.Send(ScriptedPeer::Answer(d, 200, "OK", "", "", "", "ua"), d.source_port);
        } else if (invite_status_ == 200) {
            peer_.Send(ScriptedPeer::Answer(d, 200, "OK", contact,
                                            Sdp(rtp_port_, AnswerDirection(d.Body())),
                                            "application/sdp", "ua"),
                       d.source_port);
        } else {
            peer_.Send(ScriptedPeer::Answer(d, invite_status_, "Busy Here", "", "", "", "ua"),
                       d.source_port);
        }
    }

    int invite_status_;
    ScriptedPeer peer_;
    int rtp_ = -1;  // takes the client's RTP so that nothing bounces
    int rtp_port_ = 0;
    int port_ = 0;
    std::string to_;             // the client's To, with its tag
    std::string remote_target_;  // the client's Contact
    std::mutex mutex_;
    std::vector<Datagram> seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool IsNotify(const Datagram& d)
{
    return d.IsRequest() && d.Method() == "NOTIFY";
}

// kamailio with the numbered users 1001–1004 (password "pw" + number).
class Kamailio : public sip::test::Kamailio {
public:
    explicit Kamailio(const std::filesystem::path& dir)
        : sip::test::Kamailio("tests/tools/peers/kamailio.cfg.in", dir, 170)
    {
    }
};

class CliTransferTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_.Path(name); }

    // A client sending a tone (silence when `hz` is 0) and recording what it hears.
    std::unique_ptr<CliProcess> Client(const std::string& name, double hz,
                                       std::vector<std::string> args)
    {
        args.insert(args.end(), {"--scramble", "off"});
        if (hz > 0) {
            WriteToneWav(Path(name + "_in.wav"), hz, 30.0);
            args.insert(args.end(), {"--audio", "file:" + Path(name + "_in.wav") + "," +
                                                    Path(name + "_out.wav")});
        }
        return std::make_unique<CliProcess>(args, Path(name + ".log"));
    }
    // A client registered as `user` at kamailio.
    std::unique_ptr<CliProcess> Registered(const std::string& name, const Kamailio& server,
                                           const std::string& user, double hz,
                                           std::vector<std::string> extra = {})
    {
        extra.insert(extra.end(),
                     {"--server", server.server(), "--user", user, "--password", "pw" + user});
        auto cli = Client(name, hz, extra);
        if (cli->WaitListening() > 0) {
            cli->Send("register");
            EXPECT_FALSE(cli->WaitLine("registration 2 200", 10000).empty()) << cli->Output();
        }
        return cli;
    }

    ScratchDir dir_{"cli-transfer"};
};

TEST_F(CliTransferTest, ReceivedTransferCallsTheTargetAndEndsTheTransferredCall)
{
    auto b = Client("b", kToneB, {"--auto-answer"});
    auto c = Client("c", kToneC, {"--auto-answer"});
    const int bPort = b->WaitListening();
    const int cPort = c->WaitListening();
    ASSERT_GT(bPort, 0);
    ASSERT_GT(cPort, 0);
    ScriptedUa transferor(200);
    ASSERT_TRUE(transferor.Call(bPort)) << b->Output();
    ASSERT_FALSE(b->WaitLine("call-connected").empty()) << b->Output();

    const size_t before = transferor.Count();
    transferor.SendInCall("REFER", 2,
                          "Refer-To: <sip:c@127.0.0.1:" + std::to_string(cPort) +
                              ">\r\nReferred-By: <" + transferor.uri("peer") + ">\r\n");
    // On the wire: the REFER's 202 first, then the NOTIFY saying "100 Trying", exactly.
    const int accepted = transferor.WaitFor(
        [](const Datagram& d) { return !d.IsRequest() && d.Method() == "REFER"; }, before);
    const int trying = transferor.WaitFor(IsNotify, before);
    ASSERT_GE(accepted, 0);
    ASSERT_GE(trying, 0);
    EXPECT_EQ(transferor.At(accepted).Status(), 202);
    EXPECT_LT(accepted, trying);
    const Datagram first = transferor.At(trying);
    EXPECT_EQ(first.Body(), "SIP/2.0 100 Trying\r\n");
    EXPECT_EQ(first.text.find('\0'), std::string::npos);
    EXPECT_EQ(first.Header("Content-Length"), "20");
    EXPECT_EQ(first.msg.ContentType(), "message/sipfrag");
    EXPECT_EQ(first.Header("Event"), "refer;id=2");
    EXPECT_EQ(first.Header("Subscription-State").rfind("active", 0), 0u);

    // By events: B calls C beside the transferred call, which it holds meanwhile; C answers.
    EXPECT_FALSE(b->WaitLine("new-call 0 c").empty()) << b->Output();
    EXPECT_FALSE(b->WaitLine("call-paused").empty()) << b->Output();
    EXPECT_FALSE(c->WaitLine("new-call 1 .*").empty()) << c->Output();
    EXPECT_FALSE(c->WaitLine("call-connected").empty()) << c->Output();
    // The last NOTIFY reports the target's 200 and ends the subscription; the BYE follows.
    const int done = transferor.WaitFor(IsNotify, static_cast<size_t>(trying) + 1);
    ASSERT_GE(done, 0);
    const Datagram last = transferor.At(done);
    EXPECT_EQ(last.Body(), "SIP/2.0 200 OK\r\n");
    EXPECT_EQ(last.Header("Subscription-State"), "terminated;reason=noresource");
    EXPECT_GE(
        transferor.WaitFor([](const Datagram& d) { return d.IsRequest() && d.Method() == "BYE"; },
                           static_cast<size_t>(done) + 1),
        0);
    // The transferred call is recorded (answered, incoming) and ended; the new one goes on.
    EXPECT_FALSE(b->WaitLine("call-record from=peer to=b status=0 direction=1 .*").empty())
        << b->Output();
    EXPECT_FALSE(b->WaitLine("call-ended").empty()) << b->Output();
    EXPECT_FALSE(b->WaitLine("call-connected").empty()) << b->Output();
    EXPECT_TRUE(ReceivesAudio(*b, 50)) << b->Output();
    EXPECT_TRUE(ReceivesAudio(*c, 50)) << c->Output();

    c->Send("hangup");
    EXPECT_FALSE(b->WaitLine("call-ended").empty()) << b->Output();
    EXPECT_EQ(b->Quit(), 0);
    EXPECT_EQ(c->Quit(), 0);
    // What each side of the new call heard is the other's tone.
    EXPECT_GT(ToneShare(Path("b_out.wav"), kToneC), 0.5);
    EXPECT_GT(ToneShare(Path("c_out.wav"), kToneB), 0.5);
}

TEST_F(CliTransferTest, RefusedTransferIsReportedAndTheCallResumed)
{
    auto b = Client("b", 0, {"--auto-answer"});
    const int bPort = b->WaitListening();
    ASSERT_GT(bPort, 0);
    ScriptedUa transferor(200);
    ScriptedUa busy(486);
    ASSERT_TRUE(transferor.Call(bPort)) << b->Output();
    ASSERT_FALSE(b->WaitLine("call-connected").empty()) << b->Output();

    const size_t before = transferor.Count();
    transferor.SendInCall("REFER", 2, "Refer-To: " + busy.uri("busy") + "\r\n");
    const int trying = transferor.WaitFor(IsNotify, before);
    ASSERT_GE(trying, 0);
    EXPECT_EQ(transferor.At(trying).Body(), "SIP/2.0 100 Trying\r\n");
    EXPECT_GE(busy.WaitFor([](const Datagram& d) { return d.Method() == "INVITE"; }), 0);
    // The target's refusal is the last NOTIFY; the held call is then taken off hold (a
    // re-INVITE offering sendrecv), never ended by us.
    const int refused = transferor.WaitFor(IsNotify, static_cast<size_t>(trying) + 1);
    ASSERT_GE(refused, 0);
    EXPECT_EQ(transferor.At(refused).Body(), "SIP/2.0 486 Busy Here\r\n");
    EXPECT_EQ(transferor.At(refused).Header("Subscription-State"), "terminated;reason=noresource");
    const int resumed = transferor.WaitFor(
        [](const Datagram& d) {
            return d.IsRequest() && d.Method() == "INVITE" &&
                   d.Body().find("a=sendrecv") != std::string::npos;
        },
        static_cast<size_t>(refused) + 1);
    EXPECT_GE(resumed, 0);
    EXPECT_FALSE(b->WaitLine("call-failed 486").empty()) << b->Output();
    EXPECT_FALSE(b->WaitLine("call-resuming").empty()) << b->Output();
    EXPECT_FALSE(b->WaitLine("call-connected").empty()) << b->Output();
    EXPECT_LT(transferor.WaitFor(
                  [](const Datagram& d) { return d.IsRequest() && d.Method() == "BYE"; }, 0, 0),
              0);

    // The transferor decides the rest: its BYE ends the call.
    transferor.SendInCall("BYE", 3);
    EXPECT_FALSE(b->WaitLine("call-ended").empty()) << b->Output();
    EXPECT_EQ(b->Quit(), 0);
}

TEST_F(CliTransferTest, BaresipTransfersUsThroughKamailio)
{
    Kamailio kamailio(dir_.path());
    ASSERT_TRUE(kamailio.ok());
    BaresipPeer baresip(dir_.path() / "baresip",
                        "<sip:1004@" + kamailio.server() + ">;auth_pass=pw1004;regint=600", true);
    ASSERT_TRUE(baresip.WaitLog("200 OK")) << baresip.Log();
    auto b = Registered("b", kamailio, "1002", kToneB, {"--auto-answer"});
    auto c = Registered("c", kamailio, "1003", kToneC, {"--auto-answer"});

    ASSERT_TRUE(baresip.Command("dial", "sip:1002@" + kamailio.server()));
    ASSERT_FALSE(b->WaitLine("call-connected").empty()) << b->Output() << baresip.Log();
    ASSERT_TRUE(baresip.WaitLog("Call established")) << baresip.Log();
    ASSERT_TRUE(baresip.Command("transfer", "sip:1003@" + kamailio.server()));

    EXPECT_FALSE(b->WaitLine("new-call 0 1003").empty()) << b->Output();
    EXPECT_FALSE(c->WaitLine("new-call 1 1002").empty()) << c->Output();
    EXPECT_FALSE(c->WaitLine("call-connected").empty()) << c->Output();
    // The transferred call is recorded (answered, incoming) and ended.
    EXPECT_FALSE(b->WaitLine("call-record from=1004 to=1002 status=0 direction=1 .*").empty())
        << b->Output();
    EXPECT_FALSE(b->WaitLine("call-ended").empty()) << b->Output();
    EXPECT_TRUE(ReceivesAudio(*b, 50)) << b->Output();
    EXPECT_TRUE(ReceivesAudio(*c, 50)) << c->Output();

    // On the wire, as baresip traced it: our 202, then NOTIFYs with the exact status lines, then
    // the transferred call's BYE (baresip sends its own on our 200 as well; both are answered).
    const std::string log = baresip.Log();
    const size_t accepted = log.find("SIP/2.0 202 Accepted");
    const size_t trying = log.find("\r\n\r\nSIP/2.0 100 Trying\r\n");
    const size_t ok = log.find("\r\n\r\nSIP/2.0 200 OK\r\n", trying);
    EXPECT_NE(accepted, std::string::npos);
    EXPECT_LT(accepted, trying);
    ASSERT_NE(ok, std::string::npos) << log;
    EXPECT_NE(log.find("BYE sip:", ok), std::string::npos);

    b->Send("hangup");
    EXPECT_FALSE(c->WaitLine("call-ended").empty()) << c->Output();
    EXPECT_EQ(b->Quit(), 0);
    EXPECT_EQ(c->Quit(), 0);
    EXPECT_GT(ToneShare(Path("c_out.wav"), kToneB), 0.5);
}

TEST_F(CliTransferTest, TransferCommandWithBaresipAsTheTransferee)
{
    Kamailio kamailio(dir_.path());
    ASSERT_TRUE(kamailio.ok());
    BaresipPeer baresip(
        dir_.path() / "baresip",
        "<sip:1004@" + kamailio.server() + ">;auth_pass=pw1004;regint=600;answermode=auto", true);
    ASSERT_TRUE(baresip.WaitLog("200 OK")) << baresip.Log();
    auto a = Registered("a", kamailio, "1001", kToneB);
    auto c = Registered("c", kamailio, "1003", kToneC);
    a->Send("call 1004");
    ASSERT_FALSE(a->WaitLine("call-connected").empty()) << a->Output() << baresip.Log();

    // C turns the first transfer down: A hears of it and keeps its call.
    a->Send("transfer 1003");
    EXPECT_FALSE(a->WaitLine("transfer-accepted 202").empty()) << a->Output();
    EXPECT_FALSE(a->WaitLine("transfer-progress 100").empty()) << a->Output();
    ASSERT_FALSE(c->WaitLine("new-call 1 1004").empty()) << c->Output();
    c->Send("hangup");
    EXPECT_FALSE(a->WaitLine("transfer-failed 603").empty()) << a->Output();
    EXPECT_FALSE(a->HasLine("call-ended"));
    EXPECT_TRUE(ReceivesAudio(*a, 25)) << a->Output();

    // The second one C answers: baresip talks to C, and A's call ends.
    a->Send("transfer 1003");
    EXPECT_FALSE(a->WaitLine("transfer-accepted 202").empty()) << a->Output();
    EXPECT_FALSE(a->WaitLine("transfer-progress 100").empty()) << a->Output();
    ASSERT_FALSE(c->WaitLine("new-call 1 1004").empty()) << c->Output();
    c->Send("answer");
    EXPECT_FALSE(a->WaitLine("transfer-succeeded 200").empty()) << a->Output();
    EXPECT_FALSE(a->WaitLine("call-record from=1001 to=1004 status=0 direction=0 .*").empty())
        << a->Output();
    EXPECT_FALSE(a->WaitLine("call-ended").empty()) << a->Output();
    EXPECT_FALSE(c->WaitLine("call-connected").empty()) << c->Output();
    EXPECT_TRUE(ReceivesAudio(*c, 50)) << c->Output();
    // baresip's own NOTIFYs, as it traced them: each status line for its REFER.
    const std::string log = baresip.Log();
    EXPECT_NE(log.find("\r\n\r\nSIP/2.0 603 Decline"), std::string::npos);
    EXPECT_NE(log.find("\r\n\r\nSIP/2.0 200 OK"), std::string::npos);

    c->Send("hangup");
    EXPECT_TRUE(baresip.WaitLog("terminated (duration:")) << baresip.Log();
    EXPECT_EQ(a->Quit(), 0);
    EXPECT_EQ(c->Quit(), 0);
    EXPECT_GT(ToneShare(Path("c_out.wav"), kBaresipTone), 0.5);
}

}  // namespace
}  // namespace orvale::test

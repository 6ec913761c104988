// SPDX-License-Identifier: GPL-3.0-or-later
// Blind transfer (RFC 3515) through the engine against scripted peers on loopback, for the cases
// whose timing a whole-process test cannot choose: the target failing before our hold is
// confirmed, a second REFER while one runs, the transferor hanging up during the transfer, and
// as transferor a refused REFER and a subscription that ends without an outcome.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/wait_until.h"
#include "engine/sip_engine_impl.h"
#include "signalling/scripted_peer.h"

namespace orvale {
namespace {

using testing_support::Datagram;
using testing_support::ScriptedPeer;

std::string Sdp(const std::string& direction)
{
    return "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=" +
           direction + "\r\n";
}

// Keeps the engine's calls and transfer states.
class Observer final : public SipEngineStateObserver {
public:
    void OnEngineState(int) override {}
    void OnRegistrationState(int, int) override {}
    void OnNewCall(int direction, const char*, bool) override
    {
        lines.push_back("new-call " + std::to_string(direction));
    }
    void OnCallProgress() override {}
    void OnCallRinging() override {}
    void OnCallConnected() override { lines.push_back("connected"); }
    void OnCallPaused() override { lines.push_back("paused"); }
    void OnCallResuming() override { lines.push_back("resuming"); }
    void OnCallEnded() override { lines.push_back("ended"); }
    void OnCallFailed(int code) override { lines.push_back("failed " + std::to_string(code)); }
    void OnNetworkQuality(int) override {}
    void OnDtmfReceived(char) override {}
    void OnCallLogUpdated(const CallRecord*) override {}
    void OnReserved(int, int) override {}
    void OnTransferState(int state, int code) override
    {
        lines.push_back("transfer " + std::to_string(state) + " " + std::to_string(code));
    }

    bool Saw(const std::string& line) const
    {
        for (const auto& l : lines) {
            if (l == line)
                return true;
        }
        return false;
    }

    std::vector<std::string> lines;
};

class TransferTest : public ::testing::Test {
protected:
    // A scripted peer whose datagrams are kept until a test takes them, in order.
    struct Inbox {
        ScriptedPeer peer;
        std::list<Datagram> waiting;
    };

    void SetUp() override
    {
        setenv("ORVALE_AUDIO", "null", 1);
        engine_ = std::make_unique<SipEngineImpl>();
        engine_->SetObserver(&observer_);
        ASSERT_EQ(engine_->Init(), 0);
        engine_->SetScrambling(0, 0);
        ASSERT_EQ(engine_->SetSipPort(0), 0);
        port_ = engine_->SipPort();
    }
    void TearDown() override
    {
        engine_->Release();
        engine_.reset();
    }

    // Runs the engine until `in` has read a datagram `want` accepts, and takes it.
    std::optional<Datagram> Next(Inbox& in, const std::function<bool(const Datagram&)>& want,
                                 int timeout_ms = 5000)
    {
        std::optional<Datagram> found;
        orvale::testing::WaitUntil(
            [&] {
                engine_->Iterate();
                while (auto d = in.peer.Receive(
                           nullptr, [](const Datagram&) { return true; }, 1)) {
                    in.waiting.push_back(std::move(*d));
                }
                for (auto it = in.waiting.begin(); it != in.waiting.end(); ++it) {
                    if (want(*it)) {
                        found = std::move(*it);
                        in.waiting.erase(it);
                        return true;
                    }
                }
                return false;
            },
            timeout_ms);
        return found;
    }
    std::optional<Datagram> NextRequest(Inbox& in, const std::string& method, int timeout_ms = 5000)
    {
        return Next(
            in, [&](const Datagram& d) { return d.IsRequest() && d.Method() == method; },
            timeout_ms);
    }
    std::optional<Datagram> NextAnswer(Inbox& in, const std::string& method)
    {
        return Next(in, [&](const Datagram& d) { return !d.IsRequest() && d.Method() == method; });
    }
    // Runs the engine for `ms` milliseconds.
    void Run(int ms)
    {
        orvale::testing::WaitUntil(
            [&] {
                engine_->Iterate();
                return false;
            },
            ms);
    }

    void Answer(Inbox& in, const Datagram& request, int status, const std::string& reason,
                const std::string& body = "")
    {
        const std::string contact = "Contact: <" + in.peer.uri() + ">\r\n";
        in.peer.Send(
            ScriptedPeer::Answer(request, status, reason, contact, body, "application/sdp", "peer"),
            request.source_port);
    }

    // The transferor calls the engine, which answers: the call is established.
    void Establish()
    {
        const std::string uri = "sip:me@127.0.0.1:" + std::to_string(port_);
        transferor_.peer.Send(transferor_.peer.Request("INVITE", uri, kCallId, 1, "xfer",
                                                       "<" + uri + ">", "", Sdp("sendrecv")),
                              port_);
        orvale::testing::WaitUntil(
            [&] {
                engine_->Iterate();
                return engine_->HasCall();
            },
            5000);
        ASSERT_EQ(engine_->AnswerCall(), 0);
        auto ok = Next(transferor_, [](const Datagram& d) {
            return !d.IsRequest() && d.Method() == "INVITE" && d.Status() == 200;
        });
        ASSERT_TRUE(ok);
        to_ = ok->Header("To");
        target_ = ok->msg.Contact().value_or("");
        target_ = target_.substr(1, target_.find('>') - 1);
        InCall("ACK", 1);
    }
    void InCall(const std::string& method, int cseq, const std::string& extra = "")
    {
        transferor_.peer.Send(
            transferor_.peer.Request(method, target_, kCallId, cseq, "xfer", to_, extra), port_);
    }
    // A NOTIFY of the transferor's REFER subscription, from the transferee.
    void Notify(int cseq, const std::string& state, const std::string& sipfrag)
    {
        transferor_.peer.Send(
            transferor_.peer.Request("NOTIFY", target_, kCallId, cseq, "xfer", to_,
                                     "Event: refer\r\nSubscription-State: " + state + "\r\n",
                                     sipfrag, "message/sipfrag"),
            port_);
    }
    // Answers the target's OPTIONS ping and returns its INVITE.
    std::optional<Datagram> TargetInvite()
    {
        if (auto ping = NextRequest(target_peer_, "OPTIONS"))
            Answer(target_peer_, *ping, 200, "OK");
        return NextRequest(target_peer_, "INVITE");
    }

    static constexpr const char* kCallId = "transferred";
    std::unique_ptr<SipEngineImpl> engine_;
    Observer observer_;
    int port_ = 0;
    Inbox transferor_;
    Inbox target_peer_;
    std::string to_;      // the engine's To in the call, with its tag
    std::string target_;  // the engine's Contact
};

TEST_F(TransferTest, TargetFailingBeforeTheHoldIsConfirmedStillResumesTheCall)
{
    Establish();
    InCall("REFER", 2, "Refer-To: " + target_peer_.peer.uri("target") + "\r\n");
    ASSERT_TRUE(NextAnswer(transferor_, "REFER"));
    // Our hold waits for its answer while the target refuses.
    auto hold = NextRequest(transferor_, "INVITE");
    ASSERT_TRUE(hold);
    EXPECT_NE(hold->Body().find("a=sendonly"), std::string::npos);
    auto trying = NextRequest(transferor_, "NOTIFY");
    ASSERT_TRUE(trying);
    Answer(transferor_, *trying, 200, "OK");
    auto invite = TargetInvite();
    ASSERT_TRUE(invite);
    Answer(target_peer_, *invite, 486, "Busy Here");
    auto busy = NextRequest(transferor_, "NOTIFY");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->Body(), "SIP/2.0 486 Busy Here\r\n");
    Answer(transferor_, *busy, 200, "OK");
    EXPECT_FALSE(observer_.Saw("resuming"));

    // Once the hold is confirmed, the call is taken off hold at once.
    Answer(transferor_, *hold, 200, "OK", Sdp("recvonly"));
    auto resume = Next(transferor_, [](const Datagram& d) {
        return d.IsRequest() && d.Method() == "INVITE" &&
               d.Body().find("a=sendrecv") != std::string::npos;
    });
    ASSERT_TRUE(resume);
    Answer(transferor_, *resume, 200, "OK", Sdp("sendrecv"));
    Run(200);
    EXPECT_TRUE(observer_.Saw("paused"));
    EXPECT_TRUE(observer_.Saw("resuming"));
    EXPECT_EQ(observer_.lines.back(), "connected");
    EXPECT_TRUE(engine_->HasCall());
}

TEST_F(TransferTest, FailedTransferOfACallTheUserHeldLeavesItHeld)
{
    Establish();
    ASSERT_EQ(engine_->HoldCall(), 0);
    auto hold = NextRequest(transferor_, "INVITE");
    ASSERT_TRUE(hold);
    Answer(transferor_, *hold, 200, "OK", Sdp("recvonly"));
    InCall("REFER", 2, "Refer-To: " + target_peer_.peer.uri("target") + "\r\n");
    auto trying = NextRequest(transferor_, "NOTIFY");
    ASSERT_TRUE(trying);
    Answer(transferor_, *trying, 200, "OK");
    auto invite = TargetInvite();
    ASSERT_TRUE(invite);
    Answer(target_peer_, *invite, 486, "Busy Here");
    auto busy = NextRequest(transferor_, "NOTIFY");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->Body(), "SIP/2.0 486 Busy Here\r\n");
    Answer(transferor_, *busy, 200, "OK");
    // No re-INVITE: the hold is the user's to undo.
    EXPECT_FALSE(NextRequest(transferor_, "INVITE", 500));
    EXPECT_FALSE(observer_.Saw("resuming"));
    EXPECT_EQ(engine_->ResumeCall(), 0);
    EXPECT_TRUE(NextRequest(transferor_, "INVITE"));
}

TEST_F(TransferTest, SecondReferFailsAtOnceAndTheTransferorsByeLeavesTheNewCall)
{
    Establish();
    InCall("REFER", 2, "Refer-To: " + target_peer_.peer.uri("target") + "\r\n");
    auto hold = NextRequest(transferor_, "INVITE");
    ASSERT_TRUE(hold);
    Answer(transferor_, *hold, 200, "OK", Sdp("recvonly"));
    auto trying = NextRequest(transferor_, "NOTIFY");
    ASSERT_TRUE(trying);
    EXPECT_EQ(trying->Header("Event"), "refer;id=2");
    Answer(transferor_, *trying, 200, "OK");
    auto invite = TargetInvite();
    ASSERT_TRUE(invite);
    Answer(target_peer_, *invite, 180, "Ringing");

    // Another REFER while the target rings: accepted, then failed at once under its own id.
    InCall("REFER", 3, "Refer-To: <sip:other@127.0.0.1:9>\r\n");
    auto second = Next(transferor_, [](const Datagram& d) {
        return d.IsRequest() && d.Method() == "NOTIFY" && d.Header("Event") == "refer;id=3";
    });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Body(), "SIP/2.0 503 Service Unavailable\r\n");
    EXPECT_EQ(second->Header("Subscription-State"), "terminated;reason=noresource");
    Answer(transferor_, *second, 200, "OK");

    // The transferor hangs up: the transferred call ends, the new one goes on and connects,
    // and nothing more is sent in the ended dialog.
    InCall("BYE", 4);
    ASSERT_TRUE(NextAnswer(transferor_, "BYE"));
    Answer(target_peer_, *invite, 200, "OK", Sdp("sendrecv"));
    ASSERT_TRUE(NextRequest(target_peer_, "ACK"));
    Run(300);
    EXPECT_TRUE(observer_.Saw("ended"));
    EXPECT_EQ(observer_.lines.back(), "connected");
    EXPECT_TRUE(engine_->HasCall());
    EXPECT_FALSE(Next(
        transferor_,
        [](const Datagram& d) {
            return d.IsRequest() && (d.Method() == "NOTIFY" || d.Method() == "BYE") &&
                   d.Header("Event") != "refer;id=3";
        },
        300));
}

TEST_F(TransferTest, RefusedReferAndUnresolvedSubscriptionAreFailuresThatKeepTheCall)
{
    // TransferCall builds the target from the account; the registrar never answers.
    Inbox registrar;
    ASSERT_EQ(engine_->Register("me", "pw", nullptr,
                                ("127.0.0.1:" + std::to_string(registrar.peer.port())).c_str()),
              0);
    Establish();

    ASSERT_EQ(engine_->TransferCall("1003"), 0);
    auto refused = NextRequest(transferor_, "REFER");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Header("Refer-to"),
              "sip:1003@127.0.0.1:" + std::to_string(registrar.peer.port()));
    Answer(transferor_, *refused, 603, "Decline");
    Run(100);
    EXPECT_TRUE(observer_.Saw("transfer 3 603"));

    ASSERT_EQ(engine_->TransferCall("1003"), 0);
    auto refer = NextRequest(transferor_, "REFER");
    ASSERT_TRUE(refer);
    Answer(transferor_, *refer, 202, "Accepted");
    // NOTIFYs: the target is tried, then the subscription ends before any outcome.
    Notify(2, "active;expires=60", "SIP/2.0 100 Trying\r\n");
    Notify(3, "terminated;reason=timeout", "SIP/2.0 180 Ringing\r\n");
    ASSERT_TRUE(NextAnswer(transferor_, "NOTIFY"));
    ASSERT_TRUE(NextAnswer(transferor_, "NOTIFY"));
    Run(100);
    const std::vector<std::string> expected = {"transfer 3 603", "transfer 0 202", "transfer 1 100",
                                               "transfer 1 180", "transfer 3 0"};
    std::vector<std::string> transfers;
    for (const auto& line : observer_.lines) {
        if (line.rfind("transfer ", 0) == 0)
            transfers.push_back(line);
    }
    EXPECT_EQ(transfers, expected);
    // A late NOTIFY saying 200 no longer ends the call.
    Notify(4, "terminated", "SIP/2.0 200 OK\r\n");
    ASSERT_TRUE(NextAnswer(transferor_, "NOTIFY"));
    EXPECT_FALSE(NextRequest(transferor_, "BYE", 300));
    EXPECT_FALSE(observer_.Saw("ended"));
    EXPECT_TRUE(engine_->HasCall());
}

}  // namespace
}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Incoming INVITEs from a raw UDP peer on loopback: a second INVITE with the same From and To
// while the first still rings is refused busy, the first call is unaffected; a local hang-up of
// the ringing call declines it.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/wait_until.h"
#include "core/log_lines.h"
#include "engine/call_observer.h"
#include "engine/sip_engine_impl.h"
#include "sipstack/test_peer.h"

namespace orvale {
namespace {

using Observer = test::CallObserver;

using orvale::testing::WaitUntil;
using sip::test::RawPeer;

void Invite(RawPeer& peer, int to_port, const std::string& call_id, const std::string& branch)
{
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
        "t=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const std::string me = "127.0.0.1:" + std::to_string(peer.port());
    const std::string them = "127.0.0.1:" + std::to_string(to_port);
    peer.SendRawTo("INVITE sip:bob@" + them + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me +
                       ";branch=" + branch + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:alice@" +
                       me + ">;tag=" + branch + "\r\nTo: <sip:bob@" + them +
                       ">\r\nCall-ID: " + call_id + "\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@" +
                       me + ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
                       std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
                   to_port);
}

// The CANCEL of the INVITE sent by Invite with the same Call-ID and branch.
void Cancel(RawPeer& peer, int to_port, const std::string& call_id, const std::string& branch)
{
    const std::string me = "127.0.0.1:" + std::to_string(peer.port());
    const std::string them = "127.0.0.1:" + std::to_string(to_port);
    peer.SendRawTo("CANCEL sip:bob@" + them + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=" +
                       branch + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:alice@" + me +
                       ">;tag=" + branch + "\r\nTo: <sip:bob@" + them + ">\r\nCall-ID: " + call_id +
                       "\r\nCSeq: 1 CANCEL\r\nContent-Length: 0\r\n\r\n",
                   to_port);
}

// Adds the status lines of the answers received so far, with their Call-ID.
void Drain(RawPeer& peer, std::vector<std::string>& answers)
{
    while (auto text = peer.ReceiveRaw(0)) {
        if (text->rfind("SIP/2.0 ", 0) != 0) {
            continue;
        }
        const size_t at = text->find("Call-ID: ");
        const std::string callId =
            at == std::string::npos ? "" : text->substr(at + 9, text->find("\r\n", at) - at - 9);
        const size_t cseq = text->find("CSeq: ");
        const std::string method =
            cseq == std::string::npos ? ""
                                      : text->substr(cseq + 6, text->find("\r\n", cseq) - cseq - 6);
        answers.push_back(text->substr(8, 3) + " " + callId);
        if (method.find("CANCEL") != std::string::npos)
            answers.back() += " (CANCEL)";
    }
}

bool Has(const std::vector<std::string>& answers, const std::string& what)
{
    for (const auto& a : answers) {
        if (a == what) {
            return true;
        }
    }
    return false;
}

TEST(IncomingCallTest, DuplicateInviteIsRefusedBusyAndHangupDeclinesTheRingingCall)
{
    setenv("ORVALE_AUDIO", "null", 1);
    auto engine = std::make_unique<SipEngineImpl>();
    Observer observer;
    engine->SetObserver(&observer);
    ASSERT_EQ(engine->Init(), 0);
    engine->SetScrambling(0, 0);
    ASSERT_EQ(engine->SetSipPort(0), 0);
    const int port = engine->SipPort();
    ASSERT_GT(port, 0);

    LogLines log;
    RawPeer peer;
    std::vector<std::string> answers;
    // Runs the engine and collects the peer's answers until `done` holds (5 s at most).
    auto runUntil = [&](auto done) {
        return WaitUntil(
            [&] {
                engine->Iterate();
                Drain(peer, answers);
                return done();
            },
            std::chrono::seconds(5));
    };
    Invite(peer, port, "first@test", "z9hG4bK-1");
    ASSERT_TRUE(runUntil([&] { return Has(answers, "180 first@test"); }));
    ASSERT_EQ(observer.new_calls, std::vector<int>{1});
    EXPECT_TRUE(engine->IsIncomingCall());
    EXPECT_EQ(engine->GetCallDuration(), 0);  // ringing: not connected yet

    Invite(peer, port, "second@test", "z9hG4bK-2");
    ASSERT_TRUE(runUntil([&] { return Has(answers, "486 second@test"); }));
    EXPECT_TRUE(log.Contains("Receiving duplicated call, refusing this one."));
    EXPECT_EQ(observer.new_calls.size(), 1u);
    EXPECT_TRUE(engine->HasCall());

    engine->HangupAll();
    // A ringing call hung up here is declined.
    ASSERT_TRUE(runUntil([&] { return Has(answers, "603 first@test"); }));
    EXPECT_FALSE(Has(answers, "486 first@test"));
    ASSERT_EQ(observer.records.size(), 1u);
    EXPECT_EQ(observer.records[0].status, 3);  // declined locally while ringing
    EXPECT_EQ(observer.records[0].direction, 1);
    EXPECT_STREQ(observer.records[0].from, "alice");
    EXPECT_EQ(observer.ended, 1);
    EXPECT_FALSE(engine->HasCall());
    EXPECT_EQ(engine->Release(), 0);
}

// A CANCEL whose 487 went out before the application answers (its event still queued) wins:
// the late answer is refused, the call is never reported connected, the record says missed, and
// no 200 answers the INVITE.
TEST(IncomingCallTest, CancelThatCrossesTheLocalAnswerWinsOnTheWireAndInTheRecord)
{
    setenv("ORVALE_AUDIO", "null", 1);
    auto engine = std::make_unique<SipEngineImpl>();
    Observer observer;
    engine->SetObserver(&observer);
    ASSERT_EQ(engine->Init(), 0);
    engine->SetScrambling(0, 0);
    ASSERT_EQ(engine->SetSipPort(0), 0);
    const int port = engine->SipPort();
    RawPeer peer;
    std::vector<std::string> answers;
    auto runUntil = [&](auto done) {
        return WaitUntil(
            [&] {
                engine->Iterate();
                Drain(peer, answers);
                return done();
            },
            std::chrono::seconds(5));
    };
    Invite(peer, port, "cancelled@test", "z9hG4bK-c");
    ASSERT_TRUE(runUntil([&] { return Has(answers, "180 cancelled@test"); }));
    ASSERT_TRUE(engine->IsIncomingCall());

    // The stack answers the CANCEL and the INVITE on its own thread; the engine does not look.
    Cancel(peer, port, "cancelled@test", "z9hG4bK-c");
    ASSERT_TRUE(WaitUntil(
        [&] {
            Drain(peer, answers);
            return Has(answers, "487 cancelled@test");
        },
        std::chrono::seconds(5)));
    EXPECT_TRUE(Has(answers, "200 cancelled@test (CANCEL)"));
    EXPECT_NE(engine->AnswerCall(), 0);

    ASSERT_TRUE(runUntil([&] { return observer.ended == 1; }));
    EXPECT_EQ(observer.connected, 0);
    ASSERT_EQ(observer.records.size(), 1u);
    EXPECT_EQ(observer.records[0].status, 2);  // missed
    EXPECT_EQ(observer.records[0].duration, 0);
    engine->Iterate();
    Drain(peer, answers);
    EXPECT_FALSE(Has(answers, "200 cancelled@test"));
    EXPECT_FALSE(engine->HasCall());
    EXPECT_EQ(engine->Release(), 0);
}

}  // namespace
}  // namespace orvale

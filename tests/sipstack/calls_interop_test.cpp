// SPDX-License-Identifier: GPL-3.0-or-later
// Calls against sipp (caller and callee, CANCEL, rejections, a retransmitted INVITE) and through
// kamailio (407 challenge, record-routing, BYE along the route set).
#include <gtest/gtest.h>

#include <fstream>

#include "sipstack/kamailio_fixture.h"
#include "sipstack/sipp_fixture.h"
#include "sipstack/test_peer.h"

namespace orvale::sip {
namespace {

using test::Sipp;
using test::WaitFor;

// Offer sent with each INVITE built by Invite() and with the 200 built in CalleeAnswersSippUac;
// tests check answers for "m=audio" rather than for this exact text.
constexpr const char* kSdp =
    "v=0\r\no=orvale 1 1 IN IP4 127.0.0.1\r\ns=call\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

class SipCallsInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSipScrambling(0);
        ASSERT_EQ(stack.Init(), kSipOk);
        stack.SetUserAgent("orvale-test");
        // Port 0 lets the system pick a free port; tests read it back with ListenPort() to point a
        // sipp caller at the stack.
        ASSERT_EQ(stack.Listen("127.0.0.1", 0), kSipOk);
    }
    void TearDown() override { stack.Shutdown(); }

    // Returns the cid from CallSendInitialInvite, or -1 when the INVITE cannot be built; tests
    // assert the result is above 0.
    int Invite(const std::string& to, const std::string& route = "")
    {
        SipMessage invite;
        // The lock is held across build and send so both act on the same stack state.
        SipStackLock lock(stack);
        if (stack.CallBuildInitialInvite(&invite, to, "<sip:alice@127.0.0.1>", route,
                                         "Phone call") != kSipOk) {
            return -1;
        }
        invite.SetBody(kSdp, "application/sdp");
        return stack.CallSendInitialInvite(std::move(invite));
    }

    void Ack(const SipEvent& answered)
    {
        SipStackLock lock(stack);
        SipMessage ack;
        // The ACK goes to the dialog (did) of the 2xx event, so Ack needs an event whose did is
        // set.
        ASSERT_EQ(stack.CallBuildAck(answered.did, &ack), kSipOk);
        ASSERT_EQ(stack.CallSendAck(answered.did, std::move(ack)), kSipOk);
    }

    SipStack stack;
};

TEST_F(SipCallsInterop, CallerCompletesACallWithSippUas)
{
    Sipp sipp(test::PeerFile("uas_answer.xml"));
    const int cid = Invite(sipp.uri());
    ASSERT_GT(cid, 0);
    auto ringing = WaitFor(stack, SipEventType::kCallRinging, 5000);
    ASSERT_TRUE(ringing) << sipp.Log();
    EXPECT_EQ(ringing->cid, cid);
    EXPECT_EQ(ringing->StatusCode(), 180);
    auto answered = WaitFor(stack, SipEventType::kCallAnswered, 5000);
    ASSERT_TRUE(answered) << sipp.Log();
    EXPECT_EQ(answered->cid, cid);
    EXPECT_GT(answered->did, 0);
    EXPECT_NE(answered->response.Body().find("m=audio"), std::string::npos);
    Ack(*answered);
    // Ends the confirmed dialog, which sends a BYE whose 200 is reported as kCallMessageAnswered.
    ASSERT_EQ(stack.CallTerminate(cid, answered->did), kSipOk);
    auto bye_ok = WaitFor(stack, SipEventType::kCallMessageAnswered, 5000);
    ASSERT_TRUE(bye_ok) << sipp.Log();
    EXPECT_EQ(bye_ok->request.Method(), "BYE");
    // The ACK to a 2xx keeps the INVITE's CSeq, so the BYE is the dialog's next request: INVITE
    // CSeq n gives BYE n+1.
    EXPECT_EQ(bye_ok->request.CSeqNumber(), answered->request.CSeqNumber() + 1);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Log();
    // The release comes after sipp has exited, hence the longer wait.
    EXPECT_TRUE(WaitFor(stack, SipEventType::kCallReleased, 8000));
}

TEST_F(SipCallsInterop, CalleeAnswersSippUac)
{
    // sipp runs as the caller toward our listening port.
    Sipp sipp("uac", "127.0.0.1:" + std::to_string(stack.ListenPort()));
    auto invite = WaitFor(stack, SipEventType::kCallInvite, 5000);
    ASSERT_TRUE(invite) << sipp.Log();
    EXPECT_GT(invite->cid, 0);
    EXPECT_GT(invite->did, 0);
    EXPECT_NE(invite->request.Body().find("m=audio"), std::string::npos);
    {
        SipStackLock lock(stack);
        // A 180 needs no body, so an empty message is passed and the stack fills it in.
        ASSERT_EQ(stack.CallSendAnswer(invite->tid, 180, SipMessage()), kSipOk);
        SipMessage ok;
        // The 200 is built first so the SDP body can be added before sending.
        ASSERT_EQ(stack.CallBuildAnswer(invite->tid, 200, &ok), kSipOk);
        ok.SetBody(kSdp, "application/sdp");
        ASSERT_EQ(stack.CallSendAnswer(invite->tid, 200, std::move(ok)), kSipOk);
    }
    auto ack = WaitFor(stack, SipEventType::kCallAck, 5000);
    ASSERT_TRUE(ack) << sipp.Log();
    EXPECT_EQ(ack->cid, invite->cid);
    EXPECT_EQ(ack->did, invite->did);
    SipMessage late;  // no answer once the INVITE transaction completed
    EXPECT_NE(stack.CallBuildAnswer(invite->tid, 486, &late), kSipOk);
    auto closed = WaitFor(stack, SipEventType::kCallClosed, 5000);
    ASSERT_TRUE(closed) << sipp.Log();
    EXPECT_EQ(closed->cid, invite->cid);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Log();
}

TEST_F(SipCallsInterop, CancelOfARingingCall)
{
    Sipp sipp(test::PeerFile("uas_cancel.xml"));
    const int cid = Invite(sipp.uri());
    auto ringing = WaitFor(stack, SipEventType::kCallRinging, 5000);
    ASSERT_TRUE(ringing) << sipp.Log();
    // The call is still ringing, so terminating it cancels the INVITE; the INVITE then ends with
    // 487, reported as a request failure.
    ASSERT_EQ(stack.CallTerminate(cid, ringing->did), kSipOk);
    auto failure = WaitFor(stack, SipEventType::kCallRequestFailure, 5000);
    ASSERT_TRUE(failure) << sipp.Log();
    EXPECT_EQ(failure->StatusCode(), 487);
    EXPECT_EQ(failure->cid, cid);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Log();
}

struct RejectCase {
    int status;
    SipEventType type;
};

// gtest uses this to print the parameter in failure messages.
void PrintTo(const RejectCase& c, std::ostream* out)
{
    *out << "status " << c.status << ", event " << static_cast<int>(c.type);
}

class SipRejectedCall : public SipCallsInterop, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(SipRejectedCall, FailureIsReportedAndAcked)
{
    const auto [status, type] = GetParam();
    auto dir = test::TempDir("reject");
    std::string xml = test::ReadFile(test::PeerFile("uas_reject.xml.in"));
    // "@STATUS@" and "@REASON@" are both 8 characters, and only the first occurrence of each is
    // replaced.
    xml.replace(xml.find("@STATUS@"), 8, std::to_string(status));
    xml.replace(xml.find("@REASON@"), 8, status == 486 ? "Busy Here" : "Decline");
    std::ofstream(dir / "reject.xml") << xml;
    {
        Sipp sipp((dir / "reject.xml").string());
        const int cid = Invite(sipp.uri());
        auto failure = WaitFor(stack, type, 5000);
        ASSERT_TRUE(failure) << sipp.Log();
        EXPECT_EQ(failure->StatusCode(), status);
        EXPECT_EQ(failure->cid, cid);
        // A final failure creates no dialog, so did stays -1.
        EXPECT_EQ(failure->did, -1);
        EXPECT_EQ(sipp.Wait(), 0) << sipp.Log();  // sipp ends only after the ACK
    }
    std::filesystem::remove_all(dir);
}

// 486 must arrive as kCallRequestFailure and 603 as kCallGlobalFailure; the generator names the
// cases Status486 and Status603.
INSTANTIATE_TEST_SUITE_P(BusyAndDecline, SipRejectedCall,
                         ::testing::Values(RejectCase{486, SipEventType::kCallRequestFailure},
                                           RejectCase{603, SipEventType::kCallGlobalFailure}),
                         [](const auto& reject) {
                             return "Status" + std::to_string(reject.param.status);
                         });

TEST_F(SipCallsInterop, RetransmittedInviteMakesNoSecondCall)
{
    Sipp sipp(test::PeerFile("uac_retransmit.xml"),
              "127.0.0.1:" + std::to_string(stack.ListenPort()));
    auto invite = WaitFor(stack, SipEventType::kCallInvite, 5000);
    ASSERT_TRUE(invite) << sipp.Log();
    // The answer waits so the copy reaches the stack while the first INVITE is still unanswered.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the copy arrives meanwhile
    {
        SipStackLock lock(stack);
        ASSERT_EQ(stack.CallSendAnswer(invite->tid, 200, SipMessage()), kSipOk) << sipp.Log();
    }
    std::vector<SipEventType> seen;
    // seen gathers the event types passed while waiting; the first kCallInvite was already taken
    // by the earlier WaitFor, so any INVITE counted here is a second call.
    auto closed = WaitFor(stack, SipEventType::kCallClosed, 5000, &seen);
    ASSERT_TRUE(closed) << sipp.Log();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), SipEventType::kCallInvite), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), SipEventType::kCallAck), 1);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Log();
}

TEST_F(SipCallsInterop, InviteThroughKamailioAnswersProxyChallengeAndByeFollowsTheRouteSet)
{
    test::Kamailio kamailio;
    ASSERT_TRUE(kamailio.ok()) << kamailio.Log();
    Sipp sipp(test::PeerFile("uas_answer.xml"));
    // A loose-routing Route to kamailio sends the INVITE through the proxy while the Request-URI
    // stays sipp's.
    const int cid = Invite(sipp.uri(), "<" + kamailio.uri() + ";lr>");
    auto challenge = WaitFor(stack, SipEventType::kCallRequestFailure, 5000);
    ASSERT_TRUE(challenge) << kamailio.Log();
    ASSERT_EQ(challenge->StatusCode(), 407);
    {
        SipStackLock lock(stack);
        // Credentials exist only for this DefaultAction, which resends the INVITE with a
        // Proxy-Authorization header.
        stack.AddAuthenticationInfo("alice", "", "secret", "");
        ASSERT_EQ(stack.DefaultAction(*challenge), kSipOk);
        stack.ClearAuthenticationInfo();
    }
    auto answered = WaitFor(stack, SipEventType::kCallAnswered, 5000);
    ASSERT_TRUE(answered) << sipp.Log() << kamailio.Log();
    EXPECT_EQ(answered->cid, cid);
    EXPECT_TRUE(answered->request.Header("Proxy-Authorization").has_value());
    // The authenticated INVITE is a new request in the same call: same Call-ID, CSeq one higher.
    EXPECT_EQ(answered->request.CSeqNumber(), challenge->request.CSeqNumber() + 1);
    EXPECT_EQ(answered->request.CallId(), challenge->request.CallId());
    ASSERT_TRUE(answered->response.Header("Record-Route").has_value());
    Ack(*answered);
    ASSERT_EQ(stack.CallTerminate(cid, answered->did), kSipOk);
    auto bye_ok = WaitFor(stack, SipEventType::kCallMessageAnswered, 5000);
    ASSERT_TRUE(bye_ok) << sipp.Log();
    // The BYE went to the proxy with the recorded route and the callee's Contact as target.
    EXPECT_NE(bye_ok->request.Header("Route").value_or("").find(std::to_string(kamailio.port())),
              std::string::npos);
    // The Request-URI carries sipp's port, taken from the callee's Contact in the 200.
    EXPECT_NE(bye_ok->request.RequestUri().find(std::to_string(sipp.port())), std::string::npos);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Log();
    const std::string messages = sipp.Messages();
    // Messages() is sipp's message log; a BYE there means it reached the callee.
    EXPECT_NE(messages.find("BYE sip:"), std::string::npos);
}

}  // namespace
}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// Session timers (RFC 4028) against sipp, both ways: the answer of a sipp callee or the INVITE of
// a sipp caller makes us the refresher, and we refresh before each interval ends (UPDATE where
// the peer allows it, else a re-INVITE repeating our SDP); a caller that was to refresh and never
// does is hung up on; an interval below our minimum is refused with 422. The intervals are
// lowered to seconds through the stack's minimum.
#include <gtest/gtest.h>

#include <fstream>

#include "sipstack/sipp_fixture.h"
#include "sipstack/test_peer.h"

namespace orvale::sip {
namespace {

using test::Logged;
using test::Sipp;
using test::SippMessages;
using test::WaitFor;

constexpr int kInterval = 4;
constexpr const char* kSdp =
    "v=0\r\no=orvale 7 7 IN IP4 127.0.0.1\r\ns=call\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// The requests of `method` that we sent, in order.
std::vector<const SipMessage*> OurRequests(const std::vector<Logged>& log,
                                           const std::string& method)
{
    std::vector<const SipMessage*> out;
    for (const Logged& l : log) {
        if (l.from_us && l.msg.IsRequest() && l.msg.Method() == method)
            out.push_back(&l.msg);
    }
    return out;
}

const SipMessage* OurAnswer(const std::vector<Logged>& log, const std::string& method, int status)
{
    for (const Logged& l : log) {
        if (l.from_us && l.msg.IsAnswer() && l.msg.Method() == method &&
            l.msg.StatusCode() == status) {
            return &l.msg;
        }
    }
    return nullptr;
}

class SessionTimerInterop : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        SetSipScrambling(0);
        ASSERT_EQ(stack.Init(), kSipOk);
        // Seconds instead of the RFC's minutes: our INVITEs ask for 4 s, 2 s is accepted.
        stack.SetSessionTimers(kInterval, 2);
        ASSERT_EQ(stack.Listen("127.0.0.1", 0), kSipOk);
        dir = test::TempDir("session-timer");
    }
    void TearDown() override
    {
        stack.Shutdown();
        std::filesystem::remove_all(dir);
    }

    // The scenario `name` (.xml.in) with its refresh method (the parameter) filled in.
    std::string Scenario(const std::string& name)
    {
        const std::string method = GetParam();
        const bool invite = method == "INVITE";
        std::string xml = test::ReadFile(test::PeerFile(name + ".xml.in"));
        const std::string ok_body =
            invite ? "Content-Type: application/sdp\n      Content-Length: [len]\n\n      v=0\n"
                     "      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]\n"
                     "      s=-\n      c=IN IP[media_ip_type] [media_ip]\n      t=0 0\n"
                     "      m=audio [media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n"
                   : "Content-Length: 0\n";
        const std::pair<std::string, std::string> fills[] = {
            {"@INTERVAL@", std::to_string(kInterval)},
            {"@ALLOW@", invite ? "INVITE, ACK, BYE, CANCEL" : "INVITE, ACK, BYE, CANCEL, UPDATE"},
            {"@REFRESH@", method},
            // A refresh is due at half the interval; it must come before the interval ends.
            {"@WAIT_MS@", std::to_string(kInterval * 1000 - 300)},
            {"@OK_BODY@", ok_body},
            {"@REFRESH_ACK@", invite ? "<recv request=\"ACK\" crlf=\"true\"/>" : ""},
        };
        for (const auto& [key, value] : fills) {
            for (size_t at; (at = xml.find(key)) != std::string::npos;)
                xml.replace(at, key.size(), value);
        }
        const auto path = dir / (name + ".xml");
        std::ofstream(path) << xml;
        return path.string();
    }

    void AnswerOk(const SipEvent& invite)
    {
        SipStackLock lock(stack);
        SipMessage ok;
        ASSERT_EQ(stack.CallBuildAnswer(invite.tid, 200, &ok), kSipOk);
        ok.SetBody(kSdp, "application/sdp");
        ASSERT_EQ(stack.CallSendAnswer(invite.tid, 200, std::move(ok)), kSipOk);
    }

    // Our refreshes as sipp logged them: two, each stating the interval with us as refresher,
    // a re-INVITE repeating `sdp`, an UPDATE without a body.
    void ExpectTwoRefreshes(const std::vector<Logged>& log, const std::string& sdp, bool we_called)
    {
        const std::string method = GetParam();
        std::vector<const SipMessage*> refreshes = OurRequests(log, method);
        if (method == "INVITE" && we_called && !refreshes.empty())
            refreshes.erase(refreshes.begin());  // the initial INVITE
        ASSERT_EQ(refreshes.size(), 2u);
        for (const SipMessage* r : refreshes) {
            EXPECT_EQ(r->Header("Session-Expires").value_or(""),
                      std::to_string(kInterval) + ";refresher=uac");
            EXPECT_EQ(r->Header("Supported").value_or(""), "timer");
            EXPECT_EQ(r->Body(), method == "INVITE" ? sdp : "");
        }
        EXPECT_LT(refreshes[0]->CSeqNumber(), refreshes[1]->CSeqNumber());
    }

    SipStack stack;
    std::filesystem::path dir;
};

TEST_P(SessionTimerInterop, CalleeAnswerMakesUsTheRefresher)
{
    Sipp sipp(Scenario("uas_session_refresh"));
    int cid = 0;
    {
        SipMessage invite;
        SipStackLock lock(stack);
        ASSERT_EQ(stack.CallBuildInitialInvite(&invite, sipp.uri(), "<sip:alice@127.0.0.1>", "",
                                               "Phone call"),
                  kSipOk);
        invite.SetBody(kSdp, "application/sdp");
        cid = stack.CallSendInitialInvite(std::move(invite));
    }
    ASSERT_GT(cid, 0);
    auto answered = WaitFor(stack, SipEventType::kCallAnswered, 5000);
    ASSERT_TRUE(answered) << sipp.Log();
    {
        SipStackLock lock(stack);
        SipMessage ack;
        ASSERT_EQ(stack.CallBuildAck(answered->did, &ack), kSipOk);
        ASSERT_EQ(stack.CallSendAck(answered->did, std::move(ack)), kSipOk);
    }
    // The refreshes and their answers stay inside the stack: the next event is sipp's BYE.
    std::vector<SipEventType> seen;
    auto closed = WaitFor(stack, SipEventType::kCallClosed, 4 * kInterval * 1000, &seen);
    ASSERT_TRUE(closed) << sipp.Log();
    EXPECT_EQ(closed->cid, cid);
    EXPECT_EQ(closed->request.Method(), "BYE");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), SipEventType::kCallAnswered), 0);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Log();

    const std::vector<Logged> log = SippMessages(sipp.Messages());
    const std::vector<const SipMessage*> invites = OurRequests(log, "INVITE");
    ASSERT_FALSE(invites.empty());
    EXPECT_EQ(invites[0]->Header("Supported").value_or(""), "timer");
    EXPECT_EQ(invites[0]->Header("Session-Expires").value_or(""), std::to_string(kInterval));
    ExpectTwoRefreshes(log, kSdp, true);
}

TEST_P(SessionTimerInterop, CallerAskingRefresherUasMakesUsTheRefresher)
{
    Sipp sipp(Scenario("uac_session_refresher_uas"),
              "127.0.0.1:" + std::to_string(stack.ListenPort()));
    auto invite = WaitFor(stack, SipEventType::kCallInvite, 5000);
    ASSERT_TRUE(invite) << sipp.Log();
    AnswerOk(*invite);
    ASSERT_TRUE(WaitFor(stack, SipEventType::kCallAck, 5000)) << sipp.Log();
    std::vector<SipEventType> seen;
    auto closed = WaitFor(stack, SipEventType::kCallClosed, 4 * kInterval * 1000, &seen);
    ASSERT_TRUE(closed) << sipp.Log();
    EXPECT_EQ(closed->request.Method(), "BYE");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), SipEventType::kCallAnswered), 0);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Log();

    const std::vector<Logged> log = SippMessages(sipp.Messages());
    const SipMessage* ok = OurAnswer(log, "INVITE", 200);
    ASSERT_NE(ok, nullptr) << sipp.Messages();
    EXPECT_EQ(ok->Header("Session-Expires").value_or(""),
              std::to_string(kInterval) + ";refresher=uas");
    EXPECT_EQ(ok->Header("Require").value_or(""), "timer");
    ExpectTwoRefreshes(log, kSdp, false);
}

INSTANTIATE_TEST_SUITE_P(ByUpdateOrReinvite, SessionTimerInterop,
                         ::testing::Values("UPDATE", "INVITE"));

using SessionTimerEdges = SessionTimerInterop;

TEST_F(SessionTimerEdges, CallerThatNeverRefreshesIsHungUpBeforeTheSessionExpires)
{
    Sipp sipp(test::PeerFile("uac_session_silent.xml"),
              "127.0.0.1:" + std::to_string(stack.ListenPort()));
    auto invite = WaitFor(stack, SipEventType::kCallInvite, 5000);
    ASSERT_TRUE(invite) << sipp.Log();
    AnswerOk(*invite);
    ASSERT_TRUE(WaitFor(stack, SipEventType::kCallAck, 5000)) << sipp.Log();
    auto closed = WaitFor(stack, SipEventType::kCallClosed, 5000);
    ASSERT_TRUE(closed) << sipp.Log();
    EXPECT_EQ(closed->textinfo, "session expired");
    EXPECT_EQ(closed->cid, invite->cid);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Log();
    const std::vector<Logged> log = SippMessages(sipp.Messages());
    const SipMessage* ok = OurAnswer(log, "INVITE", 200);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->Header("Session-Expires").value_or(""), "3;refresher=uac");
    EXPECT_EQ(OurRequests(log, "BYE").size(), 1u);
}

TEST_F(SessionTimerEdges, IntervalBelowOurMinimumIsRefusedWith422)
{
    Sipp sipp(test::PeerFile("uac_session_too_short.xml"),
              "127.0.0.1:" + std::to_string(stack.ListenPort()));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Log();
    std::vector<SipEventType> seen;
    WaitFor(stack, SipEventType::kCallInvite, 300, &seen);
    EXPECT_TRUE(seen.empty());  // refused before any call exists
    const std::vector<Logged> log = SippMessages(sipp.Messages());
    const SipMessage* refused = OurAnswer(log, "INVITE", 422);
    ASSERT_NE(refused, nullptr) << sipp.Messages();
    EXPECT_EQ(refused->Header("Min-SE").value_or(""), "2") << sipp.Messages();
}

}  // namespace
}  // namespace orvale::sip

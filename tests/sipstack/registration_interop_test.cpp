// SPDX-License-Identifier: GPL-3.0-or-later
// Registrations against kamailio (registrar with digest authentication): challenge answered once,
// refresh on a short expiry, removal, and a wrong password reported at every challenge.
#include <gtest/gtest.h>

#include <thread>

#include "sipstack/kamailio_fixture.h"
#include "sipstack/test_peer.h"

namespace orvale::sip {
namespace {

using test::WaitFor;

// Members are built in declaration order, so kamailio is started before the stack and destroyed
// after it.
class SipRegistrationInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSipScrambling(0);
        // Every test needs the registrar, so SetUp stops at once, with kamailio's log, when it
        // does not listen.
        ASSERT_TRUE(kamailio.ok()) << kamailio.Log();
        ASSERT_EQ(stack.Init(), kSipOk);
        ASSERT_EQ(stack.Listen("127.0.0.1", 0), kSipOk);
    }
    void TearDown() override { stack.Shutdown(); }

    // Acts as the signalling layer: answers a challenge with the given password.
    void Authenticate(const SipEvent& challenge, const std::string& password)
    {
        SipStackLock lock(stack);
        // The credentials are cleared right after DefaultAction, so each later challenge needs its
        // own Authenticate call.
        stack.AddAuthenticationInfo("alice", "", password, "");
        EXPECT_EQ(stack.DefaultAction(challenge), kSipOk);
        stack.ClearAuthenticationInfo();
    }

    // Waits for the outcome of a REGISTER, answering at most one challenge.
    std::unique_ptr<SipEvent> Outcome(const std::string& password, int* challenges)
    {
        // Looks at up to three events: a 401 is answered and the loop goes on, so 401 then 200
        // returns the success on the second event; nullptr after a 5 s silence or three events
        // without an outcome.
        for (int i = 0; i < 3; ++i) {
            auto event = stack.WaitEvent(5000);
            if (!event)
                return nullptr;
            if (event->type == SipEventType::kRegistrationSuccess)
                return event;
            if (event->type != SipEventType::kRegistrationFailure)
                continue;
            // Other failures, such as 403 or 407, are returned unanswered.
            if (event->StatusCode() != 401)
                return event;
            ++*challenges;
            Authenticate(*event, password);
        }
        return nullptr;
    }

    test::Kamailio kamailio;
    SipStack stack;
};

TEST_F(SipRegistrationInterop, RegisterAnswersChallengeRefreshesAndUnregisters)
{
    SipMessage reg;
    const int rid =
        stack.RegisterBuildInitial(&reg, "<sip:alice@127.0.0.1>", kamailio.uri(), "", 4);
    ASSERT_GT(rid, 0);
    ASSERT_EQ(stack.RegisterSend(rid, std::move(reg)), kSipOk);
    int challenges = 0;
    auto ok = Outcome("secret", &challenges);
    ASSERT_TRUE(ok) << kamailio.Log();
    ASSERT_EQ(ok->type, SipEventType::kRegistrationSuccess) << ok->StatusCode();
    EXPECT_EQ(challenges, 1);
    EXPECT_EQ(ok->rid, rid);
    EXPECT_FALSE(ok->request.Header("Authorization").value_or("").empty());
    EXPECT_NE(ok->request.Header("Authorization")->find("qop=auth"), std::string::npos);
    const std::string call_id = ok->request.CallId();
    const int cseq = ok->request.CSeqNumber();

    // Automatic refresh shortly before the 4 s expiry: same Call-ID, higher CSeq.
    std::unique_ptr<SipEvent> refreshed;
    challenges = 0;
    // About 80 rounds of 100 ms, twice the expiry; AutomaticRefresh runs under the lock each
    // round.
    for (int i = 0; i < 80 && !refreshed; ++i) {
        {
            SipStackLock lock(stack);
            stack.AutomaticRefresh();
        }
        auto event = stack.WaitEvent(100);
        if (!event)
            continue;
        // The refresh may be challenged again and is answered the same way.
        if (event->type == SipEventType::kRegistrationFailure && event->StatusCode() == 401) {
            ++challenges;
            Authenticate(*event, "secret");
        } else if (event->type == SipEventType::kRegistrationSuccess) {
            refreshed = std::move(event);
        }
    }
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->request.CallId(), call_id);
    EXPECT_GT(refreshed->request.CSeqNumber(), cseq);
    EXPECT_EQ(refreshed->request.Header("Expires").value_or(""), "4");

    // Un-REGISTER: expiry 0 on the same registration.
    SipMessage un;
    // Expiry 0 on the same rid removes the binding, still within the same Call-ID.
    ASSERT_EQ(stack.RegisterBuild(rid, 0, &un), kSipOk);
    ASSERT_EQ(stack.RegisterSend(rid, std::move(un)), kSipOk);
    auto gone = Outcome("secret", &challenges);
    ASSERT_TRUE(gone);
    ASSERT_EQ(gone->type, SipEventType::kRegistrationSuccess);
    EXPECT_EQ(gone->request.Header("Expires").value_or(""), "0");
    EXPECT_EQ(gone->request.CallId(), call_id);
}

TEST_F(SipRegistrationInterop, WrongPasswordIsChallengedAgainAndEveryChallengeIsReported)
{
    SipMessage reg;
    const int rid =
        stack.RegisterBuildInitial(&reg, "<sip:alice@127.0.0.1>", kamailio.uri(), "", 60);
    ASSERT_EQ(stack.RegisterSend(rid, std::move(reg)), kSipOk);
    // Each round answers with a wrong password; from the second round on, the rejected REGISTER
    // carries the Authorization of the previous answer.
    for (int round = 0; round < 3; ++round) {
        auto event = WaitFor(stack, SipEventType::kRegistrationFailure, 5000);
        ASSERT_TRUE(event) << "round " << round;
        EXPECT_EQ(event->StatusCode(), 401);
        EXPECT_EQ(event->rid, rid);
        EXPECT_EQ(event->response.ChallengeRealm().value_or(""), "127.0.0.1");
        if (round > 0) {
            EXPECT_TRUE(event->request.Header("Authorization").has_value());
        }
        Authenticate(*event, "not-the-password");
    }
    // After the third wrong answer, no success may follow.
    EXPECT_EQ(WaitFor(stack, SipEventType::kRegistrationSuccess, 300), nullptr);
}

TEST_F(SipRegistrationInterop, BuildingWhileTheLastRegisterIsUnfinishedFails)
{
    SipMessage reg;
    const int rid =
        stack.RegisterBuildInitial(&reg, "<sip:alice@127.0.0.1>", kamailio.uri(), "", 60);
    // The lock is held from send to build, so the build comes while the REGISTER just sent is
    // still unfinished.
    SipStackLock lock(stack);
    ASSERT_EQ(stack.RegisterSend(rid, std::move(reg)), kSipOk);
    SipMessage again;
    EXPECT_EQ(stack.RegisterBuild(rid, 0, &again), kSipWrongState);
}

}  // namespace
}  // namespace orvale::sip

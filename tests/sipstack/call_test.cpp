// SPDX-License-Identifier: GPL-3.0-or-later
// Call retransmissions against a raw socket: a retransmitted INVITE after our 2xx starts no second
// call and gets the 2xx again; a retransmitted 2xx to our INVITE gets the ACK again; the 2xx is
// retransmitted until the ACK arrives; the default action follows a 3xx and retries after 422.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sipstack/test_peer.h"

namespace orvale::sip {
namespace {

using test::AnswerText;
using test::RawPeer;
using test::WaitFor;

class SipCallTest : public test::StackFixture {
protected:
    std::string InviteText(const RawPeer& peer) const {
        return "INVITE sip:ua@127.0.0.1:" + std::to_string(stack.ListenPort()) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
               ";branch=z9hG4bKinv1\r\nFrom: <sip:peer@127.0.0.1>;tag=pt\r\nTo: <sip:ua@127.0.0.1>\r\n"
               "Call-ID: call-1\r\nCSeq: 7 INVITE\r\nContact: <sip:peer@127.0.0.1:" +
               std::to_string(peer.port()) + ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    }

};

TEST_F(SipCallTest, RetransmittedInviteAfterOurOkStartsNoSecondCallAndGetsTheOkAgain) {
    RawPeer peer;
    const std::string invite = InviteText(peer);
    peer.SendTo(invite, stack.ListenPort());
    auto event = WaitFor(stack, SipEventType::kCallInvite);
    ASSERT_TRUE(event);
    ASSERT_TRUE(peer.ReceiveAnswer(100));
    ASSERT_EQ(stack.CallSendAnswer(event->tid, 200, SipMessage()), kSipOk);
    SipMessage ok = peer.ReceiveAnswer(200);
    ASSERT_TRUE(ok);
    const std::string to_tag = ok.ToTag();
    EXPECT_FALSE(to_tag.empty());
    peer.SendTo(invite, stack.ListenPort());
    SipMessage again = peer.ReceiveAnswer(200);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.ToTag(), to_tag);
    EXPECT_EQ(WaitFor(stack, SipEventType::kCallInvite, 300), nullptr);
}

TEST_F(SipCallTest, OkIsRetransmittedUntilTheAck) {
    RawPeer peer;
    peer.SendTo(InviteText(peer), stack.ListenPort());
    auto event = WaitFor(stack, SipEventType::kCallInvite);
    ASSERT_TRUE(event);
    ASSERT_EQ(stack.CallSendAnswer(event->tid, 200, SipMessage()), kSipOk);
    SipMessage first = peer.ReceiveAnswer(200);
    ASSERT_TRUE(first);
    ASSERT_TRUE(peer.ReceiveAnswer(200, 1500));  // T1 = 500 ms
    const std::string ack = "ACK sip:ua@127.0.0.1:" + std::to_string(stack.ListenPort()) +
                            " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
                            ";branch=z9hG4bKack1\r\nFrom: <sip:peer@127.0.0.1>;tag=pt\r\nTo: <sip:ua@127.0.0.1>;tag=" +
                            first.ToTag() + "\r\nCall-ID: call-1\r\nCSeq: 7 ACK\r\nContent-Length: 0\r\n\r\n";
    peer.SendTo(ack, stack.ListenPort());
    auto acked = WaitFor(stack, SipEventType::kCallAck);
    ASSERT_TRUE(acked);
    EXPECT_EQ(acked->cid, event->cid);
    EXPECT_EQ(acked->ack.Method(), "ACK");
    // A repeated ACK is not reported again, and the 2xx stops.
    peer.SendTo(ack, stack.ListenPort());
    EXPECT_EQ(WaitFor(stack, SipEventType::kCallAck, 300), nullptr);
    while (peer.ReceiveAnswer(200, 100)) {
    }
    EXPECT_FALSE(peer.ReceiveAnswer(200, 2500));
}

TEST_F(SipCallTest, OkSentUnderTheApplicationLockIsRetransmittedOnTime) {
    // The 2xx leaves from the application thread; its first retransmission (T1) must not wait
    // for the stack thread's idle second.
    RawPeer peer;
    peer.SendTo(InviteText(peer), stack.ListenPort());
    auto event = WaitFor(stack, SipEventType::kCallInvite);
    ASSERT_TRUE(event);
    ASSERT_TRUE(peer.ReceiveAnswer(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        SipStackLock lock(stack);
        ASSERT_EQ(stack.CallSendAnswer(event->tid, 200, SipMessage()), kSipOk);
    }
    ASSERT_TRUE(peer.ReceiveAnswer(200, 1000));
    EXPECT_TRUE(peer.ReceiveAnswer(200, 850));  // T1 = 500 ms
}

TEST_F(SipCallTest, RetransmittedOkToOurInviteIsAckedAgain) {
    RawPeer peer;
    SipMessage invite;
    ASSERT_EQ(stack.CallBuildInitialInvite(&invite, peer.uri(), "<sip:me@127.0.0.1>", "", "Phone call"), kSipOk);
    const int cid = stack.CallSendInitialInvite(std::move(invite));
    SipMessage got = peer.ReceiveRequest("INVITE");
    ASSERT_TRUE(got);
    EXPECT_EQ(got.Header("Subject").value_or(""), "Phone call");
    const std::string ok = AnswerText(got, 200, "OK",
                                      "Contact: <sip:peer@127.0.0.1:" + std::to_string(peer.port()) + ">\r\n");
    peer.SendTo(ok, stack.ListenPort());
    auto answered = WaitFor(stack, SipEventType::kCallAnswered);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->cid, cid);
    SipMessage ack;
    ASSERT_EQ(stack.CallBuildAck(answered->did, &ack), kSipOk);
    ASSERT_EQ(stack.CallSendAck(answered->did, std::move(ack)), kSipOk);
    SipMessage first_ack = peer.ReceiveRequest("ACK");
    ASSERT_TRUE(first_ack);
    EXPECT_EQ(first_ack.CSeqNumber(), got.CSeqNumber());
    EXPECT_EQ(first_ack.ToTag(), "peer200");
    peer.SendTo(ok, stack.ListenPort());
    SipMessage second_ack = peer.ReceiveRequest("ACK");
    ASSERT_TRUE(second_ack);
    EXPECT_EQ(second_ack.ToString(), first_ack.ToString());
    EXPECT_EQ(WaitFor(stack, SipEventType::kCallAnswered, 300), nullptr);
}

TEST_F(SipCallTest, DefaultActionFollowsARedirectionAndRetriesWithTheMinSe) {
    RawPeer first;
    RawPeer second;
    SipMessage invite;
    ASSERT_EQ(stack.CallBuildInitialInvite(&invite, first.uri(), "<sip:me@127.0.0.1>", "", "Phone call"), kSipOk);
    const int cid = stack.CallSendInitialInvite(std::move(invite));
    SipMessage got = first.ReceiveRequest("INVITE");
    ASSERT_TRUE(got);
    first.SendTo(AnswerText(got, 302, "Moved Temporarily", "Contact: <" + second.uri() + ">\r\n"), stack.ListenPort());
    auto moved = WaitFor(stack, SipEventType::kCallRedirected);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->cid, cid);
    EXPECT_TRUE(first.ReceiveRequest("ACK"));  // the failure is acknowledged by the transaction
    ASSERT_EQ(stack.DefaultAction(*moved), kSipOk);
    SipMessage redirected = second.ReceiveRequest("INVITE");
    ASSERT_TRUE(redirected);
    EXPECT_EQ(redirected.RequestUri(), second.uri());
    EXPECT_EQ(redirected.CallId(), got.CallId());
    EXPECT_EQ(redirected.CSeqNumber(), got.CSeqNumber() + 1);
    EXPECT_NE(redirected.TopVia()->branch, got.TopVia()->branch);

    second.SendTo(AnswerText(redirected, 422, "Session Interval Too Small", "Min-SE: 1800\r\n"),
                  stack.ListenPort());
    auto too_small = WaitFor(stack, SipEventType::kCallRequestFailure);
    ASSERT_TRUE(too_small);
    ASSERT_EQ(too_small->StatusCode(), 422);
    ASSERT_EQ(stack.DefaultAction(*too_small), kSipOk);
    SipMessage retried = second.ReceiveRequest("INVITE");
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried.Header("Session-Expires").value_or(""), "1800");
    EXPECT_EQ(retried.Header("Min-SE").value_or(""), "1800");
    EXPECT_EQ(retried.CSeqNumber(), redirected.CSeqNumber() + 1);
}

TEST_F(SipCallTest, ReplacesNamesTheDialogOfACall) {
    RawPeer peer;
    peer.SendTo(InviteText(peer), stack.ListenPort());
    auto event = WaitFor(stack, SipEventType::kCallInvite);
    ASSERT_TRUE(event);
    ASSERT_EQ(stack.CallSendAnswer(event->tid, 200, SipMessage()), kSipOk);
    SipMessage ok = peer.ReceiveAnswer(200);
    ASSERT_TRUE(ok);
    EXPECT_EQ(stack.CallFindByReplaces("call-1;to-tag=" + ok.ToTag() + ";from-tag=pt"), event->cid);
    EXPECT_EQ(stack.CallFindDialog(event->cid, event->did), kSipOk);
    EXPECT_EQ(stack.CallFindDialog(event->cid, event->did + 1000), kSipNotFound);
    EXPECT_EQ(stack.CallFindDialog(event->cid + 1000, -1), kSipNotFound);
    EXPECT_LT(stack.CallFindByReplaces("call-1;to-tag=other;from-tag=pt"), 0);
    EXPECT_LT(stack.CallFindByReplaces("call-2;to-tag=" + ok.ToTag() + ";from-tag=pt"), 0);
}

}  // namespace
}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// Call retransmissions against a raw socket: a retransmitted INVITE after our 2xx starts no second
// call and gets the 2xx again; a retransmitted 2xx to our INVITE gets the ACK again; the 2xx is
// retransmitted until the ACK arrives, and a 2xx never ACKed ends the dialog with a BYE after
// 64*T1; a forked second 2xx is ACKed and ended with a BYE; the default action follows a 3xx and
// retries after 422. Absences are shown by order: a later message or timer comes first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "sipstack/test_peer.h"

namespace orvale::sip {
namespace {

using test::AnswerText;
using test::Contains;
using test::EventsUntilMarker;
using test::RawPeer;
using test::WaitFor;

class SipCallTest : public test::StackFixture {
protected:
    std::string InviteText(const RawPeer& peer, const std::string& call_id = "call-1") const
    {
        return "INVITE sip:ua@127.0.0.1:" + std::to_string(stack.ListenPort()) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
               ";branch=z9hG4bKinv1\r\nFrom: <sip:peer@127.0.0.1>;tag=pt\r\nTo: "
               "<sip:ua@127.0.0.1>\r\n"
               "Call-ID: " +
               call_id +
               "\r\nCSeq: 7 INVITE\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(peer.port()) +
               ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    }

    // An INVITE from `peer` answered 200 by the stack; returns the call event and the 2xx.
    std::unique_ptr<SipEvent> AnsweredInvite(RawPeer& peer, const std::string& call_id,
                                             SipMessage* ok)
    {
        peer.SendTo(InviteText(peer, call_id), stack.ListenPort());
        auto event = WaitFor(stack, SipEventType::kCallInvite);
        if (!event)
            return nullptr;
        EXPECT_EQ(stack.CallSendAnswer(event->tid, 200, SipMessage()), kSipOk);
        *ok = peer.ReceiveAnswer(200);
        return event;
    }

    std::string AckText(const RawPeer& peer, const std::string& call_id,
                        const std::string& to_tag) const
    {
        return "ACK sip:ua@127.0.0.1:" + std::to_string(stack.ListenPort()) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
               ";branch=z9hG4bKack1\r\nFrom: <sip:peer@127.0.0.1>;tag=pt\r\nTo: "
               "<sip:ua@127.0.0.1>;tag=" +
               to_tag + "\r\nCall-ID: " + call_id + "\r\nCSeq: 7 ACK\r\nContent-Length: 0\r\n\r\n";
    }
};

// Whether a datagram already queued on `peer` is a request with this method (or, for an empty
// method, an answer with this status). Takes every queued datagram.
bool Queued(RawPeer& peer, const std::string& method, int status = 0)
{
    bool found = false;
    while (auto raw = peer.ReceiveRaw(0)) {
        SipMessage m = SipMessage::Parse(*raw);
        if (m && (method.empty() ? !m.IsRequest() && m.StatusCode() == status
                                 : m.IsRequest() && m.Method() == method)) {
            found = true;
        }
    }
    return found;
}

std::string WithToTag(std::string answer, const std::string& from, const std::string& to)
{
    answer.replace(answer.find(from), from.size(), to);
    return answer;
}

TEST_F(SipCallTest, RetransmittedInviteAfterOurOkStartsNoSecondCallAndGetsTheOkAgain)
{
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
    EXPECT_FALSE(Contains(EventsUntilMarker(stack, peer), SipEventType::kCallInvite));
}

TEST_F(SipCallTest, OkIsRetransmittedUntilTheAck)
{
    // 64*T1 of the stack's own timers: longer than the 2xx's retransmission interval at this point.
    stack.SetTimerT1(50);
    RawPeer peer;
    SipMessage first;
    auto event = AnsweredInvite(peer, "call-1", &first);
    ASSERT_TRUE(event);
    ASSERT_TRUE(first);
    ASSERT_TRUE(peer.ReceiveAnswer(200));  // retransmitted
    const std::string ack = AckText(peer, "call-1", first.ToTag());
    peer.SendTo(ack, stack.ListenPort());
    auto acked = WaitFor(stack, SipEventType::kCallAck);
    ASSERT_TRUE(acked);
    EXPECT_EQ(acked->cid, event->cid);
    EXPECT_EQ(acked->ack.Method(), "ACK");
    // A repeated ACK is not reported again.
    peer.SendTo(ack, stack.ListenPort());
    EXPECT_FALSE(Contains(EventsUntilMarker(stack, peer), SipEventType::kCallAck));
    // The 2xx stops: a call answered after the ACK and never confirmed gets its BYE 64*T1 later,
    // and by then no 2xx of the first call came again.
    Queued(peer, "");  // drops what came before the ACK
    RawPeer later;
    SipMessage later_ok;
    auto unconfirmed = AnsweredInvite(later, "call-2", &later_ok);
    ASSERT_TRUE(unconfirmed);
    ASSERT_TRUE(later.ReceiveRequest("BYE", 10000));
    EXPECT_FALSE(Queued(peer, "", 200));
}

// RFC 3261 13.3.1.4: a 2xx that no ACK confirms within 64*T1 ends its dialog with a BYE. Two calls
// answered one after the other, only the first ACKed: the unconfirmed one gets the BYE, and the
// confirmed one (whose deadline came first) has had none by then.
TEST_F(SipCallTest, OkNeverAckedEndsTheDialogWithABye)
{
    stack.SetTimerT1(20);
    RawPeer acked_peer;
    RawPeer silent_peer;
    SipMessage acked_ok;
    auto acked = AnsweredInvite(acked_peer, "acked", &acked_ok);
    ASSERT_TRUE(acked);
    ASSERT_TRUE(acked_ok);
    acked_peer.SendTo(AckText(acked_peer, "acked", acked_ok.ToTag()), stack.ListenPort());
    ASSERT_TRUE(WaitFor(stack, SipEventType::kCallAck));
    SipMessage silent_ok;
    auto silent = AnsweredInvite(silent_peer, "silent", &silent_ok);
    ASSERT_TRUE(silent);
    ASSERT_TRUE(silent_ok);
    ASSERT_NE(silent->cid, acked->cid);

    auto closed = WaitFor(stack, SipEventType::kCallClosed, 5000);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->cid, silent->cid);
    SipMessage bye = silent_peer.ReceiveRequest("BYE");
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye.FromTag(), silent_ok.ToTag());
    EXPECT_EQ(bye.ToTag(), "pt");
    EXPECT_FALSE(Queued(acked_peer, "BYE"));
    silent_peer.SendTo(AnswerText(bye, 200, "OK"), stack.ListenPort());
    auto released = WaitFor(stack, SipEventType::kCallReleased);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->cid, silent->cid);
    EXPECT_EQ(stack.CallFindDialog(acked->cid, acked->did), kSipOk);
}

// A second 2xx to our INVITE from another branch of a forked request (with or without an early
// dialog from a provisional answer first) is ACKed and its dialog ended with a BYE, without a
// second kCallAnswered; the first dialog stays up.
TEST_F(SipCallTest, ForkedSecondOkIsAckedAndEndedWithBye)
{
    for (bool early : {false, true}) {
        SCOPED_TRACE(early);
        RawPeer peer;
        SipMessage invite;
        ASSERT_EQ(stack.CallBuildInitialInvite(&invite, peer.uri(), "<sip:me@127.0.0.1>", "", ""),
                  kSipOk);
        const int cid = stack.CallSendInitialInvite(std::move(invite));
        SipMessage got = peer.ReceiveRequest("INVITE");
        ASSERT_TRUE(got);
        const std::string contact =
            "Contact: <sip:peer@127.0.0.1:" + std::to_string(peer.port()) + ">\r\n";
        if (early) {
            peer.SendTo(WithToTag(AnswerText(got, 180, "Ringing", contact), "peer180", "fork2"),
                        stack.ListenPort());
            ASSERT_TRUE(WaitFor(stack, SipEventType::kCallRinging));
        }
        peer.SendTo(AnswerText(got, 200, "OK", contact), stack.ListenPort());
        auto answered = WaitFor(stack, SipEventType::kCallAnswered);
        ASSERT_TRUE(answered);
        SipMessage ack;
        ASSERT_EQ(stack.CallBuildAck(answered->did, &ack), kSipOk);
        ASSERT_EQ(stack.CallSendAck(answered->did, std::move(ack)), kSipOk);
        ASSERT_TRUE(peer.ReceiveRequest("ACK"));

        peer.SendTo(WithToTag(AnswerText(got, 200, "OK", contact), "peer200", "fork2"),
                    stack.ListenPort());
        SipMessage fork_ack = peer.ReceiveRequest("ACK");
        ASSERT_TRUE(fork_ack);
        EXPECT_EQ(fork_ack.ToTag(), "fork2");
        EXPECT_EQ(fork_ack.CSeqNumber(), got.CSeqNumber());
        SipMessage fork_bye = peer.ReceiveRequest("BYE");
        ASSERT_TRUE(fork_bye);
        EXPECT_EQ(fork_bye.ToTag(), "fork2");
        EXPECT_EQ(fork_bye.CallId(), got.CallId());
        peer.SendTo(AnswerText(fork_bye, 200, "OK"), stack.ListenPort());

        // The application's call is still the first dialog; hanging it up ends the call.
        EXPECT_EQ(stack.CallFindDialog(cid, answered->did), kSipOk);
        ASSERT_EQ(stack.CallTerminate(cid, answered->did), kSipOk);
        SipMessage bye = peer.ReceiveRequest("BYE");
        ASSERT_TRUE(bye);
        EXPECT_EQ(bye.ToTag(), "peer200");
        peer.SendTo(AnswerText(bye, 200, "OK"), stack.ListenPort());
        std::vector<SipEventType> seen;
        ASSERT_TRUE(WaitFor(stack, SipEventType::kCallReleased, 3000, &seen));
        EXPECT_EQ(std::count(seen.begin(), seen.end(), SipEventType::kCallAnswered), 0);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), SipEventType::kCallMessageAnswered),
                  1);  // our own BYE
    }
}

TEST_F(SipCallTest, OkSentUnderTheApplicationLockIsRetransmittedOnTime)
{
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
    ASSERT_TRUE(peer.ReceiveAnswer(200));
    // Idle, the stack thread sleeps until its next timer or keep-alive (many seconds): the
    // retransmission arriving at all within the deadline shows the thread woke for its timer.
    EXPECT_TRUE(peer.ReceiveAnswer(200));
}

TEST_F(SipCallTest, RetransmittedOkToOurInviteIsAckedAgain)
{
    RawPeer peer;
    SipMessage invite;
    ASSERT_EQ(
        stack.CallBuildInitialInvite(&invite, peer.uri(), "<sip:me@127.0.0.1>", "", "Phone call"),
        kSipOk);
    const int cid = stack.CallSendInitialInvite(std::move(invite));
    SipMessage got = peer.ReceiveRequest("INVITE");
    ASSERT_TRUE(got);
    EXPECT_EQ(got.Header("Subject").value_or(""), "Phone call");
    const std::string ok = AnswerText(
        got, 200, "OK", "Contact: <sip:peer@127.0.0.1:" + std::to_string(peer.port()) + ">\r\n");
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
    EXPECT_FALSE(Contains(EventsUntilMarker(stack, peer), SipEventType::kCallAnswered));
}

TEST_F(SipCallTest, DefaultActionFollowsARedirectionAndRetriesWithTheMinSe)
{
    RawPeer first;
    RawPeer second;
    SipMessage invite;
    ASSERT_EQ(
        stack.CallBuildInitialInvite(&invite, first.uri(), "<sip:me@127.0.0.1>", "", "Phone call"),
        kSipOk);
    const int cid = stack.CallSendInitialInvite(std::move(invite));
    SipMessage got = first.ReceiveRequest("INVITE");
    ASSERT_TRUE(got);
    first.SendTo(AnswerText(got, 302, "Moved Temporarily", "Contact: <" + second.uri() + ">\r\n"),
                 stack.ListenPort());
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

TEST_F(SipCallTest, ReplacesNamesTheDialogOfACall)
{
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

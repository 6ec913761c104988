// SPDX-License-Identifier: GPL-3.0-or-later
// Subscriptions and out-of-dialog requests against a raw socket: SUBSCRIBE answered, NOTIFY
// answered and reported, un-SUBSCRIBE in the dialog; an incoming SUBSCRIBE answered and followed by
// NOTIFYs; PUBLISH entity tags and the new PUBLISH after 412.
#include <gtest/gtest.h>

#include <algorithm>

#include "sipstack/test_peer.h"

namespace orvale::sip {
namespace {

using test::AnswerText;
using test::RawPeer;
using test::WaitFor;

// The fixture comes from StackFixture, which provides the `stack` under test.
class SipSubscriptionTest : public test::StackFixture {
protected:
    std::string Contact(const RawPeer& peer) const
    {
        // The header points at the raw peer's own port, so requests the stack sends in the dialog
        // reach the peer.
        return "Contact: <sip:peer@127.0.0.1:" + std::to_string(peer.port()) + ">\r\n";
    }

    // A NOTIFY from the peer in the dialog of our SUBSCRIBE `got`.
    std::string NotifyText(const RawPeer& peer, const SipMessage& got, int cseq,
                           const std::string& state) const
    {
        // The NOTIFY is built from the SUBSCRIBE as the peer received it. Its From is that
        // request's To with tag peer200, and its To is that request's From, which puts it in the
        // dialog with remote tag peer200. The branch carries the CSeq, so each NOTIFY is a
        // separate transaction.
        return "NOTIFY sip:me@127.0.0.1:" + std::to_string(stack.ListenPort()) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
               ";branch=z9hG4bKn" + std::to_string(cseq) + "\r\nFrom: " + got.To() +
               ";tag=peer200\r\nTo: " + got.From() + "\r\nCall-ID: " + got.CallId() +
               "\r\nCSeq: " + std::to_string(cseq) + " NOTIFY\r\n" + Contact(peer) +
               "Event: presence\r\nSubscription-State: " + state + "\r\nContent-Length: 0\r\n\r\n";
    }

    // Sends a SUBSCRIBE to `peer`; returns the subscription id and the request as received.
    int Subscribe(RawPeer& peer, SipMessage* got)
    {
        SipMessage sub;
        // Every subscription in these tests asks for the presence event with Expires 600.
        EXPECT_EQ(stack.SubscribeBuildInitial(&sub, peer.uri(), "<sip:me@127.0.0.1>", "",
                                              "presence", 600),
                  kSipOk);
        // The id comes back before the peer reads the request. Callers check both the id and
        // `got`, because an EXPECT failure does not stop this helper.
        const int sid = stack.SubscribeSendInitial(std::move(sub));
        *got = peer.ReceiveRequest("SUBSCRIBE");
        return sid;
    }
};

TEST_F(SipSubscriptionTest, OutgoingSubscriptionGetsNotifiesAndEnds)
{
    RawPeer peer;
    SipMessage sub;
    ASSERT_EQ(
        stack.SubscribeBuildInitial(&sub, peer.uri(), "<sip:me@127.0.0.1>", "", "presence", 600),
        kSipOk);
    const int sid = stack.SubscribeSendInitial(std::move(sub));
    ASSERT_GT(sid, 0);
    SipMessage got = peer.ReceiveRequest("SUBSCRIBE");
    ASSERT_TRUE(got);
    EXPECT_EQ(got.Header("Event").value_or(""), "presence");
    EXPECT_EQ(got.Header("Expires").value_or(""), "600");
    // A 200 with a Contact and Expires creates the dialog, so the answered event must carry a
    // positive dialog id.
    peer.SendTo(AnswerText(got, 200, "OK", Contact(peer) + "Expires: 600\r\n"), stack.ListenPort());
    auto answered = WaitFor(stack, SipEventType::kSubscriptionAnswered);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->sid, sid);
    ASSERT_GT(answered->did, 0);

    const std::string notify =
        "NOTIFY sip:me@127.0.0.1:" + std::to_string(stack.ListenPort()) +
        " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
        ";branch=z9hG4bKn1\r\nFrom: " + got.To() + ";tag=peer200\r\nTo: " + got.From() +
        "\r\nCall-ID: " + got.CallId() + "\r\nCSeq: 1 NOTIFY\r\n" + Contact(peer) +
        "Event: presence\r\nSubscription-State: active;expires=600\r\nContent-Type: "
        "application/pidf+xml\r\n"
        "Content-Length: 6\r\n\r\n<open>";
    peer.SendTo(notify, stack.ListenPort());
    auto notified = WaitFor(stack, SipEventType::kSubscriptionNotify);
    ASSERT_TRUE(notified);
    EXPECT_EQ(notified->sid, sid);
    EXPECT_EQ(notified->did, answered->did);
    // "active;expires=600" must be reported as kActive, and the NOTIFY body must reach the event
    // unchanged.
    EXPECT_EQ(notified->ss_status, SubscriptionState::kActive);
    EXPECT_EQ(notified->request.Body(), "<open>");
    ASSERT_TRUE(peer.ReceiveAnswer(200));  // the stack answers the NOTIFY itself

    SipMessage un;
    // The un-SUBSCRIBE is an ordinary refresh whose Expires is overwritten with 0 before it is
    // sent.
    ASSERT_EQ(stack.SubscribeBuildRefresh(answered->did, &un), kSipOk);
    un.SetHeader("Expires", "0");
    ASSERT_EQ(stack.SubscribeSendRefresh(answered->did, std::move(un)), kSipOk);
    SipMessage refresh = peer.ReceiveRequest("SUBSCRIBE");
    ASSERT_TRUE(refresh);
    // The refresh stays in the dialog: same Call-ID, the peer's tag, a higher CSeq, and a request
    // URI aimed at the peer's Contact port.
    EXPECT_EQ(refresh.CallId(), got.CallId());
    EXPECT_EQ(refresh.ToTag(), "peer200");
    EXPECT_GT(refresh.CSeqNumber(), got.CSeqNumber());
    EXPECT_EQ(refresh.Header("Expires").value_or(""), "0");
    EXPECT_NE(refresh.RequestUri().find(std::to_string(peer.port())), std::string::npos);
}

// Every way an outgoing subscription ends takes it out of the stack's table: the application hears
// kSubscriptionReleased after the event that ended it, the dialog can no longer be refreshed, and
// a NOTIFY in it is answered 481.
TEST_F(SipSubscriptionTest, EndedOutgoingSubscriptionsLeaveTheTable)
{
    // With T1 at 10 ms, the 64*T1 wait is 640 ms, well inside the 3000 ms waited for the release
    // below.
    stack.SetTimerT1(10);  // the wait for a final NOTIFY after an un-SUBSCRIBE is 64*T1
    enum class Ending { kTerminatedNotify, kInitialRefused, kUnsubscribed };
    for (Ending ending :
         {Ending::kTerminatedNotify, Ending::kInitialRefused, Ending::kUnsubscribed}) {
        // The trace labels each failure with the ending that was under test.
        SCOPED_TRACE(static_cast<int>(ending));
        RawPeer peer;
        SipMessage got;
        const int sid = Subscribe(peer, &got);
        ASSERT_GT(sid, 0);
        ASSERT_TRUE(got);
        std::vector<SipEventType> seen;
        // The dialog id stays -1 for a refused initial SUBSCRIBE, because no dialog exists to
        // probe afterwards.
        int did = -1;
        if (ending == Ending::kInitialRefused) {
            peer.SendTo(AnswerText(got, 404, "Not Found"), stack.ListenPort());
        } else {
            peer.SendTo(AnswerText(got, 200, "OK", Contact(peer) + "Expires: 600\r\n"),
                        stack.ListenPort());
            auto answered = WaitFor(stack, SipEventType::kSubscriptionAnswered);
            ASSERT_TRUE(answered);
            did = answered->did;
            if (ending == Ending::kTerminatedNotify) {
                peer.SendTo(NotifyText(peer, got, 1, "terminated;reason=noresource"),
                            stack.ListenPort());
                ASSERT_TRUE(peer.ReceiveAnswer(200));
            } else {
                SipMessage un;
                ASSERT_EQ(stack.SubscribeBuildRefresh(did, &un), kSipOk);
                un.SetHeader("Expires", "0");
                ASSERT_EQ(stack.SubscribeSendRefresh(did, std::move(un)), kSipOk);
                SipMessage refresh = peer.ReceiveRequest("SUBSCRIBE");
                ASSERT_TRUE(refresh);
                peer.SendTo(AnswerText(refresh, 200, "OK", "Expires: 0\r\n"), stack.ListenPort());
            }
        }
        // `seen` collects the events that came before the release, so the cause can be looked up
        // in it.
        auto released = WaitFor(stack, SipEventType::kSubscriptionReleased, 3000, &seen);
        ASSERT_TRUE(released);
        EXPECT_EQ(released->sid, sid);
        // These are the events that must precede the release for each ending: the 404's failure,
        // the terminating NOTIFY, and the answer to the un-SUBSCRIBE.
        const SipEventType cause =
            ending == Ending::kInitialRefused     ? SipEventType::kSubscriptionRequestFailure
            : ending == Ending::kTerminatedNotify ? SipEventType::kSubscriptionNotify
                                                  : SipEventType::kSubscriptionAnswered;
        EXPECT_NE(std::find(seen.begin(), seen.end(), cause), seen.end());
        if (did > 0) {
            EXPECT_EQ(released->did, did);
            SipMessage refresh;
            // Once released, the dialog can no longer be refreshed, and a NOTIFY in it with CSeq 5
            // is answered 481.
            EXPECT_EQ(stack.SubscribeBuildRefresh(did, &refresh), kSipNotFound);
            peer.SendTo(NotifyText(peer, got, 5, "active;expires=600"), stack.ListenPort());
            EXPECT_TRUE(peer.ReceiveAnswer(481));
        }
    }
}

TEST_F(SipSubscriptionTest, ChallengedSubscriptionStaysForItsRetry)
{
    RawPeer peer;
    SipMessage got;
    const int sid = Subscribe(peer, &got);
    ASSERT_TRUE(got);
    // The credentials are in place before the 401 arrives, so DefaultAction has something to
    // answer it with.
    ASSERT_EQ(stack.AddAuthenticationInfo("me", "", "secret", ""), kSipOk);
    peer.SendTo(AnswerText(got, 401, "Unauthorized",
                           "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\"\r\n"),
                stack.ListenPort());
    auto challenged = WaitFor(stack, SipEventType::kSubscriptionRequestFailure);
    ASSERT_TRUE(challenged);
    // DefaultAction resends the SUBSCRIBE, and the resent request must carry credentials.
    ASSERT_EQ(stack.DefaultAction(*challenged), kSipOk);
    SipMessage again = peer.ReceiveRequest("SUBSCRIBE");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again.CredentialsRealm().has_value());
    peer.SendTo(AnswerText(again, 200, "OK", Contact(peer) + "Expires: 600\r\n"),
                stack.ListenPort());
    std::vector<SipEventType> seen;
    auto answered = WaitFor(stack, SipEventType::kSubscriptionAnswered, 3000, &seen);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->sid, sid);
    // The challenge must not have released the subscription: only the answered event, with the
    // same sid, follows it.
    EXPECT_EQ(std::find(seen.begin(), seen.end(), SipEventType::kSubscriptionReleased), seen.end());
}

TEST_F(SipSubscriptionTest, IncomingSubscriptionIsAnsweredAndNotified)
{
    RawPeer peer;
    const std::string subscribe =
        "SUBSCRIBE sip:me@127.0.0.1:" + std::to_string(stack.ListenPort()) +
        " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
        ";branch=z9hG4bKs1\r\nFrom: <sip:peer@127.0.0.1>;tag=ps\r\nTo: <sip:me@127.0.0.1>\r\n"
        "Call-ID: sub-1\r\nCSeq: 1 SUBSCRIBE\r\n" +
        Contact(peer) + "Event: presence\r\nExpires: 300\r\nContent-Length: 0\r\n\r\n";
    peer.SendTo(subscribe, stack.ListenPort());
    auto incoming = WaitFor(stack, SipEventType::kInSubscriptionNew);
    ASSERT_TRUE(incoming);
    // An incoming SUBSCRIBE gets both a subscription id and a dialog id. The answer is then sent
    // on the transaction id.
    EXPECT_GT(incoming->nid, 0);
    ASSERT_GT(incoming->did, 0);
    // An empty message lets the stack build the 202 itself. It adds a To tag and echoes the 300
    // seconds that were asked for.
    ASSERT_EQ(stack.InSubscriptionSendAnswer(incoming->tid, 202, SipMessage()), kSipOk);
    SipMessage accepted = peer.ReceiveAnswer(202);
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(accepted.ToTag().empty());
    EXPECT_EQ(accepted.Header("Expires").value_or(""), "300");

    SipMessage notify;
    // The built NOTIFY states kActive with the granted 300 seconds, which becomes
    // "active;expires=300".
    ASSERT_EQ(stack.InSubscriptionBuildNotify(incoming->did, SubscriptionState::kActive, &notify),
              kSipOk);
    notify.SetBody("<basic>open</basic>", "application/pidf+xml");
    ASSERT_GT(stack.InSubscriptionSendRequest(incoming->did, std::move(notify)), 0);
    SipMessage got = peer.ReceiveRequest("NOTIFY");
    ASSERT_TRUE(got);
    EXPECT_EQ(got.Header("Subscription-State").value_or(""), "active;expires=300");
    EXPECT_EQ(got.Header("Event").value_or(""), "presence");
    EXPECT_EQ(got.CallId(), "sub-1");
    // In the NOTIFY the tags are swapped: our From tag is the one given in the 202, and the To tag
    // is the peer's "ps".
    EXPECT_EQ(got.FromTag(), accepted.ToTag());
    EXPECT_EQ(got.ToTag(), "ps");
    EXPECT_EQ(got.Body(), "<basic>open</basic>");

    SipMessage last;
    // A terminating NOTIFY ends the subscription, and kInSubscriptionReleased follows with the
    // same nid.
    ASSERT_EQ(stack.InSubscriptionBuildNotify(incoming->did, SubscriptionState::kTerminated, &last),
              kSipOk);
    ASSERT_GT(stack.InSubscriptionSendRequest(incoming->did, std::move(last)), 0);
    SipMessage closing = peer.ReceiveRequest("NOTIFY");
    ASSERT_TRUE(closing);
    // rfind at position 0 only checks that the state starts with "terminated", whatever parameters
    // follow.
    EXPECT_EQ(closing.Header("Subscription-State").value_or("").rfind("terminated", 0), 0u);
    EXPECT_GT(closing.CSeqNumber(), got.CSeqNumber());
    auto released = WaitFor(stack, SipEventType::kInSubscriptionReleased);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->nid, incoming->nid);
}

TEST_F(SipSubscriptionTest, PublishKeepsTheEntityTagAndPublishesAgainAfter412)
{
    RawPeer peer;
    auto publish = [&] {
        SipMessage m;
        EXPECT_EQ(stack.MessageBuildRequest(&m, "PUBLISH", peer.uri(), "<sip:me@127.0.0.1>", ""),
                  kSipOk);
        m.SetHeader("Event", "presence");
        m.SetBody("<open/>", "application/pidf+xml");
        return stack.MessageSendRequest(std::move(m));
    };
    ASSERT_GT(publish(), 0);
    SipMessage first = peer.ReceiveRequest("PUBLISH");
    ASSERT_TRUE(first);
    // The first PUBLISH has no entity tag to send. The SIP-ETag in its 200 is kept for the next
    // one.
    EXPECT_FALSE(first.Header("SIP-If-Match").has_value());
    peer.SendTo(AnswerText(first, 200, "OK", "SIP-ETag: etag-1\r\n"), stack.ListenPort());
    ASSERT_TRUE(WaitFor(stack, SipEventType::kMessageAnswered));

    ASSERT_GT(publish(), 0);
    SipMessage second = peer.ReceiveRequest("PUBLISH");
    ASSERT_TRUE(second);
    // The kept tag goes out as SIP-If-Match. The 412 then tells the stack that the tag is no
    // longer valid.
    EXPECT_EQ(second.Header("SIP-If-Match").value_or(""), "etag-1");
    peer.SendTo(AnswerText(second, 412, "Conditional Request Failed"), stack.ListenPort());
    auto failed = WaitFor(stack, SipEventType::kMessageRequestFailure);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->StatusCode(), 412);
    // AutomaticAction answers the 412 with a new PUBLISH. It drops SIP-If-Match, keeps the body,
    // and uses a CSeq one higher than the refused request.
    stack.AutomaticAction();
    SipMessage third = peer.ReceiveRequest("PUBLISH");
    ASSERT_TRUE(third);
    EXPECT_FALSE(third.Header("SIP-If-Match").has_value());
    EXPECT_EQ(third.Body(), "<open/>");
    EXPECT_EQ(third.CSeqNumber(), second.CSeqNumber() + 1);
}

TEST_F(SipSubscriptionTest, RequestsForUnknownDialogsGet481)
{
    RawPeer peer;
    const std::string bye =
        "BYE sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
        std::to_string(peer.port()) +
        ";branch=z9hG4bKb1\r\nFrom: <sip:peer@127.0.0.1>;tag=x\r\nTo: <sip:me@127.0.0.1>;tag=y\r\n"
        "Call-ID: nothing\r\nCSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n";
    peer.SendTo(bye, stack.ListenPort());
    // A BYE whose Call-ID and tags match no dialog is answered 481. It must not surface as a
    // closed call among the events that come before the marker.
    EXPECT_TRUE(peer.ReceiveAnswer(481));
    EXPECT_FALSE(test::Contains(test::EventsUntilMarker(stack, peer), SipEventType::kCallClosed));
}

}  // namespace
}  // namespace orvale::sip

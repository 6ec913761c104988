// SPDX-License-Identifier: GPL-3.0-or-later
// Presence against a scripted peer: our subscription and its NOTIFYs, the peer's subscription and
// our NOTIFYs, PUBLISH, and the one-way switch of the document format.
#include "signalling/presence_document.h"
#include "signalling/scripted_peer.h"

namespace orvale::testing_support {
namespace {

// Drives presence over SIP against an in-process scripted peer: our SUBSCRIBE and the NOTIFYs it
// receives, a watcher's SUBSCRIBE and the NOTIFYs we send, a decline, and PUBLISH. The document
// format is process-wide state that an XPIDF body switches and presence_document_format_reset puts
// back, so the fixture resets it around every test. Each test sends raw requests or answers from
// the peer, reads what the stack sends back, and checks the upcalls the fixture records.
// kXpidfBusy is an XPIDF body whose status is inuse, with busy and away substatuses in that order.
const std::string kXpidfBusy =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE presence PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" "
    "\"xpidf.dtd\">\n<presence>\n<atom id=\"1\">\n<address uri=\"sip:peer@127.0.0.1\">\n"
    "<status status=\"inuse\" />\n<msnsubstatus substatus=\"busy\" />\n<msnsubstatus "
    "substatus=\"away\" />\n</address>\n</atom>\n</presence>";

class PresenceTest : public SignallingFixture {
protected:
    void SetUp() override
    {
        SignallingFixture::SetUp();
        presence_document_format_reset();
    }
    void TearDown() override
    {
        presence_document_format_reset();
        SignallingFixture::TearDown();
    }
    ScriptedPeer peer_;
};

TEST_F(PresenceTest, OutgoingSubscriptionReadsNotifiesAndEndsWithTheLastOne)
{
    SignallingOp* op = NewOp();
    // The subscription id is set as soon as the SUBSCRIBE goes out; the dialog id is checked only
    // after the 200 has been processed.
    ASSERT_EQ(signalling_subscribe_presence(op, LocalUri().c_str(), peer_.uri().c_str()), 0);
    EXPECT_GT(op->sid, 0);
    auto subscribe = peer_.ReceiveRequest(ctx_, "SUBSCRIBE");
    ASSERT_TRUE(subscribe);
    EXPECT_EQ(subscribe->Header("Expires"), "600");
    EXPECT_EQ(subscribe->Header("Event"), "presence");
    peer_.Send(ScriptedPeer::Answer(*subscribe, 200, "OK",
                                    "Contact: <" + peer_.uri() + ">\r\nExpires: 600\r\n"),
               subscribe->source_port);
    Pump(100);
    EXPECT_GT(op->did, 0);

    // The NOTIFYs reuse the SUBSCRIBE's Call-ID and put its From in their To, so the stack matches
    // them to this subscription; each call sets its own CSeq, Subscription-State and body.
    const std::string call_id = subscribe->msg.CallId();
    const std::string to = subscribe->Header("From");
    auto notify = [&](int cseq, const std::string& state, const std::string& body) {
        peer_.Send(peer_.Request("NOTIFY", LocalUri(), call_id, cseq, "peertag", to,
                                 "Event: presence\r\nSubscription-State: " + state + "\r\n", body,
                                 "application/xpidf+xml"),
                   port_);
    };
    // Busy comes before away in the reading order; the XPIDF body switches the format.
    notify(1, "active;expires=600", kXpidfBusy);
    auto busy = WaitUpcall("presence_notified");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->op, op);
    // int1 is 0 while the subscription is active and 1 once it has ended; int2 is the status read
    // from the body.
    EXPECT_EQ(busy->int1, 0);
    EXPECT_EQ(busy->int2, presence_busy);
    EXPECT_EQ(presence_document_format(), PresenceFormat::xpidf);
    // Each NOTIFY in the dialog is answered 200, including the bodiless one next.
    EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "NOTIFY", 200));

    // A NOTIFY without body reports nothing.
    notify(2, "active;expires=600", "");
    EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "NOTIFY", 200));
    Pump(50);
    EXPECT_EQ(CountUpcalls("presence_notified"), 1);

    // Unsubscribing sends Expires 0; the terminating NOTIFY that follows reports offline, resets
    // both ids to -1 and empties the outgoing list, after which a second unsubscribe fails with
    // -1.
    ASSERT_EQ(signalling_unsubscribe(op), 0);
    auto unsubscribe = peer_.ReceiveRequest(ctx_, "SUBSCRIBE");
    ASSERT_TRUE(unsubscribe);
    EXPECT_EQ(unsubscribe->Header("Expires"), "0");

    notify(3, "terminated;reason=timeout", "<basic>closed</basic>");
    auto closed = WaitUpcall("presence_notified");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->int1, 1);
    EXPECT_EQ(closed->int2, presence_offline);
    EXPECT_EQ(op->sid, -1);
    EXPECT_EQ(op->did, -1);
    EXPECT_TRUE(ctx_->out_subscriptions.empty());
    EXPECT_EQ(signalling_unsubscribe(op), -1);
}

TEST_F(PresenceTest, RefusedSubscriptionIsReportedOffline)
{
    SignallingOp* op = NewOp();
    ASSERT_EQ(signalling_subscribe_presence(op, LocalUri().c_str(), peer_.uri().c_str()), 0);
    auto subscribe = peer_.ReceiveRequest(ctx_, "SUBSCRIBE");
    ASSERT_TRUE(subscribe);
    // A final error to the SUBSCRIBE ends it without any NOTIFY: the peer is reported offline with
    // int1 1, and the subscription id goes back to -1.
    peer_.Send(ScriptedPeer::Answer(*subscribe, 404, "Not Found"), subscribe->source_port);
    auto closed = WaitUpcall("presence_notified");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->op, op);
    EXPECT_EQ(closed->int1, 1);
    EXPECT_EQ(closed->int2, presence_offline);
    EXPECT_EQ(op->sid, -1);
}

TEST_F(PresenceTest, IncomingSubscriptionIsNotifiedAndClosedByUnsubscribe)
{
    const std::string to = "<" + LocalUri() + ">";
    // A watcher's SUBSCRIBE with a new Call-ID creates an op; text1 carries the watcher's URI and
    // the op keeps the Call-ID.
    peer_.Send(peer_.Request("SUBSCRIBE", LocalUri(), "sub-in-1", 1, "watcher", to,
                             "Event: presence\r\nExpires: 600\r\n"),
               port_);
    auto arrived = WaitUpcall("subscription_arrived");
    ASSERT_TRUE(arrived);
    SignallingOp* op = arrived->op;
    EXPECT_NE(arrived->text1.find(peer_.uri()), std::string::npos);
    EXPECT_EQ(op->call_id, "sub-in-1");

    // Accepting answers 202, and the watcher reuses that answer's To (with our tag) below to stay
    // in the dialog.
    ASSERT_EQ(signalling_subscribe_accept(op), 0);
    auto accepted = peer_.ReceiveAnswer(ctx_, "SUBSCRIBE", 202);
    ASSERT_TRUE(accepted);

    // Status 7 goes out with the busy values of the current family (PIDF here).
    ASSERT_EQ(signalling_notify_presence(op, presence_busy_alt), 0);
    auto notify = peer_.ReceiveRequest(ctx_, "NOTIFY");
    ASSERT_TRUE(notify);
    // With no XPIDF learned in this test, the NOTIFY is PIDF and active, and it carries the plain
    // busy document for the NOTIFY's own From URI.
    EXPECT_EQ(notify->msg.ContentType(), "application/pidf+xml");
    EXPECT_EQ(notify->Header("Subscription-State").rfind("active", 0), 0u);
    EXPECT_EQ(notify->Body(),
              presence_document(PresenceFormat::pidf, presence_busy, notify->msg.FromUri()));
    EXPECT_EQ(notify->msg.ContactHostPort()->host, "127.0.0.1");
    peer_.Send(ScriptedPeer::Answer(*notify, 200, "OK", "", "", "", ""), notify->source_port);

    // The watcher's un-SUBSCRIBE in the dialog closes the subscription.
    peer_.Send(peer_.Request("SUBSCRIBE", LocalUri(), "sub-in-1", 2, "watcher",
                             accepted->Header("To"), "Event: presence\r\nExpires: 0\r\n"),
               port_);
    auto closed = WaitUpcall("subscription_closed");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->op, op);
    // Closing clears the notify id and the incoming list, and the un-SUBSCRIBE itself is answered
    // 202.
    EXPECT_EQ(op->nid, -1);
    EXPECT_TRUE(ctx_->in_subscriptions.empty());
    EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "SUBSCRIBE", 202));
}

TEST_F(PresenceTest, CloseNotificationEndsTheIncomingSubscription)
{
    const std::string to = "<" + LocalUri() + ">";
    peer_.Send(peer_.Request("SUBSCRIBE", LocalUri(), "sub-in-2", 1, "watcher", to,
                             "Event: presence\r\nExpires: 600\r\n"),
               port_);
    auto arrived = WaitUpcall("subscription_arrived");
    ASSERT_TRUE(arrived);
    ASSERT_EQ(signalling_subscribe_accept(arrived->op), 0);
    ASSERT_TRUE(peer_.ReceiveAnswer(ctx_, "SUBSCRIBE", 202));
    // Closing from our side sends a terminated NOTIFY with a closed basic status and reports
    // subscription_closed without any answer from the watcher.
    ASSERT_EQ(signalling_notify_close(arrived->op), 0);
    auto notify = peer_.ReceiveRequest(ctx_, "NOTIFY");
    ASSERT_TRUE(notify);
    EXPECT_EQ(notify->Header("Subscription-State").rfind("terminated", 0), 0u);
    EXPECT_NE(notify->Body().find("<basic>closed</basic>"), std::string::npos);
    auto closed = WaitUpcall("subscription_closed");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->op, arrived->op);
}

TEST_F(PresenceTest, DeclinedSubscriptionGets401)
{
    const std::string to = "<" + LocalUri() + ">";
    peer_.Send(peer_.Request("SUBSCRIBE", LocalUri(), "sub-in-3", 1, "watcher", to,
                             "Event: presence\r\nExpires: 600\r\n"),
               port_);
    auto arrived = WaitUpcall("subscription_arrived");
    ASSERT_TRUE(arrived);
    ASSERT_EQ(signalling_subscribe_decline(arrived->op), 0);
    // Declining answers 401 with no body.
    auto declined = peer_.ReceiveAnswer(ctx_, "SUBSCRIBE", 401);
    ASSERT_TRUE(declined);
    EXPECT_FALSE(declined->msg.HasBody());
}

TEST_F(PresenceTest, PublishUsesTheLearnedFormat)
{
    // Learning from an XPIDF body switches the format before publishing, so the PUBLISH goes out
    // as XPIDF with Expires 300, and away_alt is sent as the plain away document for our URI.
    presence_learn_format(kXpidfBusy);
    SignallingOp* op = NewOp();
    ASSERT_EQ(signalling_publish(op, LocalUri().c_str(), peer_.uri().c_str(), presence_away_alt),
              0);
    auto publish = peer_.ReceiveRequest(ctx_, "PUBLISH");
    ASSERT_TRUE(publish);
    EXPECT_EQ(publish->Header("Expires"), "300");
    EXPECT_EQ(publish->Header("Event"), "presence");
    EXPECT_EQ(publish->msg.ContentType(), "application/xpidf+xml");
    EXPECT_EQ(publish->Body(), presence_document(PresenceFormat::xpidf, presence_away, LocalUri()));
    // The op takes the PUBLISH Call-ID and the request is tracked as the single other request, so
    // its 200 is matched: the handling line is logged and the unknown-response line is not.
    EXPECT_EQ(op->call_id, publish->msg.CallId());
    EXPECT_EQ(ctx_->other_requests.size(), 1u);
    peer_.Send(ScriptedPeer::Answer(*publish, 200, "OK"), publish->source_port);
    Pump(100);
    EXPECT_NE(LogText().find("kavelo process event get a message"), std::string::npos);
    EXPECT_EQ(LogText().find("Receiving response to unknown request"), std::string::npos);
}

}  // namespace
}  // namespace orvale::testing_support

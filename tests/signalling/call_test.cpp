// SPDX-License-Identifier: GPL-3.0-or-later
// Calls against a scripted peer on loopback: outgoing and incoming calls, in-dialog requests,
// re-INVITEs in both offer directions, failures and declines.
#include "signalling/scripted_peer.h"

namespace orvale::testing_support {
namespace {

const std::string kPeerOffer =
    "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 50000 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n";
const std::string kPeerAnswer =
    "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 50002 RTP/AVP 8 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n";

class CallTest : public SignallingFixture {
protected:
    // Our From and To as the peer must write them in its in-dialog requests.
    struct Dialog {
        // Call-ID the peer copies into each of its in-dialog requests, taken from our INVITE or
        // from the call the peer started.
        std::string call_id;
        // Handed to the peer's Request in the same slot the incoming-call tests fill with our To,
        // so the peer's requests name our side together with our tag.
        std::string our_address;  // our From (with our tag) or To
        std::string request_uri;  // our Contact
        // Last CSeq number the peer used. InDialog pre-increments it, so the first automatic
        // request after setup carries 11. The incoming-call tests set it to 1, the CSeq of the
        // peer's INVITE, so ACKs given an explicit 1 match that INVITE.
        int cseq = 10;
        // The incoming-call tests set this to the tag of the peer's INVITE, so the peer's later
        // requests fall into that dialog.
        std::string peer_tag = "peertag";
    };

    // Starts an outgoing call and answers it 180 then 200 with an SDP answer.
    SignallingOp* EstablishOutgoing(Dialog* dialog)
    {
        // Sets up the op with local media, our Contact and a route to the peer's port, then acts
        // as the peer: a 180 with the peer's Contact, a wait for call_alerting, a 200 with
        // kPeerAnswer, then our ACK and call_answered. The dialog fields are taken from the INVITE
        // as it was sent.
        SignallingOp* op = NewOp();
        MediaDescription* md = NewLocalMedia();
        signalling_op_set_local_media(op, md);
        // Our reference is dropped right after handing the description over, and md is never used
        // again; the same order recurs wherever local media is set.
        media_description_unref(md);
        const std::string contact = "<" + LocalUri() + ">";
        signalling_op_set_contact(op, contact.c_str());
        // Loose route to the peer's port; the first test checks that the INVITE's Route header
        // carries ;lr.
        const std::string route = "sip:127.0.0.1:" + std::to_string(peer_.port());
        signalling_op_set_route(op, route.c_str());
        EXPECT_EQ(signalling_call(op, LocalUri().c_str(), peer_.uri().c_str()), 0);
        auto invite = peer_.ReceiveRequest(ctx_, "INVITE");
        EXPECT_TRUE(invite);
        // Without an INVITE there is nothing to answer. Returning here leaves dialog->call_id
        // empty, and every caller asserts on that.
        if (!invite)
            return op;
        // Sent in both answers so that the dialog's remote target is the peer's URI.
        const std::string contact_line = "Contact: <" + peer_.uri() + ">\r\n";
        peer_.Send(ScriptedPeer::Answer(*invite, 180, "Ringing", contact_line),
                   invite->source_port);
        // Waiting between the two answers makes the core see the 180 before the 200.
        EXPECT_TRUE(WaitUpcall("call_alerting"));
        peer_.Send(ScriptedPeer::Answer(*invite, 200, "OK", contact_line, kPeerAnswer),
                   invite->source_port);
        EXPECT_TRUE(peer_.ReceiveRequest(ctx_, "ACK"));
        EXPECT_TRUE(WaitUpcall("call_answered"));
        // Our From, which holds our tag, becomes the address the peer writes in its requests.
        // LocalUri becomes their Request-URI because the Contact set above wraps that URI.
        dialog->call_id = invite->msg.CallId();
        dialog->our_address = invite->Header("From");
        dialog->request_uri = LocalUri();
        // Moved into the fixture so tests can inspect its headers and body after the local
        // optional is gone.
        invite_ = std::move(*invite);
        return op;
    }

    // A request of the peer inside the dialog.
    std::string InDialog(Dialog* dialog, const std::string& method, const std::string& extra = "",
                         const std::string& body = "", const std::string& type = "application/sdp",
                         int cseq = 0)
    {
        // A positive cseq is used as given and leaves dialog->cseq untouched; 0 takes the next
        // number. With cseq at 10, InDialog(&d, "BYE") sends CSeq 11 and stores 11. ACKs pass
        // their INVITE's number explicitly so they acknowledge that INVITE.
        const int number = cseq > 0 ? cseq : ++dialog->cseq;
        // Only builds the text; callers send it to port_, our listening port.
        return peer_.Request(method, dialog->request_uri, dialog->call_id, number, dialog->peer_tag,
                             dialog->our_address, extra, body, type);
    }

    // The far end in every test; its uri() and port() name it in requests, routes and expected
    // upcall texts.
    ScriptedPeer peer_;
    // Copy of the INVITE that EstablishOutgoing answered, read by the first test.
    Datagram invite_;
};

TEST_F(CallTest, OutgoingCallNegotiatesAndCarriesInDialogRequests)
{
    // Walks a whole outgoing call: INVITE contents, negotiation, each kind of in-dialog request
    // from the peer, our own INFO and REFER with NOTIFY reporting, then a BYE from the peer.
    Dialog dialog;
    SignallingOp* op = EstablishOutgoing(&dialog);
    ASSERT_FALSE(dialog.call_id.empty());

    // The INVITE as built: subject, allow list, loose route, our offer.
    EXPECT_EQ(invite_.Header("Subject"), "Phone call");
    // Gathers every Allow line. substr(7) drops the seven characters of "Allow: ", and each value
    // gets a trailing comma, so the expected list ends in one.
    std::string allow;
    for (const std::string& line : HeaderLines(invite_.text, "Allow"))
        allow += line.substr(7) + ",";
    EXPECT_EQ(allow, "INVITE,ACK,CANCEL,OPTIONS,BYE,REFER,NOTIFY,MESSAGE,SUBSCRIBE,INFO,");
    EXPECT_NE(invite_.Header("Route").find(";lr"), std::string::npos);
    // Our offer keeps the local media's port and its full payload list, 0 8 101.
    EXPECT_NE(invite_.Body().find("m=audio 40000 RTP/AVP 0 8 101"), std::string::npos);
    // The negotiated result is the peer's choice, towards the peer's port.
    ASSERT_NE(op->result, nullptr);
    // kPeerAnswer has a single m line, so the result has exactly one stream.
    ASSERT_EQ(op->result->nstreams, 1);
    EXPECT_EQ(op->result->streams[0].port, 50002);
    ASSERT_FALSE(op->result->streams[0].payloads.empty());
    // The peer answered with payload 8 only (plus 101), so PCMA comes first.
    EXPECT_EQ(op->result->streams[0].payloads[0].mime_type, "PCMA");

    // INFO with a DTMF digit, and a picture update request.
    peer_.Send(
        InDialog(&dialog, "INFO", "", "Signal= 5\r\nDuration=250\r\n", "application/dtmf-relay"),
        port_);
    // The body says "Signal= 5" with a space, and the reported digit is just "5".
    auto digit = WaitUpcall("dtmf_info_received");
    ASSERT_TRUE(digit);
    EXPECT_EQ(digit->text1, "5");
    EXPECT_EQ(digit->op, op);
    EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "INFO", 200));
    peer_.Send(InDialog(&dialog, "INFO", "",
                        "<media_control><vc_primitive><to_encoder><picture_fast_update/>"
                        "</to_encoder></vc_primitive></media_control>",
                        "application/media_control+xml"),
               port_);
    // The picture_fast_update element in a media_control body becomes this upcall, and the INFO
    // still gets a 200.
    EXPECT_TRUE(WaitUpcall("picture_update_requested"));
    EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "INFO", 200));

    // MESSAGE, NOTIFY with an Event, REFER with Replaces and Referred-By.
    peer_.Send(InDialog(&dialog, "MESSAGE", "", "hello there", "text/plain"), port_);
    // text2 carries the MESSAGE body and text1 the sender, which contains the peer's URI.
    auto message = WaitUpcall("message_arrived");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text2, "hello there");
    EXPECT_NE(message->text1.find(peer_.uri()), std::string::npos);
    EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "MESSAGE", 200));

    // A REFER received: answered 202 before the core hears of it, so that the NOTIFY the core
    // sends from inside the upcall follows the 202 on the wire.
    on_upcall_ = [&](const Upcall& u) {
        // Runs inside the refer_arrived upcall, so the accept and its first NOTIFY happen while
        // the REFER is being handled.
        if (u.name == "refer_arrived")
            signalling_accept_refer(u.op);
    };
    // Predicted before InDialog increments dialog.cseq; it equals the REFER's CSeq, which becomes
    // refer_id and the id in the NOTIFY's Event.
    const int refer_cseq = dialog.cseq + 1;
    peer_.Send(InDialog(&dialog, "REFER",
                        "Refer-To: <sip:carol@127.0.0.1?Replaces=abc>\r\n"
                        "Referred-By: <sip:peer@127.0.0.1>\r\n"),
               port_);
    // Takes whichever comes first, the answer to the REFER or a NOTIFY; requiring a 202 proves
    // that the answer went out ahead of the NOTIFY.
    auto first = peer_.Receive(ctx_, [](const Datagram& d) {
        return (!d.IsRequest() && d.Method() == "REFER") || d.Method() == "NOTIFY";
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Status(), 202) << first->text;
    auto refer = WaitUpcall("refer_arrived");
    ASSERT_TRUE(refer);
    EXPECT_EQ(refer->op, op);
    // The Refer-To URI is reported without its ?Replaces part, which ends up in op->replaces as
    // "abc".
    EXPECT_EQ(refer->text1, "sip:carol@127.0.0.1");
    EXPECT_EQ(op->replaces, "abc");
    EXPECT_EQ(op->referred_by, "<sip:peer@127.0.0.1>");
    EXPECT_EQ(op->refer_id, refer_cseq);
    // The subscription's first NOTIFY: the exact status line, no terminating NUL (RFC 3420).
    auto trying = peer_.ReceiveRequest(ctx_, "NOTIFY");
    ASSERT_TRUE(trying);
    // The body is 20 bytes: 18 for "SIP/2.0 100 Trying" and 2 for CRLF, which is why
    // Content-Length must read 20.
    EXPECT_EQ(trying->Body(), "SIP/2.0 100 Trying\r\n");
    EXPECT_EQ(trying->text.find('\0'), std::string::npos);
    EXPECT_EQ(trying->Header("Content-Length"), "20");
    EXPECT_EQ(trying->msg.ContentType(), "message/sipfrag");
    EXPECT_EQ(trying->Header("Event"), "refer;id=" + std::to_string(refer_cseq));
    EXPECT_EQ(trying->Header("Subscription-State"), "active;expires=180");
    // Cleared so no later refer_arrived is accepted behind the test's back.
    on_upcall_ = nullptr;
    // The last one carries the target's final answer and ends the subscription.
    ASSERT_EQ(signalling_notify_refer(op, refer_cseq, 486, true), 0);
    auto busy = peer_.ReceiveRequest(ctx_, "NOTIFY");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->Body(), "SIP/2.0 486 Busy Here\r\n");
    EXPECT_EQ(busy->Header("Subscription-State"), "terminated;reason=noresource");
    // A REFER without a target is refused, and the core hears nothing of it.
    peer_.Send(InDialog(&dialog, "REFER"), port_);
    // Refused before any upcall, so refer_arrived stays at the single count from the first REFER.
    EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "REFER", 400));
    EXPECT_EQ(CountUpcalls("refer_arrived"), 1);

    // Our own in-dialog requests: DTMF by INFO, and a REFER whose answer and NOTIFYs are reported.
    ASSERT_EQ(signalling_send_dtmf(op, '#'), 0);
    // A DTMF character goes out as Signal=<digit> with a fixed Duration=250.
    auto info = peer_.ReceiveRequest(ctx_, "INFO");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Body(), "Signal=#\r\nDuration=250\r\n");
    EXPECT_EQ(info->msg.ContentType(), "application/dtmf-relay");
    ASSERT_EQ(signalling_refer(op, "sip:dave@127.0.0.1"), 0);
    auto refer_out = peer_.ReceiveRequest(ctx_, "REFER");
    ASSERT_TRUE(refer_out);
    // Matched exactly as written, including the lowercase t in "Refer-to".
    EXPECT_NE(refer_out->text.find("Refer-to: sip:dave@127.0.0.1"), std::string::npos);
    peer_.Send(ScriptedPeer::Answer(*refer_out, 202, "Accepted"), refer_out->source_port);
    // The answer to our REFER is reported as refer_progress with int2 0, while the NOTIFYs below
    // report int2 1.
    auto accepted = WaitUpcall("refer_progress");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->op, op);
    EXPECT_EQ(accepted->int1, 202);
    EXPECT_EQ(accepted->int2, 0);
    // NOTIFYs as peers send them: with a line ending, with a NUL, with an id, the last one ending
    // the subscription; each is answered 200 and still reported as any NOTIFY.
    const struct {
        // event and state become the Event and Subscription-State headers, body the sipfrag;
        // status and ended are what refer_progress should report.
        std::string event, state, body;
        int status;
        bool ended;
    } notifies[] = {
        {"refer", "active;expires=60", std::string("SIP/2.0 100 Trying\0", 19), 100, false},
        {"refer;id=" + std::to_string(refer_out->msg.CSeqNumber()), "active",
         "SIP/2.0 180 Ringing\r\n", 180, false},
        {"refer", "terminated;reason=noresource", "SIP/2.0 200 OK\r\n", 200, true},
    };
    for (const auto& n : notifies) {
        // Emptied so that WaitUpcall and CountUpcalls see only this NOTIFY's upcalls.
        upcalls_.clear();
        peer_.Send(InDialog(&dialog, "NOTIFY",
                            "Event: " + n.event + "\r\nSubscription-State: " + n.state + "\r\n",
                            n.body, "message/sipfrag"),
                   port_);
        auto progress = WaitUpcall("refer_progress");
        ASSERT_TRUE(progress) << n.body;
        EXPECT_EQ(progress->int1, n.status);
        EXPECT_EQ(progress->int2, 1);
        // int3 is 1 only for the NOTIFY whose Subscription-State is terminated.
        EXPECT_EQ(progress->int3, n.ended ? 1 : 0);
        // Each NOTIFY is also reported through the generic notify_arrived upcall, exactly once.
        EXPECT_EQ(CountUpcalls("notify_arrived"), 1);
        EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "NOTIFY", 200));
    }

    // BYE from the peer.
    peer_.Send(InDialog(&dialog, "BYE"), port_);
    auto terminated = WaitUpcall("call_terminated");
    ASSERT_TRUE(terminated);
    EXPECT_NE(terminated->text1.find(peer_.uri()), std::string::npos);
    // cid is -1 once the call has ended.
    EXPECT_EQ(op->cid, -1);
}

TEST_F(CallTest, ReinviteWithAndWithoutOffer)
{
    Dialog dialog;
    SignallingOp* op = EstablishOutgoing(&dialog);
    ASSERT_FALSE(dialog.call_id.empty());

    // With an offer: reported, then accepted with our answer; its plain ACK reports nothing.
    const int first = ++dialog.cseq;
    // The CSeq is fixed explicitly so the ACK below can reuse the same number.
    peer_.Send(InDialog(&dialog, "INVITE", "", kPeerOffer, "application/sdp", first), port_);
    ASSERT_TRUE(WaitUpcall("call_reinvited"));
    // The peer made the offer, so we are not offering.
    EXPECT_FALSE(op->offering);
    ASSERT_EQ(signalling_call_accept(op), 0);
    auto ok = peer_.ReceiveAnswer(ctx_, "INVITE", 200);
    ASSERT_TRUE(ok);
    // One matching codec: PCMU and telephone-event.
    EXPECT_NE(ok->Body().find("m=audio 40000 RTP/AVP 0 101"), std::string::npos) << ok->Body();
    peer_.Send(InDialog(&dialog, "ACK", "", "", "", first), port_);
    // Gives any stray upcall time to arrive before counting; a plain ACK must report neither a
    // second re-INVITE nor call_ack_received.
    Pump(100);
    EXPECT_EQ(CountUpcalls("call_reinvited"), 1);
    EXPECT_EQ(CountUpcalls("call_ack_received"), 0);
    EXPECT_FALSE(op->reinvite);

    // Without an offer: answered at once with ours; the ACK's answer is reported.
    const int second = ++dialog.cseq;
    // No body, so we must offer; the 200 goes out without waiting for the core.
    peer_.Send(InDialog(&dialog, "INVITE", "", "", "", second), port_);
    auto offer = peer_.ReceiveAnswer(ctx_, "INVITE", 200);
    ASSERT_TRUE(offer);
    // With nothing to match against, our offer carries the full payload list.
    EXPECT_NE(offer->Body().find("m=audio 40000 RTP/AVP 0 8 101"), std::string::npos);
    // Still one: the bodiless re-INVITE itself is not reported.
    EXPECT_EQ(CountUpcalls("call_reinvited"), 1);
    EXPECT_TRUE(op->offering);
    peer_.Send(InDialog(&dialog, "ACK", "", kPeerAnswer, "application/sdp", second), port_);
    // The answer in the ACK is reported as a second call_reinvited, and it sets the result to the
    // peer's port 50002.
    ASSERT_TRUE(WaitUpcall("call_reinvited"));
    ASSERT_NE(op->result, nullptr);
    EXPECT_EQ(op->result->streams[0].port, 50002);
}

TEST_F(CallTest, IncomingCallRingsWithEarlyMediaAndIsAcknowledged)
{
    const std::string to = "<" + LocalUri() + ">";
    // The User-Agent header should end up in remote_ua, and Call-Info with answer-after=0 should
    // set auto_answer_asked.
    peer_.Send(peer_.Request("INVITE", LocalUri(), "incoming-1", 1, "callertag", to,
                             "User-Agent: scripted-peer\r\nCall-Info: <sip:x>;answer-after=0\r\n",
                             kPeerOffer),
               port_);
    auto arrived = WaitUpcall("call_arrived");
    ASSERT_TRUE(arrived);
    SignallingOp* op = arrived->op;
    EXPECT_FALSE(op->offering);
    EXPECT_TRUE(op->auto_answer_asked);
    EXPECT_EQ(op->remote_ua, "scripted-peer");
    // origin is the peer's transport address, built from its port.
    EXPECT_EQ(op->origin, "sip:127.0.0.1:" + std::to_string(peer_.port()));
    ASSERT_NE(op->remote_media, nullptr);

    // Local media is supplied only after arrival; port 40010 tells this answer apart from the
    // other tests'.
    MediaDescription* md = NewLocalMedia(40010);
    signalling_op_set_local_media(op, md);
    media_description_unref(md);
    // The final media describes the far end (kPeerOffer's port 50000), and an SDP answer is
    // prepared in op->sdp_answer.
    MediaDescription* result = signalling_call_get_final_media(op);
    ASSERT_NE(result, nullptr);
    // The result describes the far end.
    EXPECT_EQ(result->streams[0].port, 50000);
    ASSERT_NE(op->sdp_answer, nullptr);

    // true asks for early media: a 180 and a 183, both carrying the same SDP answer.
    ASSERT_EQ(signalling_call_notify_ringing(op, true), 0);
    auto ringing = peer_.ReceiveAnswer(ctx_, "INVITE", 180);
    auto early = peer_.ReceiveAnswer(ctx_, "INVITE", 183);
    ASSERT_TRUE(ringing);
    ASSERT_TRUE(early);
    EXPECT_FALSE(ringing->Body().empty());
    EXPECT_EQ(ringing->Body(), early->Body());
    // Built from our port 40010, keeping only 0 and 101 of the peer's offer.
    EXPECT_NE(early->Body().find("m=audio 40010 RTP/AVP 0 101"), std::string::npos);

    ASSERT_EQ(signalling_call_accept(op), 0);
    auto ok = peer_.ReceiveAnswer(ctx_, "INVITE", 200);
    ASSERT_TRUE(ok);
    // The 200 repeats the early SDP, and sdp_answer is released once the call is accepted.
    EXPECT_EQ(ok->Body(), early->Body());
    EXPECT_EQ(op->sdp_answer, nullptr);

    // The To of the 200 carries our tag; cseq 1 is the INVITE's, so the ACK below matches it.
    Dialog dialog{"incoming-1", ok->Header("To"), LocalUri(), 1, "callertag"};
    peer_.Send(InDialog(&dialog, "ACK", "", "", "", 1), port_);
    auto acked = WaitUpcall("call_ack_received");
    ASSERT_TRUE(acked);
    EXPECT_EQ(acked->op, op);

    ASSERT_EQ(signalling_call_terminate(op), 0);
    EXPECT_TRUE(peer_.ReceiveRequest(ctx_, "BYE"));
    EXPECT_EQ(op->cid, -1);
}

TEST_F(CallTest, IncomingCallWithoutOfferGetsOursAndTheAnswerInTheAck)
{
    const std::string to = "<" + LocalUri() + ">";
    // An INVITE without a body, so op->offering is set and our 200 must carry the offer.
    peer_.Send(peer_.Request("INVITE", LocalUri(), "incoming-2", 1, "callertag", to), port_);
    auto arrived = WaitUpcall("call_arrived");
    ASSERT_TRUE(arrived);
    SignallingOp* op = arrived->op;
    EXPECT_TRUE(op->offering);
    MediaDescription* md = NewLocalMedia(40020);
    signalling_op_set_local_media(op, md);
    media_description_unref(md);
    ASSERT_EQ(signalling_call_accept(op), 0);
    auto ok = peer_.ReceiveAnswer(ctx_, "INVITE", 200);
    ASSERT_TRUE(ok);
    EXPECT_NE(ok->Body().find("m=audio 40020 RTP/AVP 0 8 101"), std::string::npos);
    Dialog dialog{"incoming-2", ok->Header("To"), LocalUri(), 1, "callertag"};
    // The answer arrives in the ACK; since the peer lists payload 8 first, the result starts with
    // PCMA.
    peer_.Send(InDialog(&dialog, "ACK", "", kPeerAnswer, "application/sdp", 1), port_);
    ASSERT_TRUE(WaitUpcall("call_ack_received"));
    ASSERT_NE(op->result, nullptr);
    EXPECT_EQ(op->result->streams[0].payloads[0].mime_type, "PCMA");
}

TEST_F(CallTest, CancelledIncomingCallIsTerminated)
{
    const std::string to = "<" + LocalUri() + ">";
    const std::string invite =
        peer_.Request("INVITE", LocalUri(), "incoming-3", 1, "callertag", to, "", kPeerOffer);
    peer_.Send(invite, port_);
    auto arrived = WaitUpcall("call_arrived");
    ASSERT_TRUE(arrived);
    // CANCEL with the INVITE's branch.
    std::string cancel = invite.substr(0, invite.find("Content-Type"));
    cancel.replace(0, 6, "CANCEL");
    cancel.replace(cancel.find("1 INVITE"), 8, "1 CANCEL");
    cancel += "Content-Length: 0\r\n\r\n";
    peer_.Send(cancel, port_);
    auto terminated = WaitUpcall("call_terminated");
    ASSERT_TRUE(terminated);
    EXPECT_EQ(terminated->op, arrived->op);
    EXPECT_NE(terminated->text1.find("callertag"), std::string::npos);
    // The pending INVITE is closed with 487 once the CANCEL has been handled.
    EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "INVITE", 487));
}

// The ICE hooks: the outgoing one sees every offer we build before it is attached and what it
// adds goes into the body, the incoming one the SDP of the 200 OK; a transfer target's INVITE
// carries Replaces and Referred-By.
int g_incoming_hook_calls = 0;

TEST_F(CallTest, SdpHooksAndReplacesOnTheInvite)
{
    // The counter is global, so it is reset before the hooks can run.
    g_incoming_hook_calls = 0;
    SignallingOp* op = NewOp();
    MediaDescription* md = NewLocalMedia();
    signalling_op_set_local_media(op, md);
    media_description_unref(md);
    signalling_op_set_sdp_hooks(
        op,
        [](SignallingOp*, SdpDescription* sdp) {
            ASSERT_FALSE(sdp->media.empty());
            // Appended after the existing attributes; the body check expects them right after
            // a=sendrecv, in this order.
            sdp->media[0].attributes.push_back({"ice-ufrag", "xyz"});
            sdp->media[0].attributes.push_back({"ice-lite", ""});
        },
        [](SignallingOp*, SdpDescription* sdp) {
            // Counts only SDP that looks like kPeerAnswer (loopback address, one stream, port
            // 50002), so the check below proves the hook saw the 200's body.
            if (sdp->connection_address == "127.0.0.1" && sdp->media.size() == 1 &&
                sdp->media[0].port == 50002)
                ++g_incoming_hook_calls;
        });
    // Set before signalling_call so the INVITE carries them as Replaces and Referred-By headers.
    op->replaces = "abc@host;to-tag=1;from-tag=2";
    op->referred_by = "<sip:carol@127.0.0.1>";
    ASSERT_EQ(signalling_call(op, LocalUri().c_str(), peer_.uri().c_str()), 0);
    auto invite = peer_.ReceiveRequest(ctx_, "INVITE");
    ASSERT_TRUE(invite);
    EXPECT_NE(invite->Body().find("a=sendrecv\r\na=ice-ufrag:xyz\r\na=ice-lite\r\n"),
              std::string::npos)
        << invite->Body();
    EXPECT_EQ(invite->Header("Replaces"), "abc@host;to-tag=1;from-tag=2");
    EXPECT_EQ(invite->Header("Referred-By"), "<sip:carol@127.0.0.1>");
    peer_.Send(
        ScriptedPeer::Answer(*invite, 200, "OK", "Contact: <" + peer_.uri() + ">\r\n", kPeerAnswer),
        invite->source_port);
    ASSERT_TRUE(WaitUpcall("call_answered"));
    // The incoming hook ran exactly once, for the 200.
    EXPECT_EQ(g_incoming_hook_calls, 1);
    // The re-INVITE's offer passes through the outgoing hook again, so the ICE attributes
    // reappear, under a different Subject.
    ASSERT_EQ(signalling_call_update(op), 0);
    auto reinvite = peer_.ReceiveRequest(ctx_, "INVITE");
    ASSERT_TRUE(reinvite);
    EXPECT_EQ(reinvite->Header("Subject"), "Phone call parameters updated");
    EXPECT_NE(reinvite->Body().find("a=ice-ufrag:xyz"), std::string::npos);
}

TEST_F(CallTest, ReplacesNamesTheCallItTakesOver)
{
    const std::string to = "<" + LocalUri() + ">";
    peer_.Send(
        peer_.Request("INVITE", LocalUri(), "replaced-a", 1, "callertag", to, "", kPeerOffer),
        port_);
    auto first = WaitUpcall("call_arrived");
    ASSERT_TRUE(first);
    MediaDescription* md = NewLocalMedia(40030);
    signalling_op_set_local_media(first->op, md);
    media_description_unref(md);
    ASSERT_EQ(signalling_call_accept(first->op), 0);
    auto ok = peer_.ReceiveAnswer(ctx_, "INVITE", 200);
    ASSERT_TRUE(ok);
    Dialog dialog{"replaced-a", ok->Header("To"), LocalUri(), 1, "callertag"};
    peer_.Send(InDialog(&dialog, "ACK", "", "", "", 1), port_);
    ASSERT_TRUE(WaitUpcall("call_ack_received"));
    // A call that arrived without Replaces yields null.
    EXPECT_EQ(signalling_call_get_replaces(first->op), nullptr);

    // Our tag from the first call's 200; the Replaces below names that dialog by Call-ID, our
    // to-tag and the caller's from-tag.
    const std::string our_tag = ok->msg.ToTag();
    peer_.Send(peer_.Request("INVITE", LocalUri(), "replaced-b", 1, "othertag", to,
                             "Replaces: replaced-a;to-tag=" + our_tag + ";from-tag=callertag\r\n",
                             kPeerOffer),
               port_);
    auto second = WaitUpcall("call_arrived");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->op->replaces, "replaced-a;to-tag=" + our_tag + ";from-tag=callertag");
    // The header is resolved to the op of the call it names.
    EXPECT_EQ(signalling_call_get_replaces(second->op), first->op);
}

TEST_F(CallTest, ChallengedInviteIsResentWithCredentials)
{
    SignallingOp* op = NewOp();
    MediaDescription* md = NewLocalMedia();
    signalling_op_set_local_media(op, md);
    media_description_unref(md);
    ASSERT_EQ(signalling_call(op, LocalUri().c_str(), peer_.uri().c_str()), 0);
    auto invite = peer_.ReceiveRequest(ctx_, "INVITE");
    ASSERT_TRUE(invite);
    peer_.Send(
        ScriptedPeer::Answer(*invite, 407, "Proxy Authentication Required",
                             "Proxy-Authenticate: Digest realm=\"calls\", nonce=\"abc\"\r\n"),
        invite->source_port);
    auto asked = WaitUpcall("auth_requested");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->op, op);
    EXPECT_EQ(asked->text1, "calls");
    // The user name reported here is the same "me" as in the credentials below.
    EXPECT_EQ(asked->text2, "me");
    EXPECT_EQ(CountUpcalls("call_failed"), 0);
    // The last item matches the challenge's realm "calls".
    signalling_authenticate(op, {"me", "", "pw", "calls"});
    // Skips the first INVITE and waits for the resend that carries Proxy-Authorization.
    auto again = peer_.Receive(ctx_, [&](const Datagram& d) {
        return d.IsRequest() && d.Method() == "INVITE" && !d.Header("Proxy-Authorization").empty();
    });
    ASSERT_TRUE(again);
    peer_.Send(
        ScriptedPeer::Answer(*again, 200, "OK", "Contact: <" + peer_.uri() + ">\r\n", kPeerAnswer),
        again->source_port);
    ASSERT_TRUE(WaitUpcall("call_answered"));
    // Success is reported only after the challenged INVITE has been answered, with the realm in
    // text1.
    auto succeeded = WaitUpcall("auth_succeeded");
    ASSERT_TRUE(succeeded);
    EXPECT_EQ(succeeded->text1, "calls");
}

TEST_F(CallTest, RedirectIsFollowedByTheStack)
{
    // A second scripted endpoint to receive the redirected INVITE.
    ScriptedPeer target;
    SignallingOp* op = NewOp();
    ASSERT_EQ(signalling_call(op, LocalUri().c_str(), peer_.uri().c_str()), 0);
    auto invite = peer_.ReceiveRequest(ctx_, "INVITE");
    ASSERT_TRUE(invite);
    peer_.Send(ScriptedPeer::Answer(*invite, 302, "Moved Temporarily",
                                    "Contact: <" + target.uri("moved") + ">\r\n"),
               invite->source_port);
    // Gives the stack time to act on the 302's Contact without the core being asked.
    Pump(100);
    auto moved = target.ReceiveRequest(ctx_, "INVITE");
    ASSERT_TRUE(moved);
    // The new INVITE goes to exactly the Contact from the 302, and no failure is reported.
    EXPECT_EQ(moved->msg.RequestUri(), target.uri("moved"));
    EXPECT_EQ(CountUpcalls("call_failed"), 0);
}

// One way of echoing our Via in the 180, and the Contact host and port expected in our ACK after
// it.
struct ContactCase {
    const char* name;
    const char* via_params;  // replacing the rport of our Via in the 180; null: our Via as sent
    const char* host;        // of our Contact in the ACK
    int port;                // 0: our listening port
};

// The provisional answer's top Via corrects the Contact of the dialog (RFC 3581): only an rport
// with a value moves its port; a bare rport (a peer that echoes our Via as it came) leaves our
// listening port, never 5060.
TEST_F(CallTest, ContactKeepsOurPortUnlessTheViaGivesOne)
{
    const ContactCase cases[] = {
        {"no rport", "", "127.0.0.1", 0},
        {"bare rport", nullptr, "127.0.0.1", 0},
        {"bare rport and received", ";rport;received=127.0.0.2", "127.0.0.2", 0},
        {"rport with a value", ";received=127.0.0.1;rport=5099", "127.0.0.1", 5099},
    };
    for (const ContactCase& c : cases) {
        SignallingOp* op = NewOp();
        MediaDescription* md = NewLocalMedia();
        signalling_op_set_local_media(op, md);
        media_description_unref(md);
        const std::string contact = "<" + LocalUri() + ">";
        signalling_op_set_contact(op, contact.c_str());
        ASSERT_EQ(signalling_call(op, LocalUri().c_str(), peer_.uri().c_str()), 0);
        auto invite = peer_.ReceiveRequest(ctx_, "INVITE");
        ASSERT_TRUE(invite) << c.name;
        // A null via_params echoes our first Via line exactly as we sent it.
        const std::string via = c.via_params == nullptr
                                    ? HeaderLines(invite->text, "Via").at(0)
                                    : ScriptedPeer::TopViaWith(*invite, c.via_params);
        const std::string contact_line = "Contact: <" + peer_.uri() + ">\r\n";
        // Only the 180 carries the altered Via, with the tag "peertag"; the 200 uses Answer's
        // defaults.
        peer_.Send(
            ScriptedPeer::Answer(*invite, 180, "Ringing", contact_line, "", "", "peertag", via),
            invite->source_port);
        ASSERT_TRUE(WaitUpcall("call_alerting")) << c.name;
        peer_.Send(ScriptedPeer::Answer(*invite, 200, "OK", contact_line, kPeerAnswer),
                   invite->source_port);
        auto ack = peer_.ReceiveRequest(ctx_, "ACK");
        ASSERT_TRUE(ack) << c.name;
        // The ACK's Contact shows the address the dialog kept after the 180.
        std::optional<sip::HostPort> ours = ack->msg.ContactHostPort();
        ASSERT_TRUE(ours) << c.name;
        EXPECT_EQ(ours->host, c.host) << c.name;
        EXPECT_EQ(ours->port, c.port == 0 ? port_ : c.port) << c.name << ": " << ack->text;
        ASSERT_TRUE(WaitUpcall("call_answered")) << c.name;
        // Each call is ended with a BYE so the next case starts without a live dialog.
        ASSERT_EQ(signalling_call_terminate(op), 0);
        EXPECT_TRUE(peer_.ReceiveRequest(ctx_, "BYE")) << c.name;
    }
}

struct InfoCase {
    const char* type;
    const char* body;
    int status;
    const char* digit;  // reported digit, or empty for no report
};

TEST_F(CallTest, InfoInDialogAnsweredByContentType)
{
    Dialog dialog;
    EstablishOutgoing(&dialog);
    ASSERT_FALSE(dialog.call_id.empty());
    // A lowercase "signal" is still read; a dtmf-relay body without a signal gets 200 and no
    // digit; media_control bodies other than a picture update, and unknown types, get 501; an INFO
    // with no body gets 200.
    const InfoCase cases[] = {
        {"application/dtmf-relay", "signal=#\r\nDuration=250\r\n", 200, "#"},
        {"application/dtmf-relay", "Duration=250\r\n", 200, ""},
        {"application/media_control+xml", "<media_control/>", 501, ""},
        {"application/x-other", "x", 501, ""},
        {"", "", 200, ""},
    };
    for (const InfoCase& c : cases) {
        const int before = CountUpcalls("dtmf_info_received");
        const int cseq = ++dialog.cseq;
        peer_.Send(InDialog(&dialog, "INFO", "", c.body, c.type, cseq), port_);
        // Filtered by CSeq so each case reads its own answer and not an earlier one.
        auto answer = peer_.Receive(ctx_, [&](const Datagram& d) {
            return !d.IsRequest() && d.Method() == "INFO" && d.msg.CSeqNumber() == cseq;
        });
        ASSERT_TRUE(answer) << c.type << " " << c.body;
        EXPECT_EQ(answer->Status(), c.status) << c.type << " " << c.body;
        // An empty digit means no dtmf_info_received may be added.
        if (c.digit[0] != '\0') {
            auto digit = WaitUpcall("dtmf_info_received");
            ASSERT_TRUE(digit);
            EXPECT_EQ(digit->text1, c.digit);
        } else {
            EXPECT_EQ(CountUpcalls("dtmf_info_received"), before) << c.body;
        }
    }
    // The bare <media_control/> must not be taken as a picture update request.
    EXPECT_EQ(CountUpcalls("picture_update_requested"), 0);
}

struct DeclineCase {
    FailureReason reason;
    const char* target;
    int status;
    const char* contact;  // expected in the Contact, or empty
};

TEST_F(CallTest, DeclineAnswersByReason)
{
    // Busy gives 486, temporarily_unavailable 480, media_unsupported 415. For redirected, a sip
    // target gives 302 and a tel target 380, and the target appears in the Contact.
    const DeclineCase cases[] = {
        {FailureReason::busy, nullptr, 486, ""},
        {FailureReason::temporarily_unavailable, nullptr, 480, ""},
        {FailureReason::media_unsupported, nullptr, 415, ""},
        {FailureReason::redirected, "sip:other@127.0.0.1", 302, "sip:other@127.0.0.1"},
        {FailureReason::redirected, "tel:+4930123", 380, "tel:+4930123"},
    };
    int n = 0;
    for (const DeclineCase& c : cases) {
        // A distinct Call-ID per case lets the filter below pick this call's answer only.
        const std::string call_id = "decline-" + std::to_string(++n);
        const std::string to = "<" + LocalUri() + ">";
        peer_.Send(peer_.Request("INVITE", LocalUri(), call_id, 1, "callertag", to, "", kPeerOffer),
                   port_);
        auto arrived = WaitUpcall("call_arrived");
        ASSERT_TRUE(arrived) << call_id;
        ASSERT_EQ(signalling_call_decline(arrived->op, c.reason, c.target), 0);
        auto answer = peer_.Receive(ctx_, [&](const Datagram& d) {
            // The first final non-2xx answer for this call.
            return !d.IsRequest() && d.msg.CallId() == call_id && d.Status() >= 300;
        });
        ASSERT_TRUE(answer) << call_id;
        EXPECT_EQ(answer->Status(), c.status) << call_id;
        if (c.contact[0] != '\0') {
            EXPECT_NE(answer->Header("Contact").find(c.contact), std::string::npos) << call_id;
        }
    }
}

struct FailureCase {
    int status;
    const char* reason_phrase;
    const char* reason_header;  // Reason header value, or empty
    bool dialog_first;          // a 180 with a tag before the failure
    FailureKind kind;
    FailureReason reason;
    // Expected text1: the reason phrase, plus the Reason header value after a space when one is
    // sent, as in "Busy Here Q.850;cause=17".
    const char* phrase;
};

TEST_F(CallTest, FailuresMapToKindAndReason)
{
    // 487 maps to unknown_error with reason unknown, and 500 to failure with reason unknown; the
    // other statuses each map to their own reason.
    const FailureCase cases[] = {
        {486, "Busy Here", "Q.850;cause=17", true, FailureKind::failure, FailureReason::busy,
         "Busy Here Q.850;cause=17"},
        {404, "Not Found", "", true, FailureKind::failure, FailureReason::not_found, "Not Found"},
        {603, "Decline", "", true, FailureKind::failure, FailureReason::declined, "Decline"},
        {600, "Busy Everywhere", "", true, FailureKind::failure, FailureReason::do_not_disturb,
         "Busy Everywhere"},
        {415, "Unsupported Media Type", "", true, FailureKind::failure,
         FailureReason::media_unsupported, "Unsupported Media Type"},
        {487, "Request Terminated", "", true, FailureKind::unknown_error, FailureReason::unknown,
         "Request Terminated"},
        {500, "Server Internal Error", "", true, FailureKind::failure, FailureReason::unknown,
         "Server Internal Error"},
    };
    for (const FailureCase& c : cases) {
        SignallingOp* op = NewOp();
        ASSERT_EQ(signalling_call(op, LocalUri().c_str(), peer_.uri().c_str()), 0);
        auto invite = peer_.ReceiveRequest(ctx_, "INVITE");
        ASSERT_TRUE(invite);
        // A tagged 180 first, so the failure comes after an early dialog exists.
        if (c.dialog_first) {
            peer_.Send(
                ScriptedPeer::Answer(*invite, 180, "Ringing", "Contact: <" + peer_.uri() + ">\r\n"),
                invite->source_port);
            ASSERT_TRUE(WaitUpcall("call_alerting"));
        }
        std::string extra;
        if (c.reason_header[0] != '\0')
            extra = std::string("Reason: ") + c.reason_header + "\r\n";
        peer_.Send(ScriptedPeer::Answer(*invite, c.status, c.reason_phrase, extra),
                   invite->source_port);
        auto failed = WaitUpcall("call_failed");
        ASSERT_TRUE(failed) << c.status;
        EXPECT_EQ(failed->op, op);
        EXPECT_EQ(failed->int1, static_cast<int>(c.kind)) << c.status;
        EXPECT_EQ(failed->int2, static_cast<int>(c.reason)) << c.status;
        EXPECT_EQ(failed->int3, c.status);
        EXPECT_EQ(failed->text1, c.phrase);
    }
}

TEST_F(CallTest, SessionIntervalTooSmallIsRetriedWithoutUpcall)
{
    SignallingOp* op = NewOp();
    ASSERT_EQ(signalling_call(op, LocalUri().c_str(), peer_.uri().c_str()), 0);
    auto invite = peer_.ReceiveRequest(ctx_, "INVITE");
    ASSERT_TRUE(invite);
    peer_.Send(ScriptedPeer::Answer(*invite, 422, "Session Interval Too Small", "Min-SE: 1800\r\n"),
               invite->source_port);
    // The retry is the INVITE with a higher CSeq than the first one.
    auto retry = peer_.Receive(ctx_, [&](const Datagram& d) {
        return d.IsRequest() && d.Method() == "INVITE" &&
               d.msg.CSeqNumber() > invite->msg.CSeqNumber();
    });
    ASSERT_TRUE(retry);
    // The retry's Session-Expires takes the Min-SE value 1800 from the 422.
    EXPECT_EQ(retry->Header("Session-Expires"), "1800");
    EXPECT_EQ(CountUpcalls("call_failed"), 0);
}

// The INVITE client transaction lingers 32 s after a failure (timer D) before the call is
// released; a call that never had a dialog then reports a second failure, 487 without phrase.
TEST_F(CallTest, ReleasedWithoutDialogReportsNoResponse)
{
    SignallingOp* op = NewOp();
    ASSERT_EQ(signalling_call(op, LocalUri().c_str(), peer_.uri().c_str()), 0);
    auto invite = peer_.ReceiveRequest(ctx_, "INVITE");
    ASSERT_TRUE(invite);
    // The argument left empty here is the one the Contact test fills with "peertag", so this 486
    // sets up no dialog.
    peer_.Send(ScriptedPeer::Answer(*invite, 486, "Busy Here", "", "", "", ""),
               invite->source_port);
    auto busy = WaitUpcall("call_failed");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->int3, 486);
    // A 40000 ms wait covers the 32 s linger before the release.
    auto released = WaitUpcall("call_failed", 40000);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->op, op);
    EXPECT_EQ(released->int1, static_cast<int>(FailureKind::no_response));
    EXPECT_EQ(released->int2, static_cast<int>(FailureReason::unknown));
    // text1 is the literal text "(null)", and int3 is 487 even though the peer answered 486.
    EXPECT_EQ(released->text1, "(null)");
    EXPECT_EQ(released->int3, 487);
    EXPECT_EQ(op->cid, -1);
}

}  // namespace
}  // namespace orvale::testing_support

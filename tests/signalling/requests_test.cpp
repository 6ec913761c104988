// SPDX-License-Identifier: GPL-3.0-or-later
// Requests outside dialogs against a scripted peer: WAKEUP and REFER only from this machine,
// OPTIONS, MESSAGE, UPDATE, unknown methods, pings and the network-quality ping.
#include "signalling/scripted_peer.h"

namespace orvale::testing_support {
namespace {

// Covers requests that arrive outside any dialog and the pings the stack sends. OutOfDialog builds
// a request from the scripted peer to our URI with CSeq 1 and a fixed tag, optionally with its own
// top Via. Inject bypasses the sockets and hands the text to the stack under a chosen source
// address, which is how foreign origins are produced on loopback. WAKEUP and REFER from this
// machine are acted on, while each case tested with a foreign source or Via is refused; other
// methods are answered by method.
class RequestsTest : public SignallingFixture {
protected:
    std::string OutOfDialog(const std::string& method, const std::string& call_id,
                            const std::string& extra = "", const std::string& body = "",
                            const std::string& type = "text/plain", const std::string& via = "")
    {
        return peer_.Request(method, LocalUri(), call_id, 1, "peertag", "<" + LocalUri() + ">",
                             extra, body, type, via);
    }
    // Hands a datagram to the stack as if it came from `host`.
    void Inject(const std::string& text, const char* host)
    {
        // The source port is fixed at 5060; pumping 50 ms lets the stack handle the datagram
        // before the caller reads the log.
        ctx_->stack.InjectDatagram(reinterpret_cast<const uint8_t*>(text.data()), text.size(), host,
                                   5060);
        Pump(50);
    }
    ScriptedPeer peer_;
};

TEST_F(RequestsTest, WakeupFromThisMachineIsAnsweredAndReported)
{
    peer_.Send(OutOfDialog("WAKEUP", "wake-1"), port_);
    auto ok = peer_.ReceiveAnswer(ctx_, "WAKEUP", 0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->Status(), 200);
    auto woken = WaitUpcall("wakeup_received");
    ASSERT_TRUE(woken);
    EXPECT_EQ(woken->text1, "WAKEUP");
}

struct ForeignCase {
    const char* name;
    const char* via;     // sent-by and parameters of the top Via
    const char* source;  // datagram source, or null for the peer's real loopback socket
};

TEST_F(RequestsTest, WakeupAndReferFromElsewhereAreRefused)
{
    const ForeignCase cases[] = {
        {"loopback Via from another host", "127.0.0.1:5060", "192.0.2.7"},
        {"forged received from another host", "127.0.0.1:5060;received=127.0.0.1", "192.0.2.7"},
        {"ipv6 loopback Via from another host", "[::1]:5060", "192.0.2.7"},
        {"foreign Via from loopback", "192.0.2.7:5060;rport", nullptr},
    };
    int n = 0;
    for (const ForeignCase& c : cases) {
        // Clearing the log for each case keeps the checks below from passing on an earlier case's
        // lines.
        ClearLog();
        const std::string wake =
            OutOfDialog("WAKEUP", "wake-f" + std::to_string(++n), "", "", "", c.via);
        const std::string refer = OutOfDialog("REFER", "refer-f" + std::to_string(n),
                                              "Refer-To: <sip:carol@127.0.0.1>\r\n", "", "", c.via);
        // No answer is read for injected requests; over the real socket the WAKEUP must be refused
        // with 501, and the REFER is only pumped.
        if (c.source != nullptr) {
            Inject(wake, c.source);
            Inject(refer, c.source);
        } else {
            peer_.Send(wake, port_);
            auto refused = peer_.ReceiveAnswer(ctx_, "WAKEUP", 0);
            ASSERT_TRUE(refused) << c.name;
            EXPECT_EQ(refused->Status(), 501) << c.name;
            peer_.Send(refer, port_);
            Pump(100);
        }
        EXPECT_NE(LogText().find("Unsupported request received:\n"), std::string::npos) << c.name;
        EXPECT_NE(LogText().find("Ignored REFER not coming from this local loopback interface."),
                  std::string::npos)
            << c.name;
    }
    EXPECT_EQ(CountUpcalls("wakeup_received"), 0);
    EXPECT_EQ(CountUpcalls("refer_arrived"), 0);
}

TEST_F(RequestsTest, ReferFromThisMachineIsReportedWithoutOpOrAnswer)
{
    // The Refer-To carries a header part; text1 holds the URI without it, and no op is made.
    peer_.Send(OutOfDialog("REFER", "refer-1",
                           "Refer-To: <sip:carol@127.0.0.1:5070?Replaces=abc%40host>\r\n"),
               port_);
    auto refer = WaitUpcall("refer_arrived");
    ASSERT_TRUE(refer);
    EXPECT_EQ(refer->op, nullptr);
    EXPECT_EQ(refer->text1, "sip:carol@127.0.0.1:5070");
    // Outside a dialog nothing answers it.
    EXPECT_FALSE(peer_.ReceiveAnswer(ctx_, "REFER", 0, 300));
}

TEST_F(RequestsTest, OtherRequestsAnsweredByMethod)
{
    peer_.Send(OutOfDialog("OPTIONS", "opt-1"), port_);
    auto options = peer_.ReceiveAnswer(ctx_, "OPTIONS", 200);
    ASSERT_TRUE(options);
    std::string allow;
    // substr(7) drops the 7-character "Allow: " prefix, and the methods of every Allow line are
    // joined in order, each followed by a comma, so the comparison below fixes both the set and
    // its order.
    for (const std::string& line : HeaderLines(options->text, "Allow"))
        allow += line.substr(7) + ",";
    EXPECT_EQ(allow, "INVITE,ACK,BYE,CANCEL,OPTIONS,MESSAGE,SUBSCRIBE,NOTIFY,INFO,");
    EXPECT_EQ(options->Header("Accept"), "application/sdp");

    peer_.Send(OutOfDialog("MESSAGE", "msg-1", "", "hi from outside"), port_);
    auto message = WaitUpcall("message_arrived");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text2, "hi from outside");
    EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "MESSAGE", 200));

    peer_.Send(OutOfDialog("UPDATE", "upd-1"), port_);
    EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "UPDATE", 200));
    EXPECT_NE(LogText().find("Processing incoming UPDATE"), std::string::npos);

    // An unknown method is answered 501.
    peer_.Send(OutOfDialog("FROBNICATE", "frob-1"), port_);
    EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "FROBNICATE", 501));
}

TEST_F(RequestsTest, PingIsAnsweredToItsOpAndQualityPingMeasuresAnyAnswer)
{
    SignallingOp* op = NewOp();
    // An empty from-URI makes the ping fail with -1; with our URI it sends an OPTIONS with Expires
    // 120, and the op takes its Call-ID.
    EXPECT_EQ(signalling_ping(op, "", peer_.uri().c_str()), -1);
    ASSERT_EQ(signalling_ping(op, LocalUri().c_str(), peer_.uri().c_str()), 0);
    auto ping = peer_.ReceiveRequest(ctx_, "OPTIONS");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->Header("Expires"), "120");
    EXPECT_EQ(op->call_id, ping->msg.CallId());
    peer_.Send(
        ScriptedPeer::Answer(*ping, 200, "OK", "", "", "", "peertag",
                             ScriptedPeer::TopViaWith(*ping, ";received=10.9.8.7;rport=5099")),
        ping->source_port);
    auto answered = WaitUpcall("options_answered");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->op, op);
    // The address the peer saw becomes the op's contact.
    EXPECT_EQ(op->contact, "<sip:me@10.9.8.7:5099>");

    // quality_tick_ is set to now just before the quality ping. Any answer, a 404 here, yields an
    // elapsed time in quality_ms_ within 0-3000 ms and a log line, but no options_answered upcall
    // beyond the one from the earlier ping.
    quality_tick_ = signalling_tick_ms();
    const std::string identity = "sip:me@127.0.0.1:" + std::to_string(peer_.port());
    ASSERT_EQ(signalling_quality_ping(ctx_, identity.c_str(), ""), 0);
    auto quality = peer_.ReceiveRequest(ctx_, "OPTIONS");
    ASSERT_TRUE(quality);
    peer_.Send(ScriptedPeer::Answer(*quality, 404, "Not Found"), quality->source_port);
    Pump(100);
    EXPECT_GE(quality_ms_, 0);
    EXPECT_LT(quality_ms_, 3000);
    EXPECT_NE(LogText().find("network quality "), std::string::npos);
    EXPECT_EQ(CountUpcalls("options_answered"), 1);
}

TEST_F(RequestsTest, EmptyCallbacksBecomeLoggingStubs)
{
    // A callback table with every entry null leaves some entries null and fills others, such as
    // wakeup_received and call_arrived, with stubs that log; a WAKEUP is then still answered 200,
    // and the stub's line is logged.
    const SignallingCallbacks none{};
    signalling_set_callbacks(ctx_, &none);
    EXPECT_NE(ctx_->callbacks.wakeup_received, nullptr);
    EXPECT_NE(ctx_->callbacks.call_arrived, nullptr);
    EXPECT_EQ(ctx_->callbacks.call_ack_received, nullptr);
    EXPECT_EQ(ctx_->callbacks.picture_update_requested, nullptr);
    EXPECT_EQ(ctx_->callbacks.refer_arrived, nullptr);
    EXPECT_EQ(ctx_->callbacks.subscription_closed, nullptr);
    peer_.Send(OutOfDialog("WAKEUP", "wake-stub"), port_);
    EXPECT_TRUE(peer_.ReceiveAnswer(ctx_, "WAKEUP", 200));
    Pump(50);
    EXPECT_NE(LogText().find("Unimplemented SAL callback"), std::string::npos);
}

}  // namespace
}  // namespace orvale::testing_support

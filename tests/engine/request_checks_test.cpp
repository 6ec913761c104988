// SPDX-License-Identifier: GPL-3.0-or-later
// The engine against a raw UDP peer on loopback: hostile and unusual requests get the answers of
// RFC 3261 8.2 and never ring, a large INVITE is read whole, and the client keeps answering
// OPTIONS after each one; the addresses the engine announces to a loopback peer are loopback
// ones, and its 180 and 200 to one INVITE carry the same Contact; another engine's end leaves this
// one its payload types.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/call_observer.h"
#include "engine/sip_engine_impl.h"
#include "sipstack/test_peer.h"

namespace orvale {
namespace {

using sip::SipMessage;
using sip::test::RawPeer;

using Observer = test::CallObserver;

constexpr const char* kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
    "t=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// One request from the peer; every part can be replaced to make it unusual.
struct Request {
    std::string method = "INVITE";
    std::string uri;  // empty: sip:bob@<engine>
    std::string version = "SIP/2.0";
    std::string cseq = "1";
    std::string extra;  // more header lines, each ending in CRLF
    std::string body = kSdp;
};

class RequestChecksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ORVALE_AUDIO", "null", 1);
        engine_ = std::make_unique<SipEngineImpl>();
        engine_->SetObserver(&observer_);
        ASSERT_EQ(engine_->Init(), 0);
        engine_->SetScrambling(0, 0);
        ASSERT_EQ(engine_->SetSipPort(0), 0);
        port_ = engine_->SipPort();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override { EXPECT_EQ(engine_->Release(), 0); }

    std::string Text(const Request& r, const std::string& call_id)
    {
        const std::string me = "127.0.0.1:" + std::to_string(peer_.port());
        const std::string them = "127.0.0.1:" + std::to_string(port_);
        std::string text = r.method + " " + (r.uri.empty() ? "sip:bob@" + them : r.uri) + " " +
                           r.version + "\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-" + call_id +
                           ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:alice@" + me +
                           ">;tag=" + call_id + "\r\nTo: <sip:bob@" + them +
                           ">\r\nCall-ID: " + call_id + "\r\nCSeq: " + r.cseq + " " + r.method +
                           "\r\nContact: <sip:alice@" + me + ">\r\n" + r.extra;
        if (!r.body.empty()) {
            text += "Content-Type: application/sdp\r\n";
        }
        return text + "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
    }

    // Runs the engine until an answer with this Call-ID and a status other than 100 arrives.
    SipMessage AnswerTo(const std::string& call_id, int timeout_ms = 3000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            engine_->Iterate();
            SipMessage m = peer_.Receive(10);
            if (m && !m.IsRequest() && m.CallId() == call_id && m.StatusCode() != 100) {
                return m;
            }
        }
        return {};
    }

    int Send(const Request& r, const std::string& call_id)
    {
        peer_.SendTo(Text(r, call_id), port_);
        SipMessage answer = AnswerTo(call_id);
        return answer ? answer.StatusCode() : 0;
    }

    // Sends the INVITE, expects it to ring, answers it and returns the 200 OK (empty when any
    // step fails); the 180 goes to `ringing`.
    SipMessage Answered(const Request& r, const std::string& call_id, SipMessage* ringing)
    {
        peer_.SendTo(Text(r, call_id), port_);
        *ringing = AnswerTo(call_id);
        if (!*ringing || ringing->StatusCode() != 180 || engine_->AnswerCall() != 0) {
            return {};
        }
        return AnswerTo(call_id);
    }

    void ExpectAnswersOptions(const std::string& after)
    {
        Request options;
        options.method = "OPTIONS";
        options.body.clear();
        EXPECT_EQ(Send(options, "options-after-" + after), 200) << "after " << after;
    }

    Observer observer_;
    std::unique_ptr<SipEngineImpl> engine_;
    int port_ = 0;
    RawPeer peer_;
};

TEST_F(RequestChecksTest, HostileRequestsGetTheirStatusAndNeverRing)
{
    struct Row {
        const char* name;
        std::function<void(Request&)> change;
        int status;
    };
    const std::string them = "127.0.0.1:" + std::to_string(port_);
    auto options = [](Request& r) {
        r.method = "OPTIONS";
        r.body.clear();
    };
    const std::vector<Row> rows = {
        {"tel-uri", [](Request& r) { r.uri = "tel:+4930123456"; }, 416},
        {"sips-uri", [&](Request& r) { r.uri = "sips:bob@" + them; }, 416},
        {"require-unknown", [](Request& r) { r.extra = "Require: 100rel, x-frob\r\n"; }, 420},
        {"version-3", [](Request& r) { r.version = "SIP/3.0"; }, 505},
        {"version-1", [](Request& r) { r.version = "SIP/1.0"; }, 505},
        {"cseq-negative", [](Request& r) { r.cseq = "-1"; }, 400},
        {"cseq-2^31", [](Request& r) { r.cseq = "2147483648"; }, 400},
        {"cseq-2^64", [](Request& r) { r.cseq = "18446744073709551617"; }, 400},
        {"cseq-not-a-number", [](Request& r) { r.cseq = "1x"; }, 400},
        // Limits that are legal: the largest CSeq, an option we support.
        {"cseq-2^31-1",
         [&](Request& r) {
             options(r);
             r.cseq = "2147483647";
         },
         200},
        {"require-replaces",
         [&](Request& r) {
             options(r);
             r.extra = "Require: replaces\r\n";
         },
         200},
    };
    for (const Row& row : rows) {
        Request request;
        row.change(request);
        EXPECT_EQ(Send(request, row.name), row.status) << row.name;
        ExpectAnswersOptions(row.name);
    }
    EXPECT_TRUE(observer_.new_calls.empty());
    EXPECT_FALSE(engine_->HasCall());

    // A 420 names the options it does not support.
    Request require;
    require.extra = "Require: 100rel\r\nRequire: x-frob\r\n";
    peer_.SendTo(Text(require, "require-list"), port_);
    SipMessage refused = AnswerTo("require-list");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused.StatusCode(), 420);
    std::vector<std::string> unsupported;
    while (auto tag = refused.Header("Unsupported", static_cast<int>(unsupported.size()))) {
        unsupported.push_back(*tag);
    }
    EXPECT_EQ(unsupported, (std::vector<std::string>{"100rel", "x-frob"}));

    // Garbage gets no answer and changes nothing.
    peer_.SendRawTo(std::string(3000, '\x7f') + "INVITE", port_);
    peer_.SendRawTo("INVITE sip:bob@" + them + " SIP/2.0\r\n\r\n", port_);
    ExpectAnswersOptions("garbage");
    EXPECT_TRUE(observer_.new_calls.empty());
}

TEST_F(RequestChecksTest, LargeInviteIsReadWhole)
{
    // 4,500 bytes: more than the 4,000-byte buffer that used to cut it off.
    Request big;
    big.extra = "Subject: " + std::string(4100, 's') + "\r\n";
    const std::string text = Text(big, "big-invite");
    ASSERT_GT(text.size(), 4500u);
    peer_.SendTo(text, port_);
    SipMessage ringing = AnswerTo("big-invite");
    ASSERT_TRUE(ringing);
    EXPECT_EQ(ringing.StatusCode(), 180);
    EXPECT_EQ(observer_.new_calls, std::vector<int>{1});
    engine_->HangupAll();
    EXPECT_GE(AnswerTo("big-invite").StatusCode(), 400);
    ExpectAnswersOptions("big-invite");
}

TEST_F(RequestChecksTest, LoopbackPeerSeesLoopbackAddressesAndOneContactPerInvite)
{
    SipMessage ringing;
    SipMessage ok = Answered(Request{}, "contact-call", &ringing);
    ASSERT_TRUE(ok) << ringing.StatusCode();
    ASSERT_EQ(ok.StatusCode(), 200);
    ASSERT_TRUE(ringing.Contact());
    EXPECT_EQ(ok.Contact(), ringing.Contact());
    ASSERT_TRUE(ok.ContactHostPort());
    EXPECT_EQ(ok.ContactHostPort()->host, "127.0.0.1");
    EXPECT_NE(ok.Body().find("c=IN IP4 127.0.0.1\r\n"), std::string::npos) << ok.Body();
    EXPECT_NE(ok.Body().find("IN IP4 127.0.0.1\r\ns="), std::string::npos) << ok.Body();
    engine_->HangupAll();

    // Our own INVITE to a loopback peer: Via, Contact and SDP name loopback.
    ASSERT_EQ(engine_->CallAddress(peer_.uri("carol").c_str(), false), 0);
    SipMessage invite;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!invite && std::chrono::steady_clock::now() < end) {
        engine_->Iterate();
        SipMessage m = peer_.Receive(10);
        if (m && m.IsRequest() && m.Method() == "INVITE") {
            invite = std::move(m);
        } else if (m && m.IsRequest() && m.Method() == "OPTIONS") {
            peer_.SendTo(sip::test::AnswerText(m, 200, "OK"), port_);
        }
    }
    ASSERT_TRUE(invite);
    ASSERT_TRUE(invite.TopVia());
    EXPECT_EQ(invite.TopVia()->host, "127.0.0.1");
    ASSERT_TRUE(invite.ContactHostPort());
    EXPECT_EQ(invite.ContactHostPort()->host, "127.0.0.1");
    EXPECT_NE(invite.Body().find("c=IN IP4 127.0.0.1\r\n"), std::string::npos) << invite.Body();
    engine_->HangupAll();
}

// Each engine's core has its own payload types: an engine started and ended beside this one takes
// none of them, and this one still answers an offer that names PCMU by its static number only.
TEST_F(RequestChecksTest, AnotherEnginesEndLeavesThisOneItsPayloadTypes)
{
    {
        Observer other_observer;
        SipEngineImpl other;
        other.SetObserver(&other_observer);
        ASSERT_EQ(other.Init(), 0);
        EXPECT_EQ(other.Release(), 0);
    }
    Request request;
    request.body =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
        "t=0 0\r\nm=audio 40000 RTP/AVP 0\r\n";
    SipMessage ringing;
    SipMessage ok = Answered(request, "static-pcmu", &ringing);
    ASSERT_TRUE(ok) << "the offer got " << ringing.StatusCode();
    ASSERT_EQ(ok.StatusCode(), 200);
    EXPECT_NE(ok.Body().find(" RTP/AVP 0"), std::string::npos) << ok.Body();
    EXPECT_NE(ok.Body().find("a=rtpmap:0 PCMU/8000"), std::string::npos) << ok.Body();
    engine_->HangupAll();
}

}  // namespace
}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Pieces of the stack without sockets: message accessors, digest responses, trace lines into the
// engine log, the session timer headers (RFC 4028).
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "sipstack/digest_auth.h"
#include "sipstack/session_timer.h"
#include "sipstack/sipstack.h"
#include "sipstack/trace.h"
#include "sipstack/transaction_layer.h"

namespace orvale::sip {
namespace {

constexpr const char* kInvite =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5062;rport=4000;received=1.2.3.4;branch=z9hG4bKabc\r\n"
    "Via: SIP/2.0/UDP 10.0.0.9\r\n"
    "From: \"Alice\" <sip:alice@example.com>;tag=a1\r\n"
    "To: <sip:bob@example.com>\r\n"
    "Call-ID: xyz@10.0.0.1\r\n"
    "CSeq: 42 INVITE\r\n"
    "Contact: <sip:alice@10.0.0.1:5062>\r\n"
    "Call-Info: <http://x>;answer-after=0\r\n"
    "Replaces: abc;to-tag=1;from-tag=2\r\n"
    "Proxy-Authorization: Digest username=\"alice\", realm=\"r1\", nonce=\"n\", uri=\"sip:x\", "
    "response=\"0\"\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 4\r\n\r\nv=0\n";

// The checks read every accessor from one parse of kInvite. Optional results go through
// value_or(""), so a missing value fails the comparison instead of throwing.
TEST(SipMessageTest, AccessorsReadTheParsedMessage)
{
    // kInvite's Content-Length of 4 matches its four-byte body "v=0\n" exactly. The last case of
    // MessagesThatAreNotSipDoNotParse shows that a body shorter than its Content-Length makes
    // Parse fail.
    SipMessage m = SipMessage::Parse(kInvite);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m.IsRequest());
    EXPECT_EQ(m.Method(), "INVITE");
    EXPECT_EQ(m.RequestUri(), "sip:bob@example.com");
    EXPECT_EQ(m.CallId(), "xyz@10.0.0.1");
    EXPECT_EQ(m.FromTag(), "a1");
    // The To header of kInvite carries no tag parameter, so ToTag gives an empty string rather
    // than failing.
    EXPECT_EQ(m.ToTag(), "");
    EXPECT_EQ(m.CSeqNumber(), 42);
    EXPECT_EQ(m.FromUri(), "sip:alice@example.com");
    auto via = m.TopVia();
    ASSERT_TRUE(via);
    EXPECT_EQ(via->host, "10.0.0.1");
    EXPECT_EQ(via->port, 5062);
    EXPECT_EQ(via->received.value_or(""), "1.2.3.4");
    EXPECT_TRUE(via->has_rport);
    EXPECT_EQ(via->rport.value_or(""), "4000");
    // The index picks among repeated headers of one name: index 1 is the second Via line, and
    // index 2 is past the last one, so it gives nullopt.
    EXPECT_EQ(m.Header("Via", 1).value_or(""), "SIP/2.0/UDP 10.0.0.9");
    EXPECT_FALSE(m.Header("Via", 2).has_value());
    // The lowercase name still finds "Call-Info", so header lookup ignores the case of the name.
    EXPECT_EQ(m.Header("call-info").value_or("").find("answer-after=0") != std::string::npos, true);
    EXPECT_EQ(m.Header("Replaces").value_or(""), "abc;to-tag=1;from-tag=2");
    // The message carries credentials in Proxy-Authorization but no challenge header. So
    // CredentialsRealm reads "r1" while ChallengeRealm stays empty.
    EXPECT_EQ(m.CredentialsRealm().value_or(""), "r1");
    EXPECT_FALSE(m.ChallengeRealm().has_value());
    EXPECT_EQ(m.ContentType(), "application/sdp");
    EXPECT_EQ(m.Body(), "v=0\n");
    auto contact = m.ContactHostPort();
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->host, "10.0.0.1");
    EXPECT_EQ(contact->port, 5062);
}

// Each edit is checked only after ToString and a fresh Parse, so the checks see what rendering
// wrote, not the in-memory state.
TEST(SipMessageTest, EditsSurviveRendering)
{
    SipMessage m = SipMessage::Parse(kInvite);
    ASSERT_TRUE(m.SetContact("<sip:alice@192.0.2.7:5999>"));
    // This replaces the host set by the previous line and keeps the user. Port 0 leads to no port
    // in the rendered Contact, as the check below shows.
    ASSERT_TRUE(m.SetContactHostPort("198.51.100.1", 0));
    ASSERT_TRUE(m.SetTopViaHostPort("198.51.100.1", 7000));
    ASSERT_TRUE(m.SetHeader("Subject", "Phone call"));
    // A second SetHeader on the same name replaces the value. The check for a Subject at index 1
    // confirms that only one line remains.
    ASSERT_TRUE(m.SetHeader("Subject", "Phone call parameters updated"));
    // The five-byte body "hello" must come out with Content-Length 5 after rendering.
    ASSERT_TRUE(m.SetBody("hello", "text/plain"));
    SipMessage again = SipMessage::Parse(m.ToString());
    ASSERT_TRUE(again);
    EXPECT_EQ(again.Contact().value_or(""), "<sip:alice@198.51.100.1>");
    EXPECT_EQ(again.TopVia()->port, 7000);
    EXPECT_EQ(again.Header("Subject").value_or(""), "Phone call parameters updated");
    EXPECT_FALSE(again.Header("Subject", 1).has_value());
    EXPECT_EQ(again.Body(), "hello");
    EXPECT_EQ(again.Header("Content-Length").value_or(""), "5");
    // An empty body and type leave a message that reparses with no body at all.
    ASSERT_TRUE(m.SetBody("", ""));
    EXPECT_FALSE(SipMessage::Parse(m.ToString()).HasBody());
    // A Contact value that does not parse makes SetContact return false.
    EXPECT_FALSE(m.SetContact("<<not a contact"));
}

TEST(SipMessageTest, MessagesThatAreNotSipDoNotParse)
{
    // The cases are empty text, text with no SIP start line, a status line whose code is not a
    // number, and a body five bytes long under a Content-Length of 50.
    for (const char* text : {"", "hello world", "SIP/2.0 abc\r\n\r\n",
                             "INVITE sip:a@b SIP/2.0\r\nContent-Length: 50\r\n\r\nshort"}) {
        EXPECT_FALSE(SipMessage::Parse(text)) << text;
    }
}

// These are the inputs of the digest example in RFC 2617 with qop=auth, where the response is
// MD5(HA1:nonce:nc:cnonce:qop:HA2).
TEST(SipDigestTest, ResponsesMatchRfc2617)
{
    DigestInput in;
    in.username = "Mufasa";
    in.realm = "testrealm@host.com";
    in.password = "Circle Of Life";
    in.method = "GET";
    in.uri = "/dir/index.html";
    in.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    in.qop = "auth";
    in.nc = "00000001";
    in.cnonce = "0a4f113b";
    EXPECT_EQ(DigestResponse(in), "6629fae49393a05397450978507c4ef1");
    // Without qop (RFC 2069 form): MD5(HA1:nonce:HA2).
    in.qop.clear();
    const std::string ha1 = Md5Hex("Mufasa:testrealm@host.com:Circle Of Life");
    const std::string ha2 = Md5Hex("GET:/dir/index.html");
    EXPECT_EQ(DigestResponse(in), Md5Hex(ha1 + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:" + ha2));
    // This is the MD5 of zero bytes, checking that Md5Hex handles empty input.
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

// A proxy that challenges every INVITE hands out a fresh nonce each time: the counts kept for
// answered nonces must stay bounded over a long run, while a nonce in use keeps counting up.
TEST(SipDigestTest, NonceCountsStayBoundedOverManyChallenges)
{
    // The helper builds a 407 whose Proxy-Authenticate offers realm r1, the given nonce and qop
    // "auth", so every answer to it carries an nc count.
    const auto challenge = [](const std::string& nonce) {
        return SipMessage::Parse(
            "SIP/2.0 407 Proxy Authentication Required\r\n"
            "Via: SIP/2.0/UDP 10.0.0.1:5062;branch=z9hG4bKabc\r\n"
            "From: <sip:alice@example.com>;tag=a1\r\n"
            "To: <sip:bob@example.com>;tag=b1\r\n"
            "Call-ID: xyz@10.0.0.1\r\n"
            "CSeq: 1 INVITE\r\n"
            "Proxy-Authenticate: Digest realm=\"r1\", nonce=\"" +
            nonce +
            "\", qop=\"auth\"\r\n"
            "Content-Length: 0\r\n\r\n");
    };
    // The helper removes kInvite's own Proxy-Authorization so that Answer writes a new one, and it
    // expects Answer to report 1. It then returns the eight characters after "nc=", or an empty
    // string when there is no nc.
    const auto nc_of_answer = [](DigestCredentials& credentials, const SipMessage& answer) {
        SipMessage request = SipMessage::Parse(kInvite);
        request.RemoveHeader("Proxy-Authorization");
        EXPECT_EQ(credentials.Answer(request.raw(), answer.raw()), 1);
        const std::string header = request.Header("Proxy-Authorization").value_or("");
        const auto at = header.find("nc=");
        return at == std::string::npos ? std::string() : header.substr(at + 3, 8);
    };
    DigestCredentials credentials;
    // These credentials are for realm r1, the realm every challenge in this test names.
    credentials.Add({"alice", "", "secret", "r1"});
    const SipMessage kept = challenge("kept");
    unsigned kept_count = 0;
    for (int i = 0; i < 500; ++i) {
        // Each of the 500 nonces is answered only once, so each must start at nc 00000001.
        EXPECT_EQ(nc_of_answer(credentials, challenge("nonce" + std::to_string(i))), "00000001");
        // Used between the fresh ones, "kept" stays among the recent nonces and counts on.
        if (i % 8 == 0) {
            char expected[16];
            // The count is incremented before formatting, so the first use expects "00000001".
            // %08x gives eight lowercase hex digits. Iterations 0, 8, …, 496 make 63 uses, and the
            // last expects "0000003f".
            std::snprintf(expected, sizeof expected, "%08x", ++kept_count);
            EXPECT_EQ(nc_of_answer(credentials, kept), expected) << i;
        }
    }
    // After 501 distinct nonces, the tracked count sits at the cap instead of growing with them.
    EXPECT_EQ(credentials.TrackedNonces(), DigestCredentials::kMaxTrackedNonces);
    // Once the fresh ones have pushed it out, it starts again at 1.
    for (int i = 0; i < static_cast<int>(DigestCredentials::kMaxTrackedNonces); ++i)
        nc_of_answer(credentials, challenge("more" + std::to_string(i)));
    // kMaxTrackedNonces fresh nonces in a row, with no use of "kept" between them, push it out.
    // Its next answer therefore counts from 1 again.
    EXPECT_EQ(nc_of_answer(credentials, kept), "00000001");
    EXPECT_EQ(credentials.TrackedNonces(), DigestCredentials::kMaxTrackedNonces);
}

TEST(SipTraceTest, StackTraceLevelsMapToEngineLevels)
{
    // Trace levels 1 and 2 both map to error, 4 through 7 to message, and 8 and above to debug.
    const std::vector<std::pair<int, int>> table = {
        {0, kLogFatal},   {1, kLogError},   {2, kLogError}, {3, kLogWarning},
        {4, kLogMessage}, {7, kLogMessage}, {8, kLogDebug}, {11, kLogDebug}};
    for (auto [trace, level] : table)
        EXPECT_EQ(TraceLevelToLogLevel(trace), level) << trace;
}

TEST(SipTraceTest, LinesLoseTheirLineEndAndFollowTheMask)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    // Lines are collected under the mutex. The first argument of the capture is ignored.
    SetLogCapture([&](int, std::string_view line) {
        std::lock_guard<std::mutex> g(mutex);
        lines.emplace_back(line);
    });
    // kLogMaskAfterInit leaves out debug, so the trace line at level 9 must not appear.
    SetLogMask(kLogMaskAfterInit);
    LogTraceLine(3, "first\r\n");
    LogTraceLine(5, "second\n");
    LogTraceLine(9, "debug only\n");  // DEBUG is not in the mask
    // The capture is cleared and the mask is restored before any ASSERT. An early return would
    // otherwise leave the global capture calling a lambda whose locals are gone.
    SetLogCapture(nullptr);
    SetLogMask(kLogMaskAtStart);
    ASSERT_EQ(lines.size(), 2u);
    // Level 3 maps to warning, and the line gets the prefix shown. The line end "\r\n" or "\n" is
    // dropped, and each captured line ends in "\r\n".
    EXPECT_EQ(lines[0], "WARING: first\r\n");
    EXPECT_EQ(lines[1], "MESSAGE: second\r\n");
}

// The time a registrar grants is read from the answer's Contact that is ours: a registrar lists
// every binding of the address of record, each with its own remaining time.
TEST(SipRegistrationTest, GrantedTimeIsOursAmongTheRegistrarsBindings)
{
    const std::string request =
        "REGISTER sip:127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
        "From: <sip:me@127.0.0.1>;tag=1\r\nTo: <sip:me@127.0.0.1>\r\n"
        "Call-ID: c1\r\nCSeq: 2 REGISTER\r\nContact: <sip:me@10.9.8.7:5099>\r\n"
        "Expires: 3600\r\nContent-Length: 0\r\n\r\n";
    // The helper builds a 200 to that REGISTER, inserting `extra` as header lines just before
    // Content-Length.
    auto answer = [](const std::string& extra) {
        return "SIP/2.0 200 OK\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
               "From: <sip:me@127.0.0.1>;tag=1\r\nTo: <sip:me@127.0.0.1>;tag=2\r\n"
               "Call-ID: c1\r\nCSeq: 2 REGISTER\r\n" +
               extra + "Content-Length: 0\r\n\r\n";
    };
    struct Case {
        std::string extra;
        int granted;
    };
    // Ours is found whether the Contacts sit in separate lines or in one comma-separated line. A
    // Contact without a port means port 5060, which does not match 5099, so the answer's Expires
    // of 120 applies. With no matching Contact and no Expires, the result is the 3600 that was
    // asked for.
    const Case cases[] = {
        // Another binding first, with little time left: ours counts.
        {"Contact: <sip:me@127.0.0.1:8090>;expires=8\r\nContact: "
         "<sip:me@10.9.8.7:5099>;expires=60\r\n",
         60},
        {"Contact: <sip:me@10.9.8.7:5099>;expires=75, <sip:me@127.0.0.1:8090>;expires=8\r\n", 75},
        {"Contact: <sip:me@10.9.8.7>;expires=8\r\nExpires: 120\r\n", 120},  // port 5060: not ours
        {"Contact: <sip:me@127.0.0.1:8090>;expires=8\r\n", 3600},  // ours missing: asked for
        {"", 3600},
    };
    for (const Case& c : cases) {
        SipMessage req = SipMessage::Parse(request);
        SipMessage ok = SipMessage::Parse(answer(c.extra));
        // GrantedExpires works on the raw messages, so both parses must have produced one.
        ASSERT_TRUE(req.raw() != nullptr && ok.raw() != nullptr) << c.extra;
        EXPECT_EQ(GrantedExpires(req.raw(), ok.raw()), c.granted) << c.extra;
    }
}

// allows_update is nullopt when the INVITE has no Allow header and false when Allow lists methods
// without UPDATE.
struct SessionHeaderCase {
    const char* headers;  // header lines of an INVITE
    int seconds;          // 0: no usable Session-Expires
    Refresher refresher;
    int min_se;
    bool supports_timer;
    std::optional<bool> allows_update;
};

// Session-Expires, Min-SE, Supported and Allow as peers write them: long and compact names, any
// case, blanks around parameters, several option tags and methods in one header or in several.
TEST(SipSessionTimerTest, HeadersAreReadAsPeersWriteThem)
{
    // "x" and "k" are the compact names of Session-Expires and Supported. A non-numeric
    // Session-Expires such as "abc" counts as none (0), while Min-SE is still read as 120 past its
    // parameter. The option tag "TIMER" matches "timer" regardless of case.
    const SessionHeaderCase cases[] = {
        {"Session-Expires: 1800\r\n", 1800, Refresher::kNone, 0, false, std::nullopt},
        {"Session-Expires: 30;refresher=uas\r\n", 30, Refresher::kUas, 0, false, std::nullopt},
        {"Session-Expires: 90;refresher=uac\r\nMin-SE: 90\r\n", 90, Refresher::kUac, 90, false,
         std::nullopt},
        {"x: 600 ; Refresher = UAS\r\nk: 100rel, timer\r\n", 600, Refresher::kUas, 0, true,
         std::nullopt},
        {"session-expires: abc\r\nMin-SE: 120;x=1\r\nSupported: replaces\r\n", 0, Refresher::kNone,
         120, false, std::nullopt},
        {"Supported: replaces\r\nSupported: TIMER\r\nAllow: INVITE, ACK, UPDATE\r\n", 0,
         Refresher::kNone, 0, true, true},
        {"Allow: INVITE\r\nAllow: ACK, BYE\r\n", 0, Refresher::kNone, 0, false, false},
    };
    for (const SessionHeaderCase& c : cases) {
        const std::string text = std::string(
                                     "INVITE sip:b@127.0.0.1 SIP/2.0\r\n"
                                     "Via: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bKx\r\n"
                                     "From: <sip:a@127.0.0.1>;tag=1\r\n"
                                     "To: <sip:b@127.0.0.1>\r\nCall-ID: st\r\n"
                                     "CSeq: 1 INVITE\r\n") +
                                 c.headers + "Content-Length: 0\r\n\r\n";
        SipMessage m = SipMessage::Parse(text);
        ASSERT_TRUE(m) << c.headers;
        const std::optional<SessionExpires> se = ReadSessionExpires(m.raw());
        EXPECT_EQ(se ? se->seconds : 0, c.seconds) << c.headers;
        EXPECT_EQ(se ? se->refresher : Refresher::kNone, c.refresher) << c.headers;
        EXPECT_EQ(ReadMinSe(m.raw()), c.min_se) << c.headers;
        EXPECT_EQ(SupportsOption(m.raw(), "timer"), c.supports_timer) << c.headers;
        EXPECT_EQ(AllowsMethod(m.raw(), "UPDATE"), c.allows_update) << c.headers;
        // Too small for a 90 s minimum only when it asks for less.
        const SessionTimerSettings settings;
        EXPECT_EQ(SessionIntervalTooSmall(m.raw(), settings),
                  c.seconds > 0 && c.seconds < 90 ? 90 : 0)
            << c.headers;
    }
}

// RFC 4028 10: the refresher refreshes at half the interval; the other side gives up the lesser
// of 32 s and a third of the interval before it ends.
TEST(SipSessionTimerTest, DeadlinesOfRefresherAndOtherSide)
{
    // A default time point is used because only the differences from it are checked.
    const Clock::time_point now{};
    SessionTimer timer;
    // The refresher is due at half the interval: 1800 gives 900 s.
    timer.Start(1800, true, now);
    EXPECT_EQ(timer.due - now, std::chrono::seconds(900));
    // The other side is due min(32, 1800/3 = 600) = 32 s before the end, which is 1768 s.
    timer.Start(1800, false, now);
    EXPECT_EQ(timer.due - now, std::chrono::seconds(1800 - 32));
    // For 90 s, a third is 30, which is below 32, so the deadline is 90 - 30 = 60 s.
    timer.Start(90, false, now);
    EXPECT_EQ(timer.due - now, std::chrono::seconds(60));
    timer.Start(5, true, now);
    // Half of 5 s is 2.5 s, so the deadline keeps sub-second precision.
    EXPECT_EQ(timer.due - now, std::chrono::milliseconds(2500));
    timer.Stop();
    // After Stop the timer reports itself inactive.
    EXPECT_FALSE(timer.active());
}

}  // namespace
}  // namespace orvale::sip

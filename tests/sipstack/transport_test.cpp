// SPDX-License-Identifier: GPL-3.0-or-later
// The UDP transport and transaction layer against a raw socket on loopback: requests and answers,
// RFC 3581 Via handling, retransmissions, scrambling, keep-alives, hostile datagrams, and the
// stack's life cycle.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "sipstack/test_peer.h"

namespace orvale::sip {
namespace {

using test::AnswerText;
using test::RawPeer;
using test::WaitFor;

class SipTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scrambling is switched by a free function, not by the stack object, so it is set off
        // before Init here and again in TearDown; a scrambled test would otherwise carry the
        // setting into the tests after it.
        SetSipScrambling(0);
        ASSERT_EQ(stack.Init(), kSipOk);
        stack.SetUserAgent("orvale-test");
        ASSERT_EQ(stack.Listen("127.0.0.1", 0), kSipOk);
        // Listen was given port 0, so the system picks the port; every test reaches the stack
        // through this number, and a positive value shows the bind succeeded.
        ASSERT_GT(stack.ListenPort(), 0);
    }
    void TearDown() override
    {
        stack.Shutdown();
        SetSipScrambling(0);
    }

    std::string OptionsTo(const RawPeer& peer, int call_id_seed)
    {
        return "OPTIONS sip:ua@127.0.0.1:" + std::to_string(stack.ListenPort()) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 10.9.9.9:5070;rport;branch=z9hG4bKraw" +
               std::to_string(call_id_seed) +
               "\r\nFrom: <sip:peer@127.0.0.1>;tag=p1\r\nTo: <sip:ua@127.0.0.1>\r\nCall-ID: raw-" +
               std::to_string(call_id_seed) +
               "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n" +
               (peer.port() == 0 ? "" : "");
    }

    SipStack stack;
};

TEST_F(SipTransportTest, OutgoingOptionsCarriesRportExpiresAndIsAnswered)
{
    RawPeer peer;
    SipMessage request;
    ASSERT_EQ(stack.MessageBuildRequest(&request, "OPTIONS", peer.uri(), "<sip:me@127.0.0.1>", ""),
              kSipOk);
    const int tid = stack.MessageSendRequest(std::move(request));
    ASSERT_GT(tid, 0);

    SipMessage got = peer.ReceiveRequest("OPTIONS");
    ASSERT_TRUE(got);
    // The top Via is the one the stack added; its port must be the listening port so that answers
    // come back to the same socket.
    auto via = got.TopVia();
    ASSERT_TRUE(via);
    EXPECT_TRUE(via->has_rport);
    // rfind with position 0 only tests for a match at the start, so this checks that the branch
    // begins with the z9hG4bK prefix.
    EXPECT_EQ(via->branch.rfind("z9hG4bK", 0), 0u);
    EXPECT_EQ(via->port, stack.ListenPort());
    EXPECT_EQ(got.Header("Expires").value_or(""), "120");
    EXPECT_EQ(got.Header("User-Agent").value_or(""), "orvale-test");
    EXPECT_FALSE(got.FromTag().empty());

    // AnswerText copies every Via, From, Call-ID and CSeq from the received request, which lets
    // the stack match the 200 to the client transaction whose id was returned as tid.
    peer.SendTo(AnswerText(got, 200, "OK"), stack.ListenPort());
    auto event = WaitFor(stack, SipEventType::kMessageAnswered);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->tid, tid);
    EXPECT_EQ(event->StatusCode(), 200);
    EXPECT_EQ(event->request.CallId(), got.CallId());
}

// The ping a callee sends after answering goes to the caller's From address, tag included, over
// the proxy the call came through: outside any dialog the To tag has to go, or the proxy treats
// the request as one inside a dialog it does not know and the ping lingers unanswered.
TEST_F(SipTransportTest, RequestOutsideDialogDropsTheToTag)
{
    SipMessage request;
    // The target is a full header value with a tag and a parameter, and the route has no lr, so
    // this checks both the tag removal and strict routing.
    ASSERT_EQ(stack.MessageBuildRequest(&request, "OPTIONS",
                                        "<sip:1001@127.0.0.1:39871>;tag=8ae51617eb;x=1",
                                        "<sip:1002@127.0.0.1:39871>", "sip:127.0.0.1:39871"),
              kSipOk);
    EXPECT_EQ(request.ToTag(), "");
    // Only the tag is removed; other To parameters such as x=1 are kept.
    EXPECT_NE(request.To().find("x=1"), std::string::npos) << request.To();
    EXPECT_FALSE(request.FromTag().empty());
    // The route has no lr: a strict router becomes the request URI, the target the last route.
    EXPECT_EQ(request.RequestUri(), "sip:127.0.0.1:39871");
    EXPECT_EQ(request.Header("Route").value_or(""), "<sip:1001@127.0.0.1:39871>");
}

TEST_F(SipTransportTest, UnansweredRequestIsRetransmittedWithTheSameBranch)
{
    RawPeer peer;
    SipMessage request;
    ASSERT_EQ(stack.MessageBuildRequest(&request, "MESSAGE", peer.uri(), "<sip:me@127.0.0.1>", ""),
              kSipOk);
    request.SetBody("hello", "text/plain");
    ASSERT_GT(stack.MessageSendRequest(std::move(request)), 0);
    SipMessage first = peer.ReceiveRequest("MESSAGE");
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Body(), "hello");
    SipMessage again = peer.ReceiveRequest("MESSAGE", 2000);  // timer E: 500 ms
    ASSERT_TRUE(again);
    // The same branch and CSeq number mean the second datagram is a retransmission of the same
    // transaction, not a new request.
    EXPECT_EQ(again.TopVia()->branch, first.TopVia()->branch);
    EXPECT_EQ(again.CSeqNumber(), first.CSeqNumber());
}

TEST_F(SipTransportTest, EventDescriptorIsReadableExactlyWhileEventsWait)
{
    RawPeer peer;
    const int fd = stack.EventFd();
    ASSERT_GE(fd, 0);
    pollfd waiting{fd, POLLIN, 0};
    // A zero timeout makes poll return at once; 0 here means the descriptor is not readable while
    // the queue is empty.
    EXPECT_EQ(poll(&waiting, 1, 0), 0);
    peer.SendTo(OptionsTo(peer, 11), stack.ListenPort());
    peer.SendTo(OptionsTo(peer, 12), stack.ListenPort());
    // One arrival is enough to make the descriptor readable, which is why the test sleeps
    // afterwards before counting events.
    ASSERT_EQ(poll(&waiting, 1, 3000), 1);
    // Both requests queued: taking one leaves the descriptor readable, taking the last resets it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // lets the second one arrive
    auto first = stack.GetEvent();
    ASSERT_TRUE(first);
    EXPECT_EQ(poll(&waiting, 1, 0), 1);
    auto second = stack.GetEvent();
    ASSERT_TRUE(second);
    // GetEvent returns null once the queue is empty, and that empty read is what clears the
    // descriptor in the next check.
    EXPECT_EQ(stack.GetEvent(), nullptr);
    EXPECT_EQ(poll(&waiting, 1, 0), 0);
    // The descriptor outlives a restart of the stack.
    stack.Shutdown();
    ASSERT_EQ(stack.Init(), kSipOk);
    ASSERT_EQ(stack.Listen("127.0.0.1", 0), kSipOk);
    // The same descriptor number across Shutdown and Init means an application's poll set stays
    // valid through a restart.
    EXPECT_EQ(stack.EventFd(), fd);
}

TEST_F(SipTransportTest, WakeApplicationMakesTheDescriptorReadableUntilTheQueueIsLookedAt)
{
    pollfd waiting{stack.EventFd(), POLLIN, 0};
    stack.WakeApplication();
    EXPECT_EQ(poll(&waiting, 1, 0), 1);
    // The wake queues no event: GetEvent finds nothing, and looking at the empty queue clears the
    // readable state.
    EXPECT_EQ(stack.GetEvent(), nullptr);
    EXPECT_EQ(poll(&waiting, 1, 0), 0);
}

TEST_F(SipTransportTest, NextRefreshFollowsTheRegistration)
{
    // NextRefreshMs returns -1 when no refresh is scheduled.
    EXPECT_EQ(stack.NextRefreshMs(), -1);  // nothing registered
    RawPeer registrar;
    // register_for sends one REGISTER, answers it with 200 and waits for kRegistrationSuccess, so
    // the refresh time is read only after the registration is in place.
    auto register_for = [&](int expires) {
        SipMessage reg;
        const int rid = stack.RegisterBuildInitial(
            &reg, "<sip:alice@127.0.0.1>", "sip:127.0.0.1:" + std::to_string(registrar.port()), "",
            expires);
        EXPECT_EQ(stack.RegisterSend(rid, std::move(reg)), kSipOk);
        SipMessage request = registrar.ReceiveRequest("REGISTER");
        EXPECT_TRUE(request);
        // Nothing is due while the REGISTER waits for its answer.
        EXPECT_EQ(stack.NextRefreshMs(), -1);
        registrar.SendTo(AnswerText(request, 200, "OK"), stack.ListenPort());
        EXPECT_TRUE(WaitFor(stack, SipEventType::kRegistrationSuccess));
        return rid;
    };
    const int long_rid = register_for(600);
    // Refreshed 15 s before the 600 s run out.
    EXPECT_GT(stack.NextRefreshMs(), 580000);
    EXPECT_LE(stack.NextRefreshMs(), 585000);
    // Removing the first registration keeps its far-off refresh out of the next measurement.
    stack.RegisterRemove(long_rid);

    register_for(2);  // refreshed at half time
    const long long wait = stack.NextRefreshMs();
    ASSERT_GE(wait, 0);
    // For expires 2 the refresh is due at half time, 1000 ms, so the wait can be at most that.
    EXPECT_LE(wait, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    // Once the wait has passed, the refresh reports 0 (due now), not a negative number.
    EXPECT_EQ(stack.NextRefreshMs(), 0);
    // AutomaticRefresh sends the due REGISTER; the registrar receiving it and NextRefreshMs going
    // back to -1 show the refresh went out and is now awaiting its answer.
    stack.AutomaticRefresh();
    EXPECT_TRUE(registrar.ReceiveRequest("REGISTER"));
    EXPECT_EQ(stack.NextRefreshMs(), -1);  // the refresh is under way
}

TEST_F(SipTransportTest, RequestSentUnderTheApplicationLockLeavesAndIsRetransmitted)
{
    // A request sent while the application holds the lock leaves from the application thread
    // when it unlocks; the stack thread, asleep until its next timer, must still wake in time
    // for the new request's retransmission.
    RawPeer peer;
    SipMessage message;
    ASSERT_EQ(stack.MessageBuildRequest(&message, "MESSAGE", peer.uri(), "<sip:me@127.0.0.1>", ""),
              kSipOk);
    ASSERT_GT(stack.MessageSendRequest(std::move(message)), 0);
    ASSERT_TRUE(peer.ReceiveRequest("MESSAGE", 1000));
    ASSERT_TRUE(peer.ReceiveRequest("MESSAGE", 2000));  // the stack thread now sleeps ~1 s
    {
        // The lock is held for this block only; per the comment above, the OPTIONS leaves when the
        // block ends and the lock is released.
        SipStackLock lock(stack);
        SipMessage options;
        ASSERT_EQ(
            stack.MessageBuildRequest(&options, "OPTIONS", peer.uri(), "<sip:me@127.0.0.1>", ""),
            kSipOk);
        ASSERT_GT(stack.MessageSendRequest(std::move(options)), 0);
    }
    SipMessage first = peer.ReceiveRequest("OPTIONS", 1000);
    ASSERT_TRUE(first);
    // A retransmission within 900 ms, shorter than the stack thread's current sleep of about 1 s,
    // proves the thread woke for the new request's timer.
    SipMessage again = peer.ReceiveRequest("OPTIONS", 900);  // timer E: 500 ms
    ASSERT_TRUE(again);
    EXPECT_EQ(again.TopVia()->branch, first.TopVia()->branch);
}

TEST_F(SipTransportTest, IncomingRequestIsStampedAndAnsweredToItsSource)
{
    RawPeer peer;
    // The Via names another address: the answer must go where the request came from (RFC 3581).
    peer.SendTo(OptionsTo(peer, 1), stack.ListenPort());
    auto event = WaitFor(stack, SipEventType::kMessageNew);
    ASSERT_TRUE(event);
    auto via = event->request.TopVia();
    ASSERT_TRUE(via);
    EXPECT_EQ(via->received.value_or(""), "127.0.0.1");
    EXPECT_EQ(via->rport.value_or(""), std::to_string(peer.port()));
    // An empty SipMessage is passed; the stack builds the answer headers itself, including the To
    // tag checked below.
    ASSERT_EQ(stack.MessageSendAnswer(event->tid, 200, SipMessage()), kSipOk);
    SipMessage answer = peer.ReceiveAnswer(200);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.CallId(), "raw-1");
    EXPECT_FALSE(answer.ToTag().empty());
    // A transaction answered once cannot be answered again.
    EXPECT_NE(stack.MessageSendAnswer(event->tid, 486, SipMessage()), kSipOk);
}

TEST_F(SipTransportTest, RetransmittedRequestGetsTheSameAnswerWithoutANewEvent)
{
    RawPeer peer;
    const std::string options = OptionsTo(peer, 2);
    peer.SendTo(options, stack.ListenPort());
    auto event = WaitFor(stack, SipEventType::kMessageNew);
    ASSERT_TRUE(event);
    ASSERT_EQ(stack.MessageSendAnswer(event->tid, 200, SipMessage()), kSipOk);
    ASSERT_TRUE(peer.ReceiveAnswer(200));
    // The exact same bytes are sent again, so the stack sees the same branch and must absorb them
    // in the existing server transaction.
    peer.SendTo(options, stack.ListenPort());
    ASSERT_TRUE(peer.ReceiveAnswer(200));
    // The 300 ms wait for a second kMessageNew is expected to time out: the retransmission is
    // answered without reaching the application.
    EXPECT_EQ(WaitFor(stack, SipEventType::kMessageNew, 300), nullptr);
}

class SipScrambledTransportTest : public SipTransportTest {
protected:
    void SetUp() override
    {
        // The key is set before the base SetUp so it is in place before Init; sizeof kKey - 1
        // leaves out the terminating NUL, giving 16 - 1 = 15 key bytes, and 0 means success.
        ASSERT_EQ(SetScrambleKey(kKey, static_cast<int>(sizeof kKey - 1)), 0);
        SipTransportTest::SetUp();
    }
    static constexpr char kKey[] = "test-scramble-k";
};

TEST_F(SipScrambledTransportTest, RegisterLeavesScrambledAndScrambledAnswerIsUnderstood)
{
    SetSipScrambling(1);
    RawPeer registrar;
    SipMessage reg;
    const int rid = stack.RegisterBuildInitial(
        &reg, "<sip:alice@127.0.0.1>", "sip:127.0.0.1:" + std::to_string(registrar.port()), "", 60);
    ASSERT_GT(rid, 0);
    const std::string plain = reg.ToString();
    ASSERT_EQ(stack.RegisterSend(rid, std::move(reg)), kSipOk);

    auto raw = registrar.ReceiveRaw();
    ASSERT_TRUE(raw);
    // The scrambled datagram has the same length as the plain text, so scrambling is a
    // byte-for-byte transform.
    EXPECT_EQ(raw->size(), plain.size());
    EXPECT_EQ(raw->find("REGISTER"), std::string::npos);  // nothing on the wire is plain text
    std::string unscrambled = *raw;
    // Running ScrambleBuffer over scrambled bytes restores them, as the equality with plain shows,
    // so the same call both scrambles and unscrambles.
    ScrambleBuffer(unscrambled.data(), static_cast<int>(unscrambled.size()));
    EXPECT_EQ(unscrambled, plain);
    SipMessage request = SipMessage::Parse(unscrambled);
    ASSERT_TRUE(request);
    EXPECT_EQ(request.Method(), "REGISTER");

    registrar.SendTo(AnswerText(request, 200, "OK"), stack.ListenPort(), /*scrambled=*/true);
    auto event = WaitFor(stack, SipEventType::kRegistrationSuccess);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->rid, rid);
}

TEST_F(SipScrambledTransportTest, KeepAliveIsPlainPingToTheLastRegisterDestination)
{
    SetSipScrambling(1);
    RawPeer registrar;
    stack.SetKeepAlivePeriod(300);
    SipMessage reg;
    const int rid = stack.RegisterBuildInitial(
        &reg, "<sip:alice@127.0.0.1>", "sip:127.0.0.1:" + std::to_string(registrar.port()), "", 60);
    ASSERT_EQ(stack.RegisterSend(rid, std::move(reg)), kSipOk);
    // The true argument makes the peer unscramble each datagram before parsing it.
    SipMessage request = registrar.ReceiveRequest("REGISTER", 3000, true);
    ASSERT_TRUE(request);
    registrar.SendTo(AnswerText(request, 200, "OK"), stack.ListenPort(), true);
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::string> ping;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        auto raw = registrar.ReceiveRaw(1000);
        // The keep-alive is exactly six bytes, so longer datagrams such as REGISTER
        // retransmissions are skipped in this loop.
        if (raw && raw->size() == 6) {
            ping = raw;
            break;
        }
    }
    ASSERT_TRUE(ping);
    // The ping is compared as plain bytes although scrambling is on, so keep-alives are not
    // scrambled.
    EXPECT_EQ(*ping, std::string("Ping.\0", 6));
    // Not before one full period after the period was set.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(SipScrambledTransportTest, RedirectedRegisterMovesTheKeepAliveTarget)
{
    RawPeer first;
    RawPeer second;
    stack.SetKeepAlivePeriod(300);
    SipMessage reg;
    const int rid = stack.RegisterBuildInitial(
        &reg, "<sip:alice@127.0.0.1>", "sip:127.0.0.1:" + std::to_string(first.port()), "", 60);
    ASSERT_EQ(stack.RegisterSend(rid, std::move(reg)), kSipOk);
    SipMessage request = first.ReceiveRequest("REGISTER");
    ASSERT_TRUE(request);
    // The 302 carries a Contact naming the second peer; the stack reports it as
    // kRegistrationFailure, and DefaultAction follows the redirect.
    first.SendTo(AnswerText(request, 302, "Moved Temporarily",
                            "Contact: <sip:127.0.0.1:" + std::to_string(second.port()) + ">\r\n"),
                 stack.ListenPort());
    auto moved = WaitFor(stack, SipEventType::kRegistrationFailure);
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->StatusCode(), 302);
    ASSERT_EQ(stack.DefaultAction(*moved), kSipOk);
    SipMessage again = second.ReceiveRequest("REGISTER");
    ASSERT_TRUE(again);
    // The redirected REGISTER keeps the Call-ID and raises the CSeq, so it continues the same
    // registration rather than starting a new one.
    EXPECT_EQ(again.CallId(), request.CallId());
    EXPECT_GT(again.CSeqNumber(), request.CSeqNumber());
    second.SendTo(AnswerText(again, 200, "OK"), stack.ListenPort());
    ASSERT_TRUE(WaitFor(stack, SipEventType::kRegistrationSuccess));
    auto ping = second.ReceiveRaw(2000);
    ASSERT_TRUE(ping);
    EXPECT_EQ(*ping, std::string("Ping.\0", 6));
    // 700 ms covers more than two 300 ms periods, so silence here shows the keep-alive moved
    // entirely to the second peer.
    EXPECT_FALSE(first.ReceiveRaw(700).has_value());  // more than two periods: no keep-alive there
}

TEST_F(SipScrambledTransportTest, RegistrationNeverSentGetsNoKeepAlive)
{
    RawPeer registrar;
    stack.SetKeepAlivePeriod(100);
    SipMessage reg;
    ASSERT_GT(
        stack.RegisterBuildInitial(&reg, "<sip:alice@127.0.0.1>",
                                   "sip:127.0.0.1:" + std::to_string(registrar.port()), "", 60),
        0);
    // Only RegisterBuildInitial was called; with no REGISTER sent there is no keep-alive target,
    // and 500 ms covers five 100 ms periods.
    EXPECT_FALSE(registrar.ReceiveRaw(500));
}

TEST_F(SipScrambledTransportTest, ShortDatagramsAreDroppedBeforeTheParser)
{
    SetSipScrambling(1);
    // The mask includes kLogDebug so that the drop message reaches the capture callback.
    SetLogMask(kLogDebug | kLogMessage | kLogWarning | kLogError | kLogFatal);
    std::mutex mutex;
    int parse_drops = 0;
    // The callback takes a mutex because it may run on another thread while the test reads
    // parse_drops.
    SetLogCapture([&](int, std::string_view line) {
        if (line.find("do not parse") != std::string_view::npos) {
            std::lock_guard<std::mutex> g(mutex);
            ++parse_drops;
        }
    });
    SipStack local;
    ASSERT_EQ(local.Init(), kSipOk);
    const uint8_t five[5] = {'h', 'e', 'l', 'l', 'o'};
    // The count is read right after the call, so the test relies on InjectDatagram handling the
    // bytes before it returns; five bytes must not reach the parser.
    local.InjectDatagram(five, sizeof five, "127.0.0.1", 5060);
    {
        std::lock_guard<std::mutex> g(mutex);
        EXPECT_EQ(parse_drops, 0);
    }
    const uint8_t six[6] = {'h', 'e', 'l', 'l', 'o', '!'};
    // A six-byte datagram does reach the parser and fails, producing one "do not parse" line.
    local.InjectDatagram(six, sizeof six, "127.0.0.1", 5060);
    {
        std::lock_guard<std::mutex> g(mutex);
        EXPECT_EQ(parse_drops, 1);
    }
    // Log capture and mask are process-wide, so both are restored before the test ends.
    SetLogCapture(nullptr);
    SetLogMask(kLogMaskAtStart);
    local.Shutdown();
}

TEST_F(SipTransportTest, WithScramblingOffNothingIsScrambled)
{
    RawPeer peer;
    SipMessage request;
    ASSERT_EQ(stack.MessageBuildRequest(&request, "OPTIONS", peer.uri(), "<sip:me@127.0.0.1>", ""),
              kSipOk);
    ASSERT_GT(stack.MessageSendRequest(std::move(request)), 0);
    auto raw = peer.ReceiveRaw();
    ASSERT_TRUE(raw);
    // The request line appears in plain text at position 0 of the raw datagram.
    EXPECT_EQ(raw->rfind("OPTIONS sip:peer@127.0.0.1:", 0), 0u);
}

TEST_F(SipTransportTest, HostileDatagramsNeverStallTheStack)
{
    RawPeer peer;
    const std::string good = OptionsTo(peer, 3);
    std::string long_body = OptionsTo(peer, 4);  // a whole request announcing more body than it has
    // 17 is the length of "Content-Length: 0", so the whole header is replaced and the request now
    // announces 90 body bytes while carrying five.
    long_body.replace(long_body.find("Content-Length: 0"), 17, "Content-Length: 90");
    long_body += "v=0\r\n";
    const std::string hostile[] = {
        long_body,
        std::string(3000, 'x'),
        "OPTIONS sip:a SIP/2.0\r\nVia: SIP/2.0/UDP",                      // truncated
        good.substr(0, good.size() / 2),                                  // truncated in a header
        "INVITE sip:a@b SIP/2.0\r\nContent-Length: 500\r\n\r\nv=0\r\n",   // body shorter than
                                                                          // announced
        "SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n",  // answer to nothing
        std::string("\0\0\0\0\0\0\0\0\0\0", 10),
        "OPTIONS sip:ua@127.0.0.1 SIP/2.0\r\nVia: x\r\nCall-ID: 1\r\nCSeq: 1 OPTIONS\r\n\r\n",
        std::string(5000, '\r'),
    };
    for (const auto& bytes : hostile)
        peer.SendRawTo(bytes, stack.ListenPort());
    // The well-formed request goes last; since one source's datagrams are handled in order,
    // getting its event shows that no hostile datagram before it stalled the stack.
    peer.SendTo(good, stack.ListenPort());
    auto event = WaitFor(stack, SipEventType::kMessageNew);
    ASSERT_TRUE(event);
    // raw-3 identifies the good request, so the event did not come from long_body, whose Call-ID
    // is raw-4.
    EXPECT_EQ(event->request.CallId(), "raw-3");
}

TEST(SipStackLifecycleTest, ShutdownDropsEverythingAndInitWorksAgain)
{
    SipStack stack;
    ASSERT_EQ(stack.Init(), kSipOk);
    // A second Init without a Shutdown is refused with kSipWrongState.
    EXPECT_EQ(stack.Init(), kSipWrongState);
    EXPECT_EQ(stack.KeepAlivePeriod(), kDefaultKeepAlivePeriodMs);
    ASSERT_EQ(stack.Listen("127.0.0.1", 0), kSipOk);
    const int port = stack.ListenPort();
    EXPECT_GT(port, 0);
    SipMessage reg;
    const int rid =
        stack.RegisterBuildInitial(&reg, "<sip:a@127.0.0.1>", "sip:127.0.0.1:9", "", 60);
    ASSERT_GT(rid, 0);
    stack.Shutdown();
    // After Shutdown the stack reports port 0, showing the socket is closed.
    EXPECT_EQ(stack.ListenPort(), 0);
    ASSERT_EQ(stack.Init(), kSipOk);
    SipMessage again;
    // Registration ids do not survive Shutdown, even though Init succeeds again.
    EXPECT_EQ(stack.RegisterBuild(rid, 60, &again), kSipNotFound);  // the registration is gone
    ASSERT_EQ(stack.Listen("::0", 0), kSipOk);                      // IPv6-only socket
    EXPECT_GT(stack.ListenPort(), 0);
    stack.Shutdown();
}

// A second stack on a port that is already taken fails instead of sharing the port.
TEST(SipStackLifecycleTest, BusyPortIsRefused)
{
    SipStack first;
    ASSERT_EQ(first.Init(), kSipOk);
    ASSERT_EQ(first.Listen("0.0.0.0", 0), kSipOk);
    SipStack second;
    ASSERT_EQ(second.Init(), kSipOk);
    // A negative result means the bind failed; the second stack must not end up sharing the first
    // one's port.
    EXPECT_LT(second.Listen("0.0.0.0", first.ListenPort()), 0);
    // A failed Listen leaves the stack with no port.
    EXPECT_EQ(second.ListenPort(), 0);
    second.Shutdown();
    first.Shutdown();
}

}  // namespace
}  // namespace orvale::sip

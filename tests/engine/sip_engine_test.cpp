// SPDX-License-Identifier: GPL-3.0-or-later
// The facade over a real core (null audio, loopback sockets): lifecycle and observer, operations
// without a call, the held call, codec lists, video size, account replacement, and the time the
// engine next needs its driver.
#include <poll.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/wait_until.h"
#include "core/log_lines.h"
#include "core/ua_core.h"
#include "engine/sip_engine.h"
#include "engine/sip_engine_impl.h"
#include "sipstack/test_peer.h"

namespace orvale {
namespace {

// Turns every callback into one text line in arrival order, so a test can compare whole sequences.
// Call-log records are also copied whole.
class RecordingObserver final : public SipEngineStateObserver {
public:
    void OnEngineState(int state) override { events.push_back("engine " + std::to_string(state)); }
    void OnRegistrationState(int state, int code) override
    {
        events.push_back("registration " + std::to_string(state) + " " + std::to_string(code));
    }
    void OnNewCall(int direction, const char* peer, bool) override
    {
        // A null peer is shown as "-".
        events.push_back("new-call " + std::to_string(direction) + " " + (peer ? peer : "-"));
    }
    void OnCallProgress() override { events.push_back("progress"); }
    void OnCallRinging() override { events.push_back("ringing"); }
    void OnCallConnected() override { events.push_back("connected"); }
    void OnCallPaused() override { events.push_back("paused"); }
    void OnCallResuming() override { events.push_back("resuming"); }
    void OnCallEnded() override { events.push_back("ended"); }
    void OnCallFailed(int code) override { events.push_back("failed " + std::to_string(code)); }
    void OnNetworkQuality(int) override { events.push_back("quality"); }
    void OnDtmfReceived(char digit) override { events.push_back(std::string("dtmf ") + digit); }
    void OnCallLogUpdated(const CallRecord* record) override
    {
        records.push_back(*record);
        events.push_back("record");
    }
    void OnReserved(int, int) override {}

    std::vector<std::string> events;
    std::vector<CallRecord> records;
};

class SipEngineTest : public ::testing::Test {
protected:
    // The null audio choice overwrites any value inherited from the environment and is set before
    // the engine is created. The observer is attached before Init so Init's state reports are
    // recorded.
    void SetUp() override
    {
        setenv("ORVALE_AUDIO", "null", 1);
        engine_ = CreateSipEngine();
        ASSERT_NE(engine_, nullptr);
        engine_->SetObserver(&observer_);
    }
    void TearDown() override
    {
        // A successful destroy must also null the caller's pointer.
        EXPECT_TRUE(DestroySipEngine(&engine_));
        EXPECT_EQ(engine_, nullptr);
    }

    SipEngine* engine_ = nullptr;
    RecordingObserver observer_;
};

TEST_F(SipEngineTest, InitTwiceFailsAndReleaseEndsTheEngine)
{
    // Counts engines alive in the process, so this fixture's engine makes it at least 1.
    const int live = LiveSipEngineCount();
    EXPECT_GE(live, 1);
    // Before Init both driving and releasing are refused with -1.
    EXPECT_EQ(engine_->Iterate(), -1);
    EXPECT_EQ(engine_->Release(), -1);
    ASSERT_EQ(engine_->Init(), 0);
    EXPECT_TRUE(engine_->IsInitialized());
    EXPECT_EQ(engine_->Init(), -1);
    EXPECT_EQ(engine_->Iterate(), 0);
    EXPECT_EQ(engine_->Release(), 0);
    EXPECT_FALSE(engine_->IsInitialized());
    // The exact sequence of state reports from one Init and one Release is pinned, so any added or
    // reordered report breaks this test.
    EXPECT_EQ(observer_.events, (std::vector<std::string>{"engine 0", "engine 1", "engine 0",
                                                          "engine 2", "engine 3"}));
    // Release leaves the engine reusable rather than finished.
    ASSERT_EQ(engine_->Init(), 0);  // again after Release
    EXPECT_EQ(engine_->Release(), 0);
    SipEngine* none = nullptr;
    // Destroying through a pointer that holds null returns false.
    EXPECT_FALSE(DestroySipEngine(&none));
}

TEST_F(SipEngineTest, OperationsWithoutACall)
{
    ASSERT_EQ(engine_->Init(), 0);
    EXPECT_FALSE(engine_->IsIncomingCall());
    EXPECT_FALSE(engine_->HasCall());
    EXPECT_EQ(engine_->GetCallDuration(), -1);
    EXPECT_EQ(engine_->ResumeCall(), -1);
    // Holding with no call succeeds, yet there is still nothing to resume afterwards.
    EXPECT_EQ(engine_->HoldCall(), 0);  // nothing to hold: the held call stays empty
    EXPECT_EQ(engine_->ResumeCall(), -1);
    EXPECT_EQ(engine_->AnswerCall(), -1);
    EXPECT_EQ(engine_->StopRecording(), -1);
    EXPECT_FALSE(engine_->IsRecording());
    EXPECT_EQ(engine_->GetOutputLevel(), 0);
    EngineCallStatistics stats{};
    EXPECT_EQ(engine_->GetCallStatistics(&stats), -1);
    EXPECT_EQ(engine_->MakeCall(nullptr, nullptr), -1);
    // A number with no account returns 0 but creates no call.
    EXPECT_EQ(engine_->MakeCall("1234", nullptr), 0);  // no account: nothing happens
    EXPECT_FALSE(engine_->HasCall());
    EXPECT_EQ(engine_->TransferCall("1234"), -1);
    EXPECT_EQ(engine_->GetDeviceName(0, nullptr), -1);
    EXPECT_EQ(engine_->CheckDevice(0), -1);
    EXPECT_FALSE(engine_->IsNoiseSuppressionEnabled());
    // Noise suppression starts off, and echo cancellation can be switched without a call.
    engine_->EnableEchoCancellation(true);
    EXPECT_TRUE(engine_->IsEchoCancellationEnabled());
    {
        LogLines log;
        // Sending DTMF without a call still returns 0. The refusal shows only in the log, which
        // LogLines captures within this scope.
        EXPECT_EQ(engine_->SendDtmf("A"), 0);
        EXPECT_TRUE(log.Contains("kavelo_core_send_dtmf(): no active call"));
    }
    EXPECT_EQ(engine_->KeepAlive(), 0);
    EXPECT_EQ(engine_->Release(), 0);
}

TEST_F(SipEngineTest, CodecListsVideoSizeAndAvMode)
{
    ASSERT_EQ(engine_->Init(), 0);
    // The list has more than three entries and puts Opus first at 48000 Hz. The preset reserved
    // value checks that GetAudioCodecInfo leaves that field untouched.
    ASSERT_GT(engine_->GetAudioCodecCount(), 3);
    CodecInfo info{};
    info.reserved = 77;
    ASSERT_EQ(engine_->GetAudioCodecInfo(0, &info), 0);
    EXPECT_STREQ(info.name, "opus");
    EXPECT_EQ(info.clock_rate, 48000);
    EXPECT_EQ(info.kind, 0);
    EXPECT_EQ(info.enabled, 1);
    EXPECT_EQ(info.reserved, 77);
    // An index equal to the count is out of range.
    EXPECT_EQ(engine_->GetAudioCodecInfo(engine_->GetAudioCodecCount(), &info), -1);
    // L16 and CN are never offered.
    for (int i = 0; i < engine_->GetAudioCodecCount(); ++i) {
        engine_->GetAudioCodecInfo(i, &info);
        EXPECT_STRNE(info.name, "L16");
        EXPECT_STRNE(info.name, "CN");
    }
    // Names match regardless of case and are moved to the front in the given order. The entry at
    // index 2, after the two named codecs, comes out disabled.
    EXPECT_EQ(engine_->SetAudioCodecs("PCMA,pcmu"), 0);
    engine_->GetAudioCodecInfo(0, &info);
    EXPECT_STREQ(info.name, "PCMA");
    engine_->GetAudioCodecInfo(2, &info);
    EXPECT_EQ(info.enabled, 0);
    EXPECT_EQ(engine_->SetAudioCodecs(nullptr), -1);
    // No video codecs are offered, so index 0 is already out of range.
    EXPECT_EQ(engine_->GetVideoCodecCount(), 0);
    EXPECT_EQ(engine_->GetVideoCodecInfo(0, &info), -1);

    int size = 0;
    {
        LogLines log;
        // An unsupported size is still accepted and stored, and it is only reported in the log.
        EXPECT_EQ(engine_->SetVideoSize(2), 0);
        EXPECT_TRUE(log.Contains("Video resolution 160x120 is not supported in kavelo."));
    }
    engine_->GetVideoSize(&size);
    EXPECT_EQ(size, 2);
    engine_->SetVideoSize(31);
    engine_->GetVideoSize(&size);
    EXPECT_EQ(size, 31);
    // The returned values of SetVideoSize(8) and of the size it leaves behind are not checked
    // here.
    engine_->SetVideoSize(8);
    EXPECT_EQ(engine_->SetAvMode(7), 0);
    EXPECT_EQ(engine_->Release(), 0);
}

TEST_F(SipEngineTest, RegisterNeedsUserPasswordServerAndAStartedEngine)
{
    const char* server = "127.0.0.1:9";
    // Rejected before Init, before any argument is looked at.
    EXPECT_EQ(engine_->Register("alice", "pw", nullptr, server), -1);  // not initialised
    ASSERT_EQ(engine_->Init(), 0);
    struct Case {
        const char* user;
        const char* password;
        const char* server;
    } missing[] = {{nullptr, "pw", server}, {"alice", nullptr, server}, {"alice", "pw", nullptr}};
    for (const Case& c : missing) {
        EXPECT_EQ(engine_->Register(c.user, c.password, nullptr, c.server), -1);
    }
    EXPECT_EQ(engine_->Release(), 0);
}

TEST_F(SipEngineTest, RegisterReplacesAnUnregisteredAccountAndKeepsARegisteredOne)
{
    ASSERT_EQ(engine_->Init(), 0);
    engine_->SetScrambling(0, 0);
    EngineLoop* loop = EngineLoopOf(engine_);
    // Port 0 lets the engine pick a free SIP port, which SipPort reports later.
    ASSERT_EQ(loop->SetSipPort(0), 0);
    sip::test::RawPeer registrar;
    const std::string server = "127.0.0.1:" + std::to_string(registrar.port());
    // The next REGISTER from `user` (retransmissions of an earlier account's are skipped).
    auto registerFrom = [&](const std::string& user) {
        sip::SipMessage found;
        orvale::testing::WaitUntil(
            [&] {
                engine_->Iterate();
                if (sip::SipMessage m = registrar.ReceiveRequest("REGISTER", 20);
                    m && m.FromUri() == "sip:" + user + "@" + server) {
                    found = std::move(m);
                }
                return static_cast<bool>(found);
            },
            3000);
        return found;
    };
    // alice's REGISTER goes unanswered: bob replaces her account.
    ASSERT_EQ(engine_->Register("alice", "pw", nullptr, server.c_str()), 0);
    ASSERT_TRUE(registerFrom("alice"));
    ASSERT_EQ(engine_->Register("bob", "pw", nullptr, server.c_str()), 0);
    sip::SipMessage second = registerFrom("bob");
    ASSERT_TRUE(second);

    // bob is registered: another account is refused and bob stays.
    const int port = loop->SipPort();
    std::string ok = sip::test::AnswerText(second, 200, "OK");
    // The answer echoes the request's Via with a bare ";rport", exactly the 6 characters replaced.
    // Here it is filled with the engine's SIP port and a received address.
    ok.replace(ok.find(";rport"), 6, ";rport=" + std::to_string(port) + ";received=127.0.0.1");
    registrar.SendTo(ok, port);
    ASSERT_TRUE(orvale::testing::WaitUntil(
        [&] {
            engine_->Iterate();
            return engine_->IsRegistered();
        },
        3000));
    // While an account is registered, a new Register returns -2 and the existing registration
    // stays.
    EXPECT_EQ(engine_->Register("carol", "pw", nullptr, server.c_str()), -2);
    EXPECT_TRUE(engine_->IsRegistered());
    // Unregistering clears the registered state at once, without waiting for a server answer.
    EXPECT_EQ(engine_->Unregister(), 0);
    EXPECT_FALSE(engine_->IsRegistered());
    EXPECT_EQ(engine_->Release(), 0);
}

TEST_F(SipEngineTest, EachEngineKeepsItsOwnVideoSize)
{
    // This second engine is not owned by the fixture, so the test releases and destroys it itself.
    SipEngine* other = CreateSipEngine();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(engine_->Init(), 0);
    ASSERT_EQ(other->Init(), 0);
    engine_->SetVideoSize(12);
    int size = 0;
    other->GetVideoSize(&size);
    // A fresh engine reports the default index, unaffected by the other engine's setting.
    EXPECT_EQ(size, kDefaultVideoSizeIndex);
    engine_->GetVideoSize(&size);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(other->Release(), 0);
    EXPECT_TRUE(DestroySipEngine(&other));
    engine_->GetVideoSize(&size);  // another engine's end leaves this one's settings
    EXPECT_EQ(size, 12);
    EXPECT_EQ(engine_->Release(), 0);
}

TEST_F(SipEngineTest, DriverSleepsUntilTheNextTimerOrAnEvent)
{
    EngineLoop* impl = EngineLoopOf(engine_);
    ASSERT_NE(impl, nullptr);
    // -1 means not running, 0 means work is due now, and a positive value is the milliseconds
    // until the next timer.
    EXPECT_EQ(impl->NextIterateMs(), -1);  // not initialised
    ASSERT_EQ(engine_->Init(), 0);
    engine_->SetScrambling(0, 0);
    engine_->Iterate();
    // Idle without an account: only the network check (every 5 s) and the presence start.
    EXPECT_GT(impl->NextIterateMs(), 0);
    EXPECT_LE(impl->NextIterateMs(), 5000);

    // An account: its REGISTER is due at once.
    sip::test::RawPeer registrar;
    ASSERT_EQ(engine_->Register("alice", "pw", nullptr,
                                ("127.0.0.1:" + std::to_string(registrar.port())).c_str()),
              0);
    // Register alone makes the next pass due immediately, before any Iterate.
    EXPECT_EQ(impl->NextIterateMs(), 0);
    engine_->Iterate();
    sip::SipMessage request = registrar.ReceiveRequest("REGISTER");
    ASSERT_TRUE(request);
    const int port = impl->SipPort();
    ASSERT_GT(port, 0);
    std::string ok = sip::test::AnswerText(request, 200, "OK");
    ok.replace(ok.find(";rport"), 6, ";rport=" + std::to_string(port) + ";received=127.0.0.1");
    registrar.SendTo(ok, port);
    // The answer wakes the descriptor; no timer is needed for it.
    pollfd wake{impl->EventFd(), POLLIN, 0};
    ASSERT_EQ(poll(&wake, 1, 3000), 1);
    engine_->Iterate();
    EXPECT_TRUE(engine_->IsRegistered());

    // With an account and no call the keep-alive ping is due, then 15 s later.
    EXPECT_EQ(impl->NextIterateMs(), 0);
    engine_->KeepAlive();
    EXPECT_TRUE(registrar.ReceiveRequest("OPTIONS"));
    EXPECT_GT(impl->NextIterateMs(), 0);
    EXPECT_LE(impl->NextIterateMs(), 15000);
    EXPECT_EQ(engine_->Release(), 0);
}

TEST_F(SipEngineTest, ClearedObserverHearsNothing)
{
    // Clearing before Init silences even the engine state reports of Init and Release.
    engine_->ClearObserver();
    ASSERT_EQ(engine_->Init(), 0);
    EXPECT_EQ(engine_->Release(), 0);
    EXPECT_TRUE(observer_.events.empty());
}

}  // namespace
}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// The facade's video size table, and its observer bridge: what the observer hears for each
// call and registration state the core reports.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/call.h"
#include "core/ua_core.h"
#include "engine/observer_bridge.h"
#include "engine/sip_engine_impl.h"
#include "engine/video_size.h"

namespace orvale {
namespace {

// Each case gives a table index, its expected width and height, and whether that size is
// supported.
TEST(VideoSizeTest, IndexTableAndSupportedSizes)
{
    struct Case {
        int index;
        int width;
        int height;
        bool supported;
    } cases[] = {
        {1, 128, 96, false},   {2, 160, 120, false},    {3, 176, 144, true},
        {5, 320, 240, true},   {8, 352, 288, true},     {12, 640, 480, true},
        {17, 720, 480, true},  {21, 704, 576, true},    {22, 800, 600, true},
        {27, 1280, 720, true}, {28, 1440, 1080, false}, {30, 1920, 1080, true},
    };
    for (const auto& c : cases) {
        auto size = video_size_for_index(c.index);
        ASSERT_TRUE(size) << c.index;
        EXPECT_EQ(size->width, c.width) << c.index;
        EXPECT_EQ(size->height, c.height) << c.index;
        EXPECT_EQ(video_size_supported(*size), c.supported) << c.index;
    }
    // Index 0 and index 31 fall outside the table and give no size.
    EXPECT_FALSE(video_size_for_index(0));
    EXPECT_FALSE(video_size_for_index(31));
    EXPECT_TRUE(video_size_supported({720, 576}));  // D1-PAL has no index but is supported
}

// Writes each callback it gets as a line.
class LineObserver final : public SipEngineStateObserver {
public:
    // Every callback except two appends one line through Add; engine state and the reserved call
    // add nothing.
    void OnEngineState(int) override {}
    void OnRegistrationState(int state, int code) override
    {
        Add("registration " + std::to_string(state) + " " + std::to_string(code));
    }
    void OnNewCall(int direction, const char* peer, bool video) override
    {
        Add("new-call " + std::to_string(direction) + " " + (peer != nullptr ? peer : "-") +
            (video ? " video" : ""));
    }
    void OnCallProgress() override { Add("progress"); }
    void OnCallRinging() override { Add("ringing"); }
    void OnCallConnected() override { Add("connected"); }
    void OnCallPaused() override { Add("paused"); }
    void OnCallResuming() override { Add("resuming"); }
    void OnCallEnded() override { Add("ended"); }
    void OnCallFailed(int code) override { Add("failed " + std::to_string(code)); }
    void OnNetworkQuality(int ms) override { Add("quality " + std::to_string(ms)); }
    void OnDtmfReceived(char digit) override { Add(std::string("dtmf ") + digit); }
    void OnCallLogUpdated(const CallRecord*) override { Add("record"); }
    void OnReserved(int, int) override {}

    // Returns the first line, or "" if there is none, and clears them all, so each check sees only
    // what its own call produced.
    std::string TakeLine()
    {
        std::string line = lines.empty() ? "" : lines.front();
        lines.clear();
        return line;
    }

private:
    void Add(const std::string& line) { lines.push_back(line); }
    std::vector<std::string> lines;
};

// The core's callback table of a facade, as the core calls it, and what the observer hears.
class ObserverBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The facade is given the observer, and core_.user_data points at the facade; every table
        // call below passes &core_.
        facade_.SetObserver(&observer_);
        core_.user_data = &facade_;
        // The peer the observer hears comes from these: an incoming call reports the From user
        // (alice), an outgoing call the To user (bob).
        call_.log = std::make_unique<CallLog>();
        call_.log->from = "<sip:alice@192.0.2.1>";
        call_.log->to = "<sip:bob@192.0.2.2>";
    }

    // table_ is declared last, so it is set from FacadeCallbacks after the other members are
    // built.
    SipEngineImpl facade_;  // not started: only its observer is used
    LineObserver observer_;
    UaCore core_;
    Call call_;
    const CoreCallbacks table_ = FacadeCallbacks();
};

TEST_F(ObserverBridgeTest, EachCallStateReachesTheObserverAsItsCallback)
{
    struct Case {
        CallState state;
        int direction;
        const char* heard;  // "" when the observer hears nothing
    } cases[] = {
        {CallState::CallIdle, kCallDirectionOutgoing, ""},
        {CallState::CallIncomingReceived, kCallDirectionIncoming, "new-call 1 alice"},
        {CallState::CallOutgoingInit, kCallDirectionOutgoing, "new-call 0 bob"},
        {CallState::CallOutgoingProgress, kCallDirectionOutgoing, "progress"},
        {CallState::CallOutgoingRinging, kCallDirectionOutgoing, "ringing"},
        {CallState::CallOutgoingEarlyMedia, kCallDirectionOutgoing, "ringing"},
        {CallState::CallConnected, kCallDirectionOutgoing, ""},
        {CallState::CallStreamsRunning, kCallDirectionOutgoing, "connected"},
        {CallState::CallPausing, kCallDirectionOutgoing, ""},
        {CallState::CallPaused, kCallDirectionOutgoing, "paused"},
        {CallState::CallPausedByRemote, kCallDirectionIncoming, "paused"},
        {CallState::CallResuming, kCallDirectionOutgoing, "resuming"},
        {CallState::CallUpdatedByRemote, kCallDirectionOutgoing, ""},
        {CallState::CallIncomingEarlyMedia, kCallDirectionIncoming, ""},
        {CallState::CallError, kCallDirectionOutgoing, "failed 486"},
        {CallState::CallEnd, kCallDirectionOutgoing, "ended"},
    };
    // Every state is sent with code 486. Only some states produce a callback: CallConnected is
    // silent while CallStreamsRunning reports "connected", and CallError passes the code on.
    for (const Case& c : cases) {
        call_.direction = c.direction;
        table_.call_state_changed(&core_, &call_, static_cast<int>(c.state), "", 486);
        EXPECT_EQ(observer_.TakeLine(), c.heard) << call_state_name(static_cast<int>(c.state));
    }
    // With video capture on, the same incoming call reports " video".
    core_.video_capture = true;
    call_.direction = kCallDirectionIncoming;
    table_.call_state_changed(&core_, &call_, static_cast<int>(CallState::CallIncomingReceived), "",
                              0);
    EXPECT_EQ(observer_.TakeLine(), "new-call 1 alice video");
}

TEST_F(ObserverBridgeTest, RegistrationStatesCarryTheirCodesAndAClearedObserverHearsNothing)
{
    struct Case {
        int state;
        int code;
        const char* heard;
    } cases[] = {
        {kRegistrationNone, 0, ""},
        {kRegistrationProgress, 0, "registration 1 100"},
        {kRegistrationOk, 0, "registration 2 200"},
        {kRegistrationCleared, 0, "registration 3 99"},
        {kRegistrationFailed, 403, "registration 4 403"},
        {5, 0, ""},
    };
    // A registration state given with code 0 is reported with a fixed code (100, 200 or 99), a
    // failure keeps the code it came with (403), and state 0 or 5 gives nothing.
    for (const Case& c : cases) {
        table_.registration_state_changed(&core_, nullptr, c.state, "", c.code);
        EXPECT_EQ(observer_.TakeLine(), c.heard) << c.state;
    }
    table_.dtmf_received(&core_, &call_, '7');
    EXPECT_EQ(observer_.TakeLine(), "dtmf 7");
    table_.network_quality(&core_, 120);
    EXPECT_EQ(observer_.TakeLine(), "quality 120");

    // After ClearObserver, call, registration and DTMF events all reach no one.
    facade_.ClearObserver();
    table_.call_state_changed(&core_, &call_, static_cast<int>(CallState::CallEnd), "", 0);
    table_.registration_state_changed(&core_, nullptr, kRegistrationOk, "", 0);
    table_.dtmf_received(&core_, &call_, '1');
    EXPECT_EQ(observer_.TakeLine(), "");
}

}  // namespace
}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Tables of the facade: video sizes and the call state to observer callback mapping.
#include <gtest/gtest.h>

#include "engine/observer_dispatch.h"
#include "engine/video_size.h"

namespace orvale {
namespace {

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
    EXPECT_FALSE(video_size_for_index(0));
    EXPECT_FALSE(video_size_for_index(31));
    EXPECT_TRUE(video_size_supported({720, 576}));  // D1-PAL has no index but is supported
}

TEST(ObserverDispatchTest, EveryStateMapsToItsCallback)
{
    const ObserverCall expected[kCallStateCount] = {
        ObserverCall::None,             // CallIdle
        ObserverCall::NewCallIncoming,  // CallIncomingReceived
        ObserverCall::NewCallOutgoing,  // CallOutgoingInit
        ObserverCall::CallProgress,     // CallOutgoingProgress
        ObserverCall::CallRinging,      // CallOutgoingRinging
        ObserverCall::CallRinging,      // CallOutgoingEarlyMedia
        ObserverCall::None,             // CallConnected
        ObserverCall::None,             // CallInConferencing
        ObserverCall::CallConnected,    // CallStreamsRunning
        ObserverCall::None,             // CallRecording
        ObserverCall::None,             // CallPausing
        ObserverCall::CallPaused,       // CallPaused
        ObserverCall::CallResuming,     // CallResuming
        ObserverCall::None,             // CallRefered
        ObserverCall::CallFailed,       // CallError
        ObserverCall::CallEnded,        // CallEnd
        ObserverCall::CallPaused,       // CallPausedByRemote
        ObserverCall::None,             // CallUpdatedByRemote
        ObserverCall::None,             // CallIncomingEarlyMedia
        ObserverCall::None,             // CallUpdated
    };
    for (int s = 0; s < kCallStateCount; ++s) {
        EXPECT_EQ(observer_call_for_state(static_cast<CallState>(s)), expected[s])
            << call_state_name(s);
    }
    EXPECT_FALSE(observer_reports_registration(0));
    EXPECT_TRUE(observer_reports_registration(1));
    EXPECT_TRUE(observer_reports_registration(4));
    EXPECT_FALSE(observer_reports_registration(5));
}

}  // namespace
}  // namespace orvale

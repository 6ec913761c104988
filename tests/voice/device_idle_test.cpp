// SPDX-License-Identifier: GPL-3.0-or-later
// An engine with nothing to play or send lets its clocked device rest: a local sound that runs
// out ends the device's thread, and the next sound starts it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/wait_until.h"
#include "voice/audio_test_util.h"
#include "voice/voice_engine.h"

namespace orvale::voice {
namespace {

// Waits for `done`, at most 10 s.
template <typename Predicate>
bool WaitFor(Predicate done)
{
    return orvale::testing::WaitUntil(done, 10000);
}

TEST(DeviceIdleTest, DeviceRestsWhenASoundRunsOutAndStartsForTheNext)
{
    std::atomic<int> ticks{0};
    std::atomic<int> loudTicks{0};
    // The file device without files, counting its ticks through its playout hook.
    AudioDeviceConfig config;
    config.kind = "file";
    config.playoutSink = [&](const int16_t* playout, size_t samples) {
        ++ticks;
        if (std::any_of(playout, playout + samples,
                        [](int16_t v) { return v > 1000 || v < -1000; })) {
            ++loudTicks;
        }
    };
    auto engine = VoiceEngine::Create();
    ASSERT_EQ(engine->Init(config), 0);
    EXPECT_EQ(ticks.load(), 0) << "nothing to play: the device does not run";

    const std::vector<int16_t> beep = orvale::testing::Tone(1000.0, 16000, 1600);  // 100 ms
    for (int round = 0; round < 2; ++round) {
        const int loudBefore = loudTicks.load();
        ASSERT_EQ(engine->PlayLocalSound(0, beep.data(), beep.size(), false), 0);
        ASSERT_TRUE(WaitFor([&] { return !engine->IsLocalSoundPlaying(0); }));
        EXPECT_GE(loudTicks.load() - loudBefore, 8)
            << "round " << round << ": the sound was played";
        // The tick after the sound ran out ends the thread; nothing ticks while it rests.
        ASSERT_TRUE(WaitFor([&] {
            const int seen = ticks.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return ticks.load() == seen;
        }));
        const int resting = ticks.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(ticks.load(), resting) << "round " << round << ": the device rests";
    }

    // A call's channel still keeps the device running after a sound ends.
    const int channel = engine->CreateChannel();
    ASSERT_GE(channel, 0);
    ASSERT_EQ(engine->StartPlayout(channel), 0);
    ASSERT_EQ(engine->PlayLocalSound(0, beep.data(), beep.size(), false), 0);
    ASSERT_TRUE(WaitFor([&] { return !engine->IsLocalSoundPlaying(0); }));
    const int afterSound = ticks.load();
    EXPECT_TRUE(WaitFor([&] { return ticks.load() >= afterSound + 10; }))
        << "playout keeps the device running";
    engine->StopPlayout(channel);
    engine->DeleteChannel(channel);
    engine->Terminate();
}

}  // namespace
}  // namespace orvale::voice

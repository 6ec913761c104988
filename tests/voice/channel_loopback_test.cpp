// SPDX-License-Identifier: GPL-3.0-or-later
// Two engines call each other over loopback UDP: for every codec a 1 kHz tone from A is heard
// at B and a 440 Hz tone from B at A; hold, mute and output scaling act on the right direction.
#include <gtest/gtest.h>

#include <string>

#include "voice/audio_test_util.h"
#include "voice/voice_endpoint.h"

namespace orvale::testing {
namespace {

// Sample rate of every playout buffer here; TailMarginDb also assumes 16 kHz, so a 600 ms tail is
// 9600 samples.
constexpr int kRate = 16000;
double Margin(const std::vector<int16_t>& playout, double hz, size_t ms)
{
    return TailMarginDb(playout, hz, ms);
}

// The parameter is the RTP payload number both sides send with, so each value in EveryCodec runs
// the whole test once.
class TwoChannelToneTest : public ::testing::TestWithParam<int> {};

TEST_P(TwoChannelToneTest, EachSideHearsTheOthersTone)
{
    Endpoint a;
    Endpoint b;
    a.SendTone(1000.0);
    b.SendTone(440.0);
    a.ConnectTo(b, GetParam());
    b.ConnectTo(a, GetParam());
    // The wait is longer than the 600 ms tails checked below, so both directions have had time to
    // settle.
    Wait(1200);
    const auto atB = b.playout->Take();
    const auto atA = a.playout->Take();
    // At least half a second (8000 samples) must have played, which also keeps the 8000-sample RMS
    // window below inside the buffer.
    ASSERT_GT(atB.size(), static_cast<size_t>(kRate / 2));
    EXPECT_GT(Margin(atB, 1000.0, 600), 30.0) << "payload " << GetParam();
    EXPECT_GT(Margin(atA, 440.0, 600), 30.0) << "payload " << GetParam();
    // The last 0.5 s at B must be loud as well as dominant in frequency: RMS above 2000.
    EXPECT_GT(Rms(atB.data() + atB.size() - 8000, 8000), 2000.0);

    // B's receive codec must report the same payload number A sends with.
    voice::CodecInst received{};
    ASSERT_EQ(b.engine->GetRecCodec(b.channel, received), 0);
    EXPECT_EQ(received.pltype, GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, TwoChannelToneTest,
                         ::testing::Values(111, 9, 0, 8, 3, 18, 105, 107),
                         [](const auto& testInfo) {
                             // Names each instance pt plus its payload number, e.g. pt111, so a
                             // failure points at the payload.
                             return "pt" + std::to_string(testInfo.param);
                         });

TEST(ChannelControlTest, HoldPlayoutStopsPlayingWhileSendingGoesOn)
{
    Endpoint a;
    Endpoint b;
    a.SendTone(1000.0);
    b.SendTone(440.0);
    a.ConnectTo(b, 0);
    b.ConnectTo(a, 0);
    Wait(400);
    // Puts A's playout on hold; the mode value 2 must read back unchanged from GetOnHoldStatus.
    ASSERT_EQ(a.engine->SetOnHoldStatus(a.channel, true, 2), 0);
    bool held = false;
    int mode = -1;
    a.engine->GetOnHoldStatus(a.channel, held, mode);
    EXPECT_TRUE(held);
    EXPECT_EQ(mode, 2);
    Wait(50);  // a tick already under way may still deliver its frame
    // Clearing only after the settle wait means the 500 ms window below holds audio produced
    // during hold alone.
    a.playout->Clear();
    b.playout->Clear();
    Wait(500);
    const auto atA = a.playout->Take();
    const auto atB = b.playout->Take();
    EXPECT_LT(Rms(atA), 1.0);                   // A plays nothing
    EXPECT_GT(Margin(atB, 1000.0, 300), 20.0);  // but B still hears A

    // Leaving hold must bring back A's playout of B's 440 Hz tone within 400 ms, checked on the
    // last 200 ms.
    ASSERT_EQ(a.engine->SetOnHoldStatus(a.channel, false, 0), 0);
    a.engine->GetOnHoldStatus(a.channel, held, mode);
    EXPECT_FALSE(held);
    a.playout->Clear();
    Wait(400);
    EXPECT_GT(Margin(a.playout->Take(), 440.0, 200), 20.0);
}

TEST(ChannelControlTest, MuteSendsSilenceAndScalingZeroThenOneRestores)
{
    Endpoint a;
    Endpoint b;
    a.SendTone(1000.0);
    a.ConnectTo(b, 107);  // L16: what B plays is exactly what A sent
    b.ConnectTo(a, 107);
    Wait(400);

    // The 200 ms wait before clearing keeps audio encoded before the mute out of the measured
    // window.
    ASSERT_EQ(a.engine->SetInputMute(a.channel, true), 0);
    Wait(200);
    b.playout->Clear();
    Wait(300);
    auto atB = b.playout->Take();
    // Exact zero, not merely small: mute must give all-zero samples end to end.
    EXPECT_EQ(Rms(atB), 0.0);
    voice::CallStatistics stats{};
    a.engine->GetRTCPStatistics(a.channel, stats);
    // A counter snapshot taken while muted; it must still be rising 100 ms later.
    const uint32_t sentWhileMuted = stats.packetsSent;
    Wait(100);
    a.engine->GetRTCPStatistics(a.channel, stats);
    EXPECT_GT(stats.packetsSent, sentWhileMuted);  // silence is still sent
    a.engine->SetInputMute(a.channel, false);
    Wait(300);

    // The baseline RMS at B is taken after unmuting has had 300 ms to settle, and the restored
    // level is compared against it.
    b.playout->Clear();
    Wait(300);
    const double before = Rms(b.playout->Take());
    // Scaling 0 must silence B's output exactly; the 100 ms wait before clearing keeps audio from
    // before the change out of the window.
    ASSERT_EQ(b.engine->SetChannelOutputVolumeScaling(b.channel, 0.0f), 0);
    Wait(100);
    b.playout->Clear();
    Wait(300);
    EXPECT_EQ(Rms(b.playout->Take()), 0.0);
    ASSERT_EQ(b.engine->SetChannelOutputVolumeScaling(b.channel, 1.0f), 0);
    float scaling = 0.0f;
    b.engine->GetChannelOutputVolumeScaling(b.channel, scaling);
    EXPECT_EQ(scaling, 1.0f);
    Wait(100);
    b.playout->Clear();
    Wait(300);
    // After scaling returns to 1.0, the level must match the baseline within 2 %, e.g. 5000 ± 100.
    EXPECT_NEAR(Rms(b.playout->Take()), before, before * 0.02);
}

TEST(ChannelControlTest, LevelsAndVolumesStayInRange)
{
    Endpoint a;
    Endpoint b;
    // Sends the tone at amplitude 20000.
    a.SendTone(1000.0, 20000.0);
    a.ConnectTo(b, 0);
    b.ConnectTo(a, 0);
    Wait(500);
    unsigned int level = 0;
    a.engine->GetSpeechInputLevel(level);
    // A's input level and B's output level for the channel must each read 7, 8 or 9.
    EXPECT_GE(level, 7u);
    EXPECT_LE(level, 9u);
    b.engine->GetSpeechOutputLevel(b.channel, level);
    EXPECT_GE(level, 7u);
    EXPECT_LE(level, 9u);
    // 256 is refused with -1, while 128 is accepted and reads back as set; 300 is likewise refused
    // for the mic.
    EXPECT_EQ(a.engine->SetSpeakerVolume(256), -1);
    EXPECT_EQ(a.engine->SetSpeakerVolume(128), 0);
    unsigned int volume = 0;
    a.engine->GetSpeakerVolume(volume);
    EXPECT_EQ(volume, 128u);
    EXPECT_EQ(a.engine->SetMicVolume(300), -1);
}

}  // namespace
}  // namespace orvale::testing

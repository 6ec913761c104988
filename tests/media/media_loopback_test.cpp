// SPDX-License-Identifier: GPL-3.0-or-later
// Two media engines call each other over loopback with RTP scrambling: every codec carries the
// tones when both ends scramble; one-sided scrambling delivers nothing intelligible.
#include <gtest/gtest.h>

#include <string>

#include "media/media_test_util.h"
#include "scramble/scramble.h"
#include "voice/audio_test_util.h"

namespace orvale::testing {
namespace {

class ScrambledCallTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        SetScrambleKey("loopback-key-01", 15);
        SetRtpScrambling(1);
    }
    void TearDown() override { SetRtpScrambling(0); }
};

TEST_P(ScrambledCallTest, BothEndsScramblingHearEachOther)
{
    MediaEndpoint a;
    MediaEndpoint b;
    a.tone->hz = 1000.0;
    b.tone->hz = 440.0;
    a.media->SetEncryption(1);
    b.media->SetEncryption(1);
    a.Start(b, GetParam());
    b.Start(a, GetParam());
    Wait(1100);
    EXPECT_GT(TailMarginDb(b.playout->Take(), 1000.0, 500), 30.0) << GetParam();
    EXPECT_GT(TailMarginDb(a.playout->Take(), 440.0, 500), 30.0) << GetParam();
    EXPECT_EQ(a.media->DeleteAudioChannel(a.channel), 0);
    EXPECT_EQ(b.media->DeleteAudioChannel(b.channel), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, ScrambledCallTest,
                         ::testing::Values(111, 9, 0, 8, 3, 18, 105, 107),
                         [](const auto& testInfo) {
                             return "pt" + std::to_string(testInfo.param);
                         });

TEST_F(ScrambledCallTest, OneSidedScramblingDeliversNothingIntelligible)
{
    MediaEndpoint a;
    MediaEndpoint b;
    a.tone->hz = 1000.0;
    b.tone->hz = 440.0;
    a.media->SetEncryption(1);  // B does not descramble
    a.Start(b, 0);
    b.Start(a, 0);
    Wait(1000);
    // Whatever a side makes of the other's packets, neither tone comes through.
    EXPECT_LT(TailMarginDb(b.playout->Take(), 1000.0, 500), 10.0);
    EXPECT_LT(TailMarginDb(a.playout->Take(), 440.0, 500), 10.0);
    EXPECT_EQ(a.media->DeleteAudioChannel(a.channel), 0);
    EXPECT_EQ(b.media->DeleteAudioChannel(b.channel), 0);
}

TEST(UnscrambledCallTest, CallStartedWithoutEncryptionStaysPlainWhenTheFlagTurnsOn)
{
    SetScrambleKey("loopback-key-01", 15);
    SetRtpScrambling(0);
    MediaEndpoint a;
    MediaEndpoint b;
    a.tone->hz = 1000.0;
    a.Start(b, 8);
    b.Start(a, 8);
    Wait(300);
    SetRtpScrambling(1);  // both engines have encryption disabled: nothing is attached
    b.playout->Clear();
    Wait(500);
    EXPECT_GT(TailMarginDb(b.playout->Take(), 1000.0, 500), 30.0);
    SetRtpScrambling(0);
}

}  // namespace
}  // namespace orvale::testing

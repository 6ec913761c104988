// SPDX-License-Identifier: GPL-3.0-or-later
// Built-in sounds (content of the generated images) and their playing through the voice
// engine's playout device: once, looped, stop-all, key tones; and WavPlayer with user files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "media/sounds/builtin_sounds.h"
#include "media/tone_player.h"
#include "media/wav_player.h"
#include "voice/audio_test_util.h"
#include "voice/voice_endpoint.h"
#include "voice/wav_file.h"

namespace orvale {
namespace {

using testing::Goertzel;
using testing::Rms;

struct Expected {
    int id;
    int rate;
    double seconds;
};

TEST(BuiltinSoundsTest, EverySoundHasItsRateAndLength)
{
    const Expected table[] = {{200, 8000, 0.14},   {205, 8000, 0.14},  {211, 8000, 0.14},
                              {300, 16000, 2.16},  {301, 16000, 1.74}, {302, 16000, 0.29},
                              {303, 16000, 0.064}, {304, 16000, 2.79}, {305, 8000, 3.51}};
    for (const auto& row : table) {
        const auto* sound = sounds::FindBuiltinSound(row.id);
        ASSERT_NE(sound, nullptr) << row.id;
        // Sample count is the rate times the length, rounded: row 303 gives lround(16000 × 0.064)
        // = 1024 samples and row 200 gives 8000 × 0.14 = 1120.
        voice::WavData wav;
        ASSERT_TRUE(voice::ParseWav(sound->wav, sound->size, wav)) << row.id;
        EXPECT_EQ(wav.rate, row.rate) << row.id;
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.samples.size(), static_cast<size_t>(std::lround(row.rate * row.seconds)))
            << row.id;
    }
    // Ids outside the known ranges find nothing; the count of 18 is the twelve key tones 200..211
    // plus the six sounds 300..305.
    EXPECT_EQ(sounds::FindBuiltinSound(0), nullptr);
    EXPECT_EQ(sounds::FindBuiltinSound(212), nullptr);
    EXPECT_EQ(sounds::kBuiltinSoundCount, 18u);
}

TEST(BuiltinSoundsTest, KeyTonesAreTheirDtmfPairs)
{
    // Indexed by key number: index 0 is 941/1336, indexes 1..9 walk the grid row by row, and 10
    // and 11 are the remaining 941 Hz pairs.
    const std::pair<int, int> pairs[12] = {{941, 1336}, {697, 1209}, {697, 1336}, {697, 1477},
                                           {770, 1209}, {770, 1336}, {770, 1477}, {852, 1209},
                                           {852, 1336}, {852, 1477}, {941, 1209}, {941, 1477}};
    // All eight DTMF frequencies, including 1633, which no key uses; each key's two tones must
    // beat every other one by 30 times.
    const int all[] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
    for (int key = 0; key < 12; ++key) {
        voice::WavData wav;
        const auto* sound = sounds::FindBuiltinSound(200 + key);
        ASSERT_TRUE(voice::ParseWav(sound->wav, sound->size, wav));
        const double low = Goertzel(wav.samples, pairs[key].first, 8000);
        const double high = Goertzel(wav.samples, pairs[key].second, 8000);
        for (int other : all) {
            if (other != pairs[key].first && other != pairs[key].second) {
                EXPECT_GT(low, 30.0 * Goertzel(wav.samples, other, 8000)) << key << " " << other;
                EXPECT_GT(high, 30.0 * Goertzel(wav.samples, other, 8000)) << key << " " << other;
            }
        }
        const auto peak = *std::max_element(wav.samples.begin(), wav.samples.end());
        // The peak must be about 30% of full scale, near 9830 of 32767, within ±0.03.
        EXPECT_NEAR(peak / 32767.0, 0.30, 0.03) << key;
    }
}

TEST(BuiltinSoundsTest, RingWarblesThenFallsSilentAndDialToneIs450Hz)
{
    voice::WavData ring;
    const auto* sound = sounds::FindBuiltinSound(304);
    ASSERT_TRUE(voice::ParseWav(sound->wav, sound->size, ring));
    // The first 20000 samples are 1.25 s at 16 kHz. The 100 samples after them are skipped as the
    // edge, and everything after that must be exact zeros.
    const std::vector<int16_t> ringing(ring.samples.begin(), ring.samples.begin() + 20000);
    const std::vector<int16_t> after(ring.samples.begin() + 20100, ring.samples.end());
    // The three warble frequencies together must carry over 100 times the energy at the unrelated
    // 1000 Hz.
    EXPECT_GT(Goertzel(ringing, 2350.0, 16000) + Goertzel(ringing, 2150.0, 16000) +
                  Goertzel(ringing, 2550.0, 16000),
              100.0 * Goertzel(ringing, 1000.0, 16000));
    EXPECT_EQ(Rms(after), 0.0);

    voice::WavData dial;
    sound = sounds::FindBuiltinSound(305);
    ASSERT_TRUE(voice::ParseWav(sound->wav, sound->size, dial));
    // 8400 samples is 1.05 s at 8 kHz, the tone part of the 3.51 s sound. 900 Hz is its second
    // harmonic, which must stay 1000 times weaker.
    const std::vector<int16_t> tone(dial.samples.begin(), dial.samples.begin() + 8400);
    EXPECT_GT(Goertzel(tone, 450.0, 8000), 1000.0 * Goertzel(tone, 900.0, 8000));
    EXPECT_EQ(Rms(dial.samples.data() + 8400, dial.samples.size() - 8400), 0.0);
}

class SoundPlayoutTest : public ::testing::Test {
protected:
    testing::Endpoint endpoint;  // file device: playout is collected
    // Both players drive the same engine, so a stop on one of them reaches sounds the other
    // started.
    TonePlayer tones{endpoint.engine.get()};
    WavPlayer files{endpoint.engine.get()};
};

TEST_F(SoundPlayoutTest, KeyFivePlays770And1336HzFor140Ms)
{
    // Key '5' maps to built-in id 205. An unknown key gives -1, a one-shot unknown id gives -1,
    // but the looped call still reports 0.
    EXPECT_EQ(tones.PlayKeyTone('5'), 205);
    testing::Wait(400);
    const auto played = endpoint.playout->Take();
    const size_t loud = static_cast<size_t>(
        std::count_if(played.begin(), played.end(), [](int16_t s) { return std::abs(s) > 300; }));
    // 140 ms at 16 kHz, less the soft start and end.
    EXPECT_NEAR(static_cast<double>(loud), 2240.0, 250.0);
    EXPECT_GT(Goertzel(played, 770.0, 16000), 100.0 * Goertzel(played, 1000.0, 16000));
    EXPECT_GT(Goertzel(played, 1336.0, 16000), 100.0 * Goertzel(played, 1000.0, 16000));
    EXPECT_EQ(tones.PlayKeyTone('x'), -1);
    EXPECT_EQ(tones.PlayWaveResource(0), -1);
    EXPECT_EQ(tones.PlayWaveResourceLooped(0), 0);
}

TEST_F(SoundPlayoutTest, LoopedRingRepeatsUntilStopAllSilencesIt)
{
    ASSERT_EQ(tones.PlayWaveResourceLooped(305), 0);  // 1.05 s of tone per 3.51 s
    testing::Wait(3800);
    auto played = endpoint.playout->Take();
    // 56160 samples is 3.51 s at 16 kHz; 1600 more (100 ms) means the second round has begun.
    ASSERT_GT(played.size(), 56160u + 1600u);
    // The second round started: tone again right after 3.51 s.
    const size_t start = played.size() - 1000;
    EXPECT_TRUE(tones.IsBuiltinPlaying());
    // Stopping through the file player also ends the looped built-in sound.
    files.StopAllSounds();
    EXPECT_FALSE(tones.IsBuiltinPlaying());
    EXPECT_GT(Rms(played.data() + start, 800), 1000.0);
    // Waiting 100 ms and then clearing drops whatever was queued before the stop; the 300 ms after
    // that must be exact silence.
    testing::Wait(100);
    endpoint.playout->Clear();
    testing::Wait(300);
    EXPECT_EQ(Rms(endpoint.playout->Take()), 0.0);
}

TEST_F(SoundPlayoutTest, WaveFilePlaysOnceAndAMissingFileStillSetsTheFlag)
{
    const std::string path = ::testing::TempDir() + "/ring_preview.wav";
    // 2400 samples at 8 kHz, resampled to the 16 kHz playout that Goertzel analyses below.
    const auto tone = testing::Tone(660.0, 8000, 2400);  // 0.3 s at 8 kHz
    const auto image = voice::MakeWav(tone.data(), tone.size(), 8000);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);

    files.PlayWaveFile(path);
    EXPECT_TRUE(files.IsWavePlaying());
    testing::Wait(600);
    const auto played = endpoint.playout->Take();
    EXPECT_GT(Goertzel(played, 660.0, 16000), 100.0 * Goertzel(played, 1000.0, 16000));
    files.StopWaveFile();
    EXPECT_FALSE(files.IsWavePlaying());

    files.PlayWaveFile(path + ".missing");
    EXPECT_TRUE(files.IsWavePlaying());  // set all the same until the next stop
    testing::Wait(200);
    // A missing file produces no audio even though the playing flag stays set.
    EXPECT_EQ(Rms(endpoint.playout->Take()), 0.0);
    files.StopAllSounds();
    EXPECT_FALSE(files.IsWavePlaying());
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Audio device layer: without a sound server "auto" runs on the null device after one clear
// warning; the file device plays a WAV into the microphone and writes the playout to a WAV.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/wait_until.h"
#include "voice/audio_test_util.h"
#include "voice/devices/audio_device.h"
#include "voice/voice_engine.h"
#include "voice/wav_file.h"

namespace orvale::voice {
namespace {

TEST(AudioDeviceTest, NoSoundServerFallsBackToNullWithOneWarning)
{
    // Point the client library at a server that cannot exist.
    setenv("PULSE_SERVER", "unix:/nonexistent/orvale-test/native", 1);
    unsetenv("ORVALE_AUDIO");
    std::mutex mutex;
    std::vector<std::string> warnings;
    SetLogCapture([&](int level, std::string_view line) {
        if (level == kLogWarning) {
            std::lock_guard lock(mutex);
            warnings.emplace_back(line);
        }
    });
    auto engine = VoiceEngine::Create();
    ASSERT_EQ(engine->Init(AudioDeviceConfig{}), 0);
    EXPECT_STREQ(engine->DeviceKind(), "null");
    const int channel = engine->CreateChannel();
    ASSERT_GE(channel, 0);
    engine->StartPlayout(channel);  // the null device runs the call
    engine->StopPlayout(channel);
    SetLogCapture(nullptr);
    unsetenv("PULSE_SERVER");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("null audio device"), std::string::npos) << warnings[0];
    int devices = 0;
    engine->GetNumOfPlayoutDevices(devices);
    EXPECT_EQ(devices, 1);
}

TEST(AudioDeviceTest, FileDevicePlaysWavIntoTheMicrophoneAndWritesThePlayout)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(::testing::TempDir()) / "file-device";
    fs::create_directories(folder);
    const std::string in = (folder / "in.wav").string();
    const std::string out = (folder / "out.wav").string();
    const auto tone = orvale::testing::Tone(500.0, 8000, 8000, 8000.0);  // 1 s at 8 kHz
    const auto image = MakeWav(tone.data(), tone.size(), 8000);
    std::FILE* file = std::fopen(in.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);

    auto engine = VoiceEngine::Create();
    AudioDeviceConfig config;
    config.kind = "file";
    config.inputPath = in;
    config.outputPath = out;
    ASSERT_EQ(engine->Init(config), 0);
    EXPECT_STREQ(engine->DeviceKind(), "file");
    const std::string raw = (folder / "mic.raw").string();
    ASSERT_EQ(engine->StartRecordingMicrophone(raw.c_str(), -1), 0);
    const std::vector<int16_t> beep = orvale::testing::Tone(1200.0, 16000, 4800);
    ASSERT_EQ(engine->PlayLocalSound(0, beep.data(), beep.size(), false), 0);
    // The device runs while the 300 ms beep plays; the microphone is recorded meanwhile.
    ASSERT_TRUE(orvale::testing::WaitUntil([&] { return !engine->IsLocalSoundPlaying(0); }, 10000));
    engine->StopRecordingMicrophone();
    engine->Terminate();

    WavData played;
    ASSERT_TRUE(ReadWavFile(out, played));
    EXPECT_EQ(played.rate, 16000);
    ASSERT_GE(played.samples.size(), 4800u);
    EXPECT_GT(orvale::testing::Goertzel(played.samples, 1200.0, 16000),
              100.0 * orvale::testing::Goertzel(played.samples, 500.0, 16000));

    std::vector<int16_t> mic(fs::file_size(raw) / 2);
    file = std::fopen(raw.c_str(), "rb");
    ASSERT_EQ(std::fread(mic.data(), 2, mic.size(), file), mic.size());
    std::fclose(file);
    ASSERT_GT(mic.size(), 3200u);
    // The 8 kHz file came in resampled to 16 kHz.
    EXPECT_GT(orvale::testing::Goertzel(mic, 500.0, 16000),
              100.0 * orvale::testing::Goertzel(mic, 1200.0, 16000));
    fs::remove_all(folder);
}

// Plays a constant value and counts its ticks, so a test can wait for audio to have flowed.
class CountingSink : public AudioDeviceSink {
public:
    void OnAudioTick(const int16_t*, int16_t* playout) override
    {
        std::lock_guard lock(mutex_);
        std::fill(playout, playout + kDeviceFrame, value_);
        ++ticks_;
        ticked_.notify_all();
    }
    void Play(int16_t value)
    {
        std::lock_guard lock(mutex_);
        value_ = value;
        ticks_ = 0;
    }
    bool WaitTicks(int count)
    {
        std::unique_lock lock(mutex_);
        return ticked_.wait_for(lock, std::chrono::seconds(10), [&] { return ticks_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ticked_;
    int16_t value_ = 0;
    int ticks_ = 0;
};

TEST(AudioDeviceTest, FileDeviceKeepsOneOutputAcrossStopAndStart)
{
    // Hold and resume stop and start the device: the playout before and after goes to one file,
    // which is complete (readable) while the device rests.
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(::testing::TempDir()) / "file-device-hold";
    fs::create_directories(folder);
    const std::string out = (folder / "out.wav").string();
    AudioDeviceConfig config;
    config.kind = "file";
    config.outputPath = out;
    auto device = CreateClockedDevice(config, true);
    CountingSink sink;

    sink.Play(1000);
    ASSERT_TRUE(device->Start(&sink));
    ASSERT_TRUE(sink.WaitTicks(5));
    device->Stop();
    WavData held;
    ASSERT_TRUE(ReadWavFile(out, held));
    const size_t before = held.samples.size();
    ASSERT_GE(before, 5 * kDeviceFrame);

    sink.Play(-2000);
    ASSERT_TRUE(device->Start(&sink));
    ASSERT_TRUE(sink.WaitTicks(5));
    device->Stop();
    device.reset();

    WavData played;
    ASSERT_TRUE(ReadWavFile(out, played));
    ASSERT_GE(played.samples.size(), before + 5 * kDeviceFrame);
    EXPECT_EQ(played.samples.front(), 1000);
    EXPECT_EQ(played.samples[before - 1], 1000);
    EXPECT_EQ(played.samples[before], -2000);
    EXPECT_EQ(played.samples.back(), -2000);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace orvale::voice

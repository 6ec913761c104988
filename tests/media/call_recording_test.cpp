// SPDX-License-Identifier: GPL-3.0-or-later
// Call recording: names, the mix rule and its failures, and a whole recorded call.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "media/call_recording.h"
#include "voice/audio_test_util.h"
#include "voice/voice_endpoint.h"
#include "voice/wav_file.h"

namespace orvale {
namespace {

namespace fs = std::filesystem;

// Builds a time_t from local calendar fields, so the expected names below hold in whatever time
// zone the test runs. tm_year counts from 1900 and tm_mon from 0, so 2013-05-07 becomes tm_year
// 113 and tm_mon 4.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether summer time applies. A fixed 0 would shift the result by an
    // hour in a zone on summer time, and the stamp in the names would then not read 184209.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(RecordingNameTest, ModeOnePutsTheNumberFirst)
{
    const std::time_t created = LocalTime(2013, 5, 7, 18, 42, 9);
    // Mode 1 puts the user part before the yyyymmddhhmmss stamp. Mode 0, and any other value such
    // as the 7 tried next, puts the stamp first.
    EXPECT_EQ(RecordingFileName(created, "12345", 1), "12345_20130507184209.wav");
    EXPECT_EQ(RecordingFileName(created, "12345", 0), "20130507184209_12345.wav");
    EXPECT_EQ(RecordingFileName(created, "12345", 7), "20130507184209_12345.wav");
    // An empty user part is written as "unknown".
    EXPECT_EQ(RecordingFileName(created, "", 1), "unknown_20130507184209.wav");
    // A user part from the network never walks out of the folder.
    EXPECT_EQ(RecordingFileName(created, "../../x", 1), ".._.._x_20130507184209.wav");
    // The folder and the name are joined with exactly one slash, whether or not the folder already
    // ends in one.
    EXPECT_EQ(RecordingBasePath("/rec", "a.wav"), "/rec/a.wav");
    EXPECT_EQ(RecordingBasePath("/rec/", "a.wav"), "/rec/a.wav");
}

// Each test gets a fresh folder under the gtest temp directory, and everything in it is removed
// afterwards. base_ is the call.wav path inside that folder, whose _in and _out siblings the mixer
// reads.
class MixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes that run at the same time from sharing a
        // folder.
        folder_ = fs::path(::testing::TempDir()) / ("mix_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        base_ = (folder_ / "call.wav").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Writes the samples as headerless 16-bit PCM in host byte order, the form the recording parts
    // take. fwrite gets the number of samples as its count and 2 bytes as the element size.
    static void WriteRaw(const std::string& path, const std::vector<int16_t>& samples)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(samples.data(), 2, samples.size(), file);
        std::fclose(file);
    }

    fs::path folder_;
    std::string base_;
};

TEST_F(MixTest, RecordingsOfTheSameNameGetDistinctPaths)
{
    // Started in the same second for the same number: each recording claims a path of its own.
    const std::string folder = folder_.string();
    // The first claim gets the plain name. Each later claim of a taken name inserts -2, -3 and so
    // on before the extension.
    EXPECT_EQ(ClaimRecordingPath(folder, "call.wav"), base_);
    EXPECT_EQ(ClaimRecordingPath(folder, "call.wav"), (folder_ / "call-2.wav").string());
    EXPECT_EQ(ClaimRecordingPath(folder, "call.wav"), (folder_ / "call-3.wav").string());
    // Claiming creates the file, which is how the next claim sees the name as taken.
    EXPECT_TRUE(fs::exists(folder_ / "call-2.wav"));
    // A folder that cannot be written keeps the plain name (the recording then fails as before).
    const std::string missing = (folder_ / "missing").string();
    EXPECT_EQ(ClaimRecordingPath(missing, "call.wav"), missing + "/call.wav");

    // A failed mix leaves no empty WAV behind.
    const std::string lost = ClaimRecordingPath(folder, "lost.wav");
    // The claim leaves a placeholder file. MixRecording finds no _in or _out part beside it,
    // fails, and deletes the placeholder.
    ASSERT_TRUE(fs::exists(lost));
    MixRecording(lost);
    EXPECT_FALSE(fs::exists(lost));
}

// The mixed output is as long as the shorter part, rounded down to whole 160-sample frames (10 ms
// at 16 kHz).
TEST_F(MixTest, ShorterPartWinsAndSumsSaturate)
{
    struct Case {
        size_t inSamples;
        size_t outSamples;
        // Worked numbers: min(16000, 15950) = 15950, which holds 99 whole frames, and 99 × 160 =
        // 15840. With 100 in-samples not one frame fits, so the WAV holds 0 samples.
        size_t expected;
    };
    for (const Case& c : {Case{16000, 16080, 16000}, Case{16080, 16000, 16000},
                          Case{16000, 15950, 15840}, Case{100, 16000, 0}}) {
        std::vector<int16_t> in(c.inSamples);
        std::vector<int16_t> out(c.outSamples);
        for (size_t i = 0; i < in.size(); ++i) {
            // With the out pattern below, the three sums per cycle are 30000 + 10000 = 40000,
            // clipped to 32767; -30000 - 10000 = -40000, clipped to -32768; and 100 - 250 = -150,
            // which is kept as is.
            in[i] = static_cast<int16_t>(i % 3 == 0 ? 30000 : (i % 3 == 1 ? -30000 : 100));
        }
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<int16_t>(i % 3 == 0 ? 10000 : (i % 3 == 1 ? -10000 : -250));
        }
        WriteRaw(base_ + "_in", in);
        WriteRaw(base_ + "_out", out);
        // Every case reuses the same base path. The parts are written fresh each time and the
        // previous WAV is overwritten.
        MixRecording(base_);
        EXPECT_FALSE(fs::exists(base_ + "_in"));
        EXPECT_FALSE(fs::exists(base_ + "_out"));
        voice::WavData wav;
        ASSERT_TRUE(voice::ReadWavFile(base_, wav));
        EXPECT_EQ(wav.rate, 16000);
        ASSERT_EQ(wav.samples.size(), c.expected) << c.inSamples << "/" << c.outSamples;
        for (size_t i = 0; i < wav.samples.size(); ++i) {
            const int16_t expected = i % 3 == 0 ? 32767 : (i % 3 == 1 ? -32768 : -150);
            ASSERT_EQ(wav.samples[i], expected) << i;
        }
    }
}

TEST_F(MixTest, FailuresAreLoggedWithTheirTexts)
{
    // The capture callback may run on whichever thread logs, so the collected lines are guarded by
    // the mutex.
    std::mutex mutex;
    std::vector<std::string> lines;
    SetLogCapture([&](int, std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    // Nothing exists beside base_ yet, so opening the parts fails. The parts written next serve
    // only as sources for the copies below.
    EXPECT_FALSE(ConvertPCMToWAV(base_));  // no parts
    WriteRaw(base_ + "_in", std::vector<int16_t>(320, 1));
    WriteRaw(base_ + "_out", std::vector<int16_t>(320, 2));
    // This path's parts are missing too, so it gives the same message as the first failure.
    EXPECT_FALSE(ConvertPCMToWAV((folder_ / "missing-dir" / "x.wav").string()));
    fs::create_directories(folder_ / "blocked.wav");  // a directory where the WAV should go
    fs::copy_file(base_ + "_in", (folder_ / "blocked.wav_in").string());
    fs::copy_file(base_ + "_out", (folder_ / "blocked.wav_out").string());
    // Here both parts exist and reading them succeeds. Creating the output fails instead, and the
    // third message names that failure.
    EXPECT_FALSE(ConvertPCMToWAV((folder_ / "blocked.wav").string()));
    // Capture is cleared before the checks, since the callback holds references to this test's
    // locals.
    SetLogCapture(nullptr);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ERROR: ConvertPCMToWAV failed to create player object\r\n");
    EXPECT_EQ(lines[1], "ERROR: ConvertPCMToWAV failed to create player object\r\n");
    EXPECT_EQ(lines[2], "ERROR: ConvertPCMToWAV failed to create recorder object\r\n");
}

TEST_F(MixTest, RecordedCallMixesBothSidesAndRemovesTheParts)
{
    testing::Endpoint a;
    testing::Endpoint b;
    a.SendTone(1000.0, 6000.0);
    b.SendTone(440.0, 6000.0);
    a.ConnectTo(b, 107);
    b.ConnectTo(a, 107);
    // Gives both directions time to carry audio before recording starts.
    testing::Wait(300);

    CallRecording recording;
    // Stopping while nothing is recording returns -1.
    EXPECT_EQ(recording.Stop(a.engine.get(), a.channel), -1);  // not recording
    EXPECT_EQ(recording.Start(a.engine.get(), -1, folder_.string(), "12345", 0, 1), 0);
    // Channel -1 reports success but starts nothing.
    EXPECT_FALSE(recording.IsRecording());  // no channel: nothing happens
    const std::time_t created = LocalTime(2013, 5, 7, 18, 42, 9);
    ASSERT_EQ(recording.Start(a.engine.get(), a.channel, folder_.string(), "12345", created, 1), 0);
    const std::string first = recording.basePath();
    EXPECT_EQ(first, (folder_ / "12345_20130507184209.wav").string());
    // Starting again while recording returns 0 and ignores the new number, creation time and mode.
    EXPECT_EQ(recording.Start(a.engine.get(), a.channel, folder_.string(), "999", created, 0), 0);
    EXPECT_EQ(recording.basePath(), first);  // the second start keeps the first path
    EXPECT_TRUE(recording.IsRecording());

    testing::Wait(10000);
    EXPECT_EQ(recording.Stop(a.engine.get(), a.channel), -1);
    EXPECT_FALSE(recording.IsRecording());
    // Mixing finishes after Stop returns. This waits up to 5000 ms for pending mixes before the
    // files are read.
    ASSERT_TRUE(WaitForRecordingMixes(5000));

    EXPECT_FALSE(fs::exists(first + "_in"));
    EXPECT_FALSE(fs::exists(first + "_out"));
    voice::WavData wav;
    ASSERT_TRUE(voice::ReadWavFile(first, wav));
    EXPECT_EQ(wav.rate, 16000);
    // The mixed length is made of whole 160-sample frames, as in the mix rule above.
    EXPECT_EQ(wav.samples.size() % 160, 0u);
    EXPECT_NEAR(static_cast<double>(wav.samples.size()), 160000.0, 4800.0);  // 10 s ± 0.3 s
    // Both sides are in the mix: A's own voice and what A heard from B.
    const std::vector<int16_t> middle(wav.samples.begin() + 16000, wav.samples.end() - 16000);
    // The Goertzel energy at each tone must exceed 100 times the energy at 700 Hz, a frequency
    // neither side sends.
    EXPECT_GT(testing::Goertzel(middle, 1000.0, 16000),
              100.0 * testing::Goertzel(middle, 700.0, 16000));
    EXPECT_GT(testing::Goertzel(middle, 440.0, 16000),
              100.0 * testing::Goertzel(middle, 700.0, 16000));
    EXPECT_NEAR(testing::Rms(middle), 6000.0, 600.0);  // two tones of 6000/√2 rms each
}

}  // namespace
}  // namespace orvale

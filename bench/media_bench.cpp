// SPDX-License-Identifier: GPL-3.0-or-later
// MyEncryption on one 20 ms G.711 RTP packet with RTP scrambling on, and the recording mix of
// one minute of call (two raw parts into one WAV).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "media/call_recording.h"
#include "media/my_encryption.h"
#include "scramble/scramble.h"

namespace {

// Measures one encrypt call on a 172-byte packet with RTP scrambling switched on. The scrambling
// switch is process-wide, so it is switched back off at the end, before the other benchmarks in
// this binary run.
void BM_MyEncryptionRtpPacket(benchmark::State& state)
{
    orvale::SetScrambleKey("bench-scramble-key", 18);
    orvale::SetRtpScrambling(1);
    orvale::MyEncryption encryption;
    std::vector<unsigned char> in(172, 0x5a);
    std::vector<unsigned char> out(1500);
    int length = 0;
    for (auto _ : state) {
        encryption.encrypt(0, in.data(), out.data(), static_cast<int>(in.size()), &length);
        benchmark::DoNotOptimize(out.data());
    }
    orvale::SetRtpScrambling(0);
}
BENCHMARK(BM_MyEncryptionRtpPacket);

// Only MixRecording is timed. Each iteration rewrites the two raw parts, base plus "_in" and
// "_out", with timing paused, so every mix starts from the same input. Each part holds 960,000
// samples of 2 bytes: one minute at 16,000 samples per second, or 1,920,000 bytes per file.
void BM_MixOneMinuteRecording(benchmark::State& state)
{
    const auto folder = std::filesystem::temp_directory_path() / "orvale-bench-mix";
    std::filesystem::create_directories(folder);
    const std::string base = (folder / "call.wav").string();
    std::vector<int16_t> part(16000 * 60, 1234);
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* suffix : {"_in", "_out"}) {
            std::FILE* file = std::fopen((base + suffix).c_str(), "wb");
            std::fwrite(part.data(), 2, part.size(), file);
            std::fclose(file);
        }
        state.ResumeTiming();
        orvale::MixRecording(base);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MixOneMinuteRecording)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

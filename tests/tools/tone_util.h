// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: sine WAV files for the file audio device, and how much of a recorded signal lies at
// one frequency, over the signal helpers of the voice tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "voice/audio_test_util.h"
#include "voice/wav_file.h"

namespace orvale::test {

inline void WriteToneWav(const std::string& path, double hz, double seconds, int rate = 16000)
{
    const std::vector<int16_t> pcm =
        testing::Tone(hz, rate, static_cast<size_t>(seconds * rate), 9000.0);
    const std::vector<uint8_t> bytes = voice::MakeWav(pcm.data(), pcm.size(), rate);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Share (0..1) of the signal's energy at `hz` over 20 ms blocks, taken over the blocks that carry
// sound; 0 when the file has no sound at all.
inline double ToneShare(const std::string& path, double hz)
{
    voice::WavData wav;
    if (!voice::ReadWavFile(path, wav) || wav.rate <= 0) {
        return 0.0;
    }
    const size_t block = static_cast<size_t>(wav.rate / 50);
    double at = 0.0;
    double total = 0.0;
    for (size_t start = 0; start + block <= wav.samples.size(); start += block) {
        const int16_t* x = wav.samples.data() + start;
        const double rms = testing::Rms(x, block);
        const double energy = rms * rms * static_cast<double>(block);
        if (energy < 1e3 * static_cast<double>(block)) {
            continue;  // silence
        }
        // Goertzel power is per sample squared; twice it per sample is the tone's share of energy.
        at += 2.0 * testing::Goertzel(x, block, hz, wav.rate) * static_cast<double>(block);
        total += energy;
    }
    return total > 0.0 ? at / total : 0.0;
}

// Seconds of sound (blocks above the silence level) in a WAV file.
inline double SoundSeconds(const std::string& path)
{
    voice::WavData wav;
    if (!voice::ReadWavFile(path, wav) || wav.rate <= 0) {
        return 0.0;
    }
    const size_t block = static_cast<size_t>(wav.rate / 50);
    size_t loud = 0;
    for (size_t start = 0; start + block <= wav.samples.size(); start += block) {
        const double rms = testing::Rms(wav.samples.data() + start, block);
        loud += rms * rms >= 1e3 ? 1 : 0;
    }
    return static_cast<double>(loud) / 50.0;
}

// Where a tone at `hz` is heard in a recording, by 20 ms blocks that carry mostly that tone: the
// first and the last such block, and the longest run of blocks without it between them (all in
// seconds from the start of the file; first and last -1 when the tone is never heard).
struct ToneSpan {
    double first = -1.0;
    double last = -1.0;
    double longest_gap = 0.0;
    double gap_start = 0.0;
};

inline ToneSpan ToneSpanOf(const std::string& path, double hz)
{
    ToneSpan span;
    voice::WavData wav;
    if (!voice::ReadWavFile(path, wav) || wav.rate <= 0) {
        return span;
    }
    const size_t block = static_cast<size_t>(wav.rate / 50);
    double gap_from = -1.0;
    for (size_t start = 0; start + block <= wav.samples.size(); start += block) {
        const int16_t* x = wav.samples.data() + start;
        const double rms = testing::Rms(x, block);
        const bool heard =
            rms * rms >= 1e3 && 2.0 * testing::Goertzel(x, block, hz, wav.rate) > 0.5 * rms * rms;
        const double at = static_cast<double>(start) / wav.rate;
        if (!heard) {
            if (span.first >= 0.0 && gap_from < 0.0) {
                gap_from = at;
            }
            continue;
        }
        if (span.first < 0.0) {
            span.first = at;
        }
        if (gap_from >= 0.0 && at - gap_from > span.longest_gap) {
            span.longest_gap = at - gap_from;
            span.gap_start = gap_from;
        }
        gap_from = -1.0;
        span.last = at;
    }
    return span;
}

}  // namespace orvale::test

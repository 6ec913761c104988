// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: sine WAV files for the file audio device, and a Goertzel measure of how much of a
// recorded signal lies at one frequency.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "voice/wav_file.h"

namespace orvale::test {

inline void WriteToneWav(const std::string& path, double hz, double seconds, int rate = 16000)
{
    const size_t n = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> pcm(n);
    for (size_t i = 0; i < n; ++i) {
        pcm[i] = static_cast<int16_t>(9000.0 *
                                      std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    }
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
        const double k = 2.0 * std::cos(2.0 * M_PI * hz / wav.rate);
        double s1 = 0.0;
        double s2 = 0.0;
        double energy = 0.0;
        for (size_t i = 0; i < block; ++i) {
            const double x = wav.samples[start + i];
            const double s = x + k * s1 - s2;
            s2 = s1;
            s1 = s;
            energy += x * x;
        }
        if (energy < 1e3 * static_cast<double>(block)) {
            continue;  // silence
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        at += 2.0 * power / static_cast<double>(block);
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
        double energy = 0.0;
        for (size_t i = 0; i < block; ++i) {
            energy += static_cast<double>(wav.samples[start + i]) * wav.samples[start + i];
        }
        loud += energy >= 1e3 * static_cast<double>(block) ? 1 : 0;
    }
    return static_cast<double>(loud) / 50.0;
}

}  // namespace orvale::test

// SPDX-License-Identifier: GPL-3.0-or-later
// Signal helpers for voice tests: tone generation, Goertzel power, RMS, gap measurement.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace orvale::testing {

inline std::vector<int16_t> Tone(double hz, int rate, size_t samples, double amplitude = 8000.0,
                                 double phase = 0.0)
{
    std::vector<int16_t> out(samples);
    for (size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(phase + 2.0 * std::numbers::pi * hz * i / rate)));
    }
    return out;
}

// Power of one frequency (Goertzel), normalised per sample so blocks of any length compare.
inline double Goertzel(const int16_t* x, size_t n, double hz, int rate)
{
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return n > 0 ? power / (static_cast<double>(n) * n) : 0.0;
}

inline double Goertzel(const std::vector<int16_t>& x, double hz, int rate)
{
    return Goertzel(x.data(), x.size(), hz, rate);
}

inline double Rms(const int16_t* x, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

inline double Rms(const std::vector<int16_t>& x)
{
    return Rms(x.data(), x.size());
}

inline double Db(double ratio)
{
    return 10.0 * std::log10(std::max(ratio, 1e-12));
}

// How many dB the power at `hz` stands above the strongest of `others`.
inline double ToneMarginDb(const std::vector<int16_t>& x, double hz, int rate,
                           const std::vector<double>& others)
{
    double strongest = 1e-9;
    for (double other : others) {
        strongest = std::max(strongest, Goertzel(x, other, rate));
    }
    return Db(Goertzel(x, hz, rate) / strongest);
}

// Margin of `hz` (16 kHz playout) in its last `ms` over 300, 600, 1500 and 2200 Hz and the other
// test tone (440 Hz for 1 kHz, else 1 kHz).
inline double TailMarginDb(const std::vector<int16_t>& playout, double hz, size_t ms)
{
    const size_t take = std::min(playout.size(), ms * 16);
    const std::vector<int16_t> tail(playout.end() - static_cast<long>(take), playout.end());
    return ToneMarginDb(tail, hz, 16000,
                        {300.0, 600.0, 1500.0, 2200.0, hz == 1000.0 ? 440.0 : 1000.0});
}

// Longest run of 10 ms blocks (at `rate`) whose RMS is below `threshold`, in ms, counting only
// runs that start after the first loud block.
inline int LongestQuietRunMs(const std::vector<int16_t>& x, int rate, double threshold)
{
    const size_t block = static_cast<size_t>(rate / 100);
    int longest = 0;
    int run = 0;
    bool started = false;
    for (size_t i = 0; i + block <= x.size(); i += block) {
        const bool quiet = Rms(x.data() + i, block) < threshold;
        if (!quiet) {
            started = true;
            run = 0;
        } else if (started) {
            run += 10;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

}  // namespace orvale::testing

// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in sounds, computed: DTMF key tones (140 ms at 8 kHz, each pair at 15 % of full
// scale so the sum peaks near 30 %), two decaying chimes, a short low tone, a click, a warbling
// ring and the dialling tone.
#include "media/sounds/sound_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvale::sounds {
namespace {

// Full-scale amplitude of a 16-bit sample; the level factors below (0.15, 0.22, 0.3) are fractions
// of it.
constexpr double kFull = 32767.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

size_t Samples(int rate, double seconds)
{
    // Rounds instead of truncating, so a product such as 16000 × 0.29 that lands a hair under 4640
    // still gives 4640 samples.
    return static_cast<size_t>(std::lround(rate * seconds));
}

int16_t Clip(double value)
{
    // Clamps before rounding so an overshoot saturates at the 16-bit limits instead of wrapping
    // around.
    return static_cast<int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

// Raised-cosine ramps at both ends of [start, start+length) so a tone starts and stops softly.
double Ramp(size_t i, size_t length, size_t rampSamples)
{
    // Rising half-cosine: 0 at the first sample, approaching 1 as i reaches rampSamples; with 32
    // ramp samples, i = 16 gives 0.5.
    if (i < rampSamples) {
        return 0.5 - 0.5 * std::cos(std::numbers::pi * i / rampSamples);
    }
    // Falling mirror over the last rampSamples samples, driven by the distance to the end; the
    // last sample (length − i = 1) is very quiet but not zero.
    if (i + rampSamples > length) {
        return 0.5 - 0.5 * std::cos(std::numbers::pi * (length - i) / rampSamples);
    }
    return 1.0;
}

SynthSound Dtmf(int id, int low, int high)
{
    SynthSound sound{id, 8000, {}};
    // 1120 samples with 32-sample ramps; at 15 % each, the two sines together peak near 0.3 ×
    // 32767 ≈ 9830.
    const size_t length = Samples(8000, 0.140);
    const size_t ramp = Samples(8000, 0.004);
    sound.samples.resize(length);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        const double value =
            0.15 * kFull * (std::sin(kTwoPi * low * t) + std::sin(kTwoPi * high * t));
        sound.samples[i] = Clip(value * Ramp(i, length, ramp));
    }
    return sound;
}

struct Note {
    double start;
    double hz;
};

// Bell-like notes: fundamental plus a quieter octave, each decaying exponentially.
SynthSound Chime(int id, double seconds, const std::vector<Note>& notes, double decay)
{
    SynthSound sound{id, 16000, {}};
    const size_t length = Samples(16000, seconds);
    std::vector<double> mix(length, 0.0);
    for (const Note& note : notes) {
        // Each note starts at its own sample offset (0.22 s is sample 3520) and rings to the
        // buffer end, so later notes overlap earlier ones.
        const size_t first = Samples(16000, note.start);
        for (size_t i = first; i < length; ++i) {
            const double t = static_cast<double>(i - first) / 16000.0;
            // Exponential decay times a 4 ms (64-sample) linear attack; the envelope never exceeds
            // 1, so each note peaks at 0.28 and three notes at most 0.84 of full scale.
            const double envelope = std::exp(-t / decay) * std::min(1.0, t / 0.004);
            mix[i] += envelope * (0.22 * std::sin(kTwoPi * note.hz * t) +
                                  0.06 * std::sin(kTwoPi * 2.0 * note.hz * t));
        }
    }
    const size_t ramp = Samples(16000, 0.02);
    sound.samples.resize(length);
    for (size_t i = 0; i < length; ++i) {
        // The 20 ms end ramp cuts off whatever the last note still rings at the buffer end without
        // a click.
        sound.samples[i] = Clip(kFull * mix[i] * Ramp(i, length, ramp));
    }
    return sound;
}

SynthSound LowTone()
{
    SynthSound sound{302, 16000, {}};
    const size_t length = Samples(16000, 0.29);
    sound.samples.resize(length);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // 4640 samples of 420 Hz fading with a 0.12 s time constant, softened at both ends by
        // 160-sample ramps.
        const double envelope = std::exp(-t / 0.12) * Ramp(i, length, Samples(16000, 0.01));
        sound.samples[i] = Clip(0.3 * kFull * envelope * std::sin(kTwoPi * 420.0 * t));
    }
    return sound;
}

SynthSound Click()
{
    SynthSound sound{303, 16000, {}};
    const size_t length = Samples(16000, 0.064);
    sound.samples.resize(length);
    uint32_t seed = 303;
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // Linear congruential step from a fixed seed, so the click has the same noise on every
        // run; the top 24 bits divided by 2^23, minus 1, give noise in [-1, 1).
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        // With a 2.5 ms time constant the envelope is down to about e^-25.6 by the end of the 1024
        // samples, effectively silent.
        const double envelope = std::exp(-t / 0.0025);
        sound.samples[i] =
            Clip(0.3 * kFull * envelope * (0.6 * std::sin(kTwoPi * 2000.0 * t) + 0.4 * noise));
    }
    return sound;
}

SynthSound Ring()
{
    SynthSound sound{304, 16000, {}};
    const size_t length = Samples(16000, 2.79);
    const size_t ringing = Samples(16000, 1.25);
    // 44640 samples, of which only the first 20000 (1.25 s) ring; the rest stays zero as a pause.
    sound.samples.assign(length, 0);
    double phase = 0.0;
    for (size_t i = 0; i < ringing; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // The pitch swings between 2.1 and 2.6 kHz sixteen times a second.
        const double hz = 2350.0 + 250.0 * std::sin(kTwoPi * 16.0 * t);
        // The phase is accumulated sample by sample because the frequency keeps changing;
        // sin(2π·hz·t) with a varying hz would jump in phase.
        phase += kTwoPi * hz / 16000.0;
        sound.samples[i] =
            Clip(0.3 * kFull * Ramp(i, ringing, Samples(16000, 0.01)) * std::sin(phase));
    }
    return sound;
}

SynthSound DialTone()
{
    SynthSound sound{305, 8000, {}};
    const size_t length = Samples(8000, 3.51);
    const size_t tone = Samples(8000, 1.05);
    // 28080 samples: 8400 of 450 Hz tone, then 2.46 s of silence.
    sound.samples.assign(length, 0);
    for (size_t i = 0; i < tone; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        sound.samples[i] =
            Clip(0.3 * kFull * Ramp(i, tone, Samples(8000, 0.005)) * std::sin(kTwoPi * 450.0 * t));
    }
    return sound;
}

}  // namespace

std::vector<SynthSound> SynthesizeAll()
{
    // Keypad: digits 0-9, then "*" and "#" (ITU-T Q.23 pairs).
    static constexpr int kLow[12] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941};
    static constexpr int kHigh[12] = {1336, 1209, 1336, 1477, 1209, 1336,
                                      1477, 1209, 1336, 1477, 1209, 1477};
    std::vector<SynthSound> all;
    // Key index k becomes sound 200 + k, so 210 is "*" and 211 is "#", the same numbers
    // PlayKeyTone maps keys to.
    for (int key = 0; key < 12; ++key) {
        all.push_back(Dtmf(200 + key, kLow[key], kHigh[key]));
    }
    // Sound 300 rises through three notes and 301 falls back through the same pitches with a
    // shorter decay.
    all.push_back(Chime(300, 2.16, {{0.0, 1046.5}, {0.22, 1318.5}, {0.44, 1568.0}}, 0.45));
    all.push_back(Chime(301, 1.74, {{0.0, 1568.0}, {0.2, 1318.5}, {0.4, 1046.5}}, 0.35));
    all.push_back(LowTone());
    all.push_back(Click());
    all.push_back(Ring());
    all.push_back(DialTone());
    return all;
}

}  // namespace orvale::sounds

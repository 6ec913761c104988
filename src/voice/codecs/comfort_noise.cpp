// SPDX-License-Identifier: GPL-3.0-or-later
// Comfort noise (RFC 3389): the encoder sends the frame's level as -dBov, the decoder plays
// white noise at that level. Spectral coefficients are neither sent nor used.
#include <cmath>
#include <cstdint>

#include "voice/codecs/audio_codec.h"

namespace orvale::voice {
namespace {

// Noise level byte: 0 is 0 dBov (full-scale sine), 127 is -127 dBov.
uint8_t LevelOf(const int16_t* pcm, size_t samples)
{
    double energy = 0.0;
    for (size_t i = 0; i < samples; ++i) {
        energy += static_cast<double>(pcm[i]) * pcm[i];
    }
    const double rms = samples > 0 ? std::sqrt(energy / static_cast<double>(samples)) : 0.0;
    if (rms < 1.0) {
        return 127;
    }
    const double dbov = 20.0 * std::log10(rms / (32767.0 / std::sqrt(2.0)));
    const double level = std::round(-dbov);
    return static_cast<uint8_t>(level < 0 ? 0 : (level > 127 ? 127 : level));
}

class ComfortNoiseEncoder final : public AudioEncoder {
public:
    explicit ComfortNoiseEncoder(int rate) : rate_(rate) {}
    int PcmRate() const override { return rate_; }
    int Encode(const int16_t* pcm, size_t samples, uint8_t* out, size_t capacity) override
    {
        if (capacity < 1) {
            return -1;
        }
        out[0] = LevelOf(pcm, samples);
        return 1;
    }

private:
    int rate_;
};

class ComfortNoiseDecoder final : public AudioDecoder {
public:
    explicit ComfortNoiseDecoder(int rate) : rate_(rate) {}
    int PcmRate() const override { return rate_; }
    // A SID frame stands for noise until the next packet; it is played as 20 ms.
    int PacketSamples(const uint8_t*, size_t length) const override
    {
        return length >= 1 ? rate_ / 50 : -1;
    }
    int Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        const int samples = PacketSamples(payload, length);
        if (samples < 0 || static_cast<size_t>(samples) > capacity) {
            return -1;
        }
        level_ = payload[0] & 0x7f;
        Generate(out, static_cast<size_t>(samples));
        return samples;
    }
    bool Conceal(int16_t* out, size_t samples) override
    {
        Generate(out, samples);
        return true;
    }

private:
    void Generate(int16_t* out, size_t samples)
    {
        // Uniform noise has rms = amplitude / sqrt(3).
        const double rms = 32767.0 / std::sqrt(2.0) * std::pow(10.0, -level_ / 20.0);
        const double amplitude = std::sqrt(3.0) * rms;
        for (size_t i = 0; i < samples; ++i) {
            seed_ = seed_ * 1664525u + 1013904223u;
            const double unit = static_cast<double>(seed_ >> 8) / 8388608.0 - 1.0;
            out[i] = static_cast<int16_t>(std::lround(unit * amplitude));
        }
    }

    int rate_;
    int level_ = 127;
    uint32_t seed_ = 12345;
};

}  // namespace

std::unique_ptr<AudioEncoder> CreateComfortNoiseEncoder(int rate)
{
    return std::make_unique<ComfortNoiseEncoder>(rate);
}

std::unique_ptr<AudioDecoder> CreateComfortNoiseDecoder(int rate)
{
    return std::make_unique<ComfortNoiseDecoder>(rate);
}

}  // namespace orvale::voice

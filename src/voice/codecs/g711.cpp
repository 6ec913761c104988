// SPDX-License-Identifier: GPL-3.0-or-later
// G.711 µ-law and A-law written out (segment search, 4-bit mantissa), and their codec objects.
#include "voice/codecs/g711.h"

#include "voice/codecs/audio_codec.h"

namespace orvale::voice {
namespace {

// The bias is added to every magnitude before the exponent search, and the clip keeps the biased
// value within 15 bits: 32635 + 0x84 = 32767.
constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 32635;

// Counts how many times the limit must double (0x1f, 0x3f, 0x7f and so on) before it reaches
// `magnitude`, stopping at 8. For example, 100 with a first limit of 0x1f exceeds 31 and 63 but
// not 127, so it returns 2.
int Segment(int magnitude, int firstLimit)
{
    int segment = 0;
    for (int limit = firstLimit; segment < 8 && magnitude > limit; limit = (limit << 1) | 1) {
        ++segment;
    }
    return segment;
}

}  // namespace

// The exponent is the position of the highest set bit from bit 14 down to bit 7, giving 7 down to
// 0, and the mantissa is the four bits below it. The whole byte is then inverted. Silence traces
// as 0 + 0x84 = 132, which gives exponent 0 and mantissa (132 >> 3) & 0xf = 0, so the output is ~0
// = 0xFF.
uint8_t LinearToUlaw(int16_t sample)
{
    int value = sample;
    const int sign = value < 0 ? 0x80 : 0;
    if (value < 0) {
        value = -value;
    }
    if (value > kUlawClip) {
        value = kUlawClip;
    }
    value += kUlawBias;
    int exponent = 7;
    for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) {
        --exponent;
    }
    const int mantissa = (value >> (exponent + 3)) & 0x0f;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// Undoes the inversion, rebuilds the biased magnitude at the segment's scale, then removes the
// bias. For example, 0xFF gives value 0, so (0 + 132) << 0 - 132 = 0. A clear sign bit after
// inversion means the sample is positive.
int16_t UlawToLinear(uint8_t code)
{
    const int value = ~code & 0xff;
    const int exponent = (value >> 4) & 0x07;
    const int mantissa = value & 0x0f;
    int magnitude = ((mantissa << 3) + kUlawBias) << exponent;
    magnitude -= kUlawBias;
    return static_cast<int16_t>((value & 0x80) ? -magnitude : magnitude);
}

// Negative input becomes -value - 1, so -1 maps to magnitude 0. The mask sets the sign bit for
// positive samples and flips the even bits. For example, 800 >> 3 = 100, which is segment 2. The
// mantissa is (100 >> 2) & 0xf = 9, so the code is 0x29, and 0x29 ^ 0xd5 = 0xFC.
uint8_t LinearToAlaw(int16_t sample)
{
    int value = sample >> 3;  // A-law works on 13 bits
    int mask = 0xd5;          // sign bit set, even bits inverted
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    const int segment = Segment(value, 0x1f);
    int code;
    if (segment >= 8) {
        code = 0x7f;
    } else {
        code = segment << 4;
        code |= segment < 2 ? (value >> 1) & 0x0f : (value >> segment) & 0x0f;
    }
    return static_cast<uint8_t>(code ^ mask);
}

// Undoing the 0x55 gives segment and mantissa. The decoder adds a half step (8), and from segment
// 1 up also the leading one (0x100), then scales by segment - 1. Tracing 0xFC: it becomes 0xA9,
// which is segment 2 and mantissa 9. Then 0x90 + 0x108 = 408, shifted once gives 816 for the
// original 800. A set sign bit means positive.
int16_t AlawToLinear(uint8_t code)
{
    const int value = code ^ 0x55;
    const int segment = (value & 0x70) >> 4;
    int magnitude = (value & 0x0f) << 4;
    if (segment == 0) {
        magnitude += 8;
    } else {
        magnitude += 0x108;
        if (segment > 1) {
            magnitude <<= segment - 1;
        }
    }
    return static_cast<int16_t>((value & 0x80) ? magnitude : -magnitude);
}

namespace {

// One output byte per input sample at 8 kHz, so `capacity` is compared directly with `samples`.
class G711Encoder final : public AudioEncoder {
public:
    explicit G711Encoder(bool aLaw) : aLaw_(aLaw) {}
    int PcmRate() const override { return 8000; }
    int Encode(const int16_t* pcm, size_t samples, uint8_t* out, size_t capacity) override
    {
        if (samples > capacity) {
            return -1;
        }
        for (size_t i = 0; i < samples; ++i) {
            out[i] = aLaw_ ? LinearToAlaw(pcm[i]) : LinearToUlaw(pcm[i]);
        }
        return static_cast<int>(samples);
    }

private:
    bool aLaw_;
};

// Each payload byte holds one sample, so a packet's sample count equals its length.
class G711Decoder final : public AudioDecoder {
public:
    explicit G711Decoder(bool aLaw) : aLaw_(aLaw) {}
    int PcmRate() const override { return 8000; }
    int PacketSamples(const uint8_t*, size_t length) const override
    {
        return static_cast<int>(length);
    }
    int Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        if (length > capacity) {
            return -1;
        }
        for (size_t i = 0; i < length; ++i) {
            out[i] = aLaw_ ? AlawToLinear(payload[i]) : UlawToLinear(payload[i]);
        }
        return static_cast<int>(length);
    }

private:
    bool aLaw_;
};

}  // namespace

std::unique_ptr<AudioEncoder> CreateG711Encoder(bool aLaw)
{
    return std::make_unique<G711Encoder>(aLaw);
}

std::unique_ptr<AudioDecoder> CreateG711Decoder(bool aLaw)
{
    return std::make_unique<G711Decoder>(aLaw);
}

}  // namespace orvale::voice

// SPDX-License-Identifier: GPL-3.0-or-later
// L16 (RFC 3551): uncompressed 16-bit samples in network byte order.
#include "voice/codecs/audio_codec.h"

namespace orvale::voice {
namespace {

// The rate is only reported back; the byte layout is the same at any rate. Each sample is written
// high byte first, so -2 (0xFFFE) becomes the bytes FF FE.
class L16Encoder final : public AudioEncoder {
public:
    explicit L16Encoder(int rate) : rate_(rate) {}
    int PcmRate() const override { return rate_; }
    int Encode(const int16_t* pcm, size_t samples, uint8_t* out, size_t capacity) override
    {
        if (samples * 2 > capacity) {
            return -1;
        }
        for (size_t i = 0; i < samples; ++i) {
            const auto value = static_cast<uint16_t>(pcm[i]);
            out[2 * i] = static_cast<uint8_t>(value >> 8);
            out[2 * i + 1] = static_cast<uint8_t>(value & 0xff);
        }
        return static_cast<int>(samples * 2);
    }

private:
    int rate_;
};

class L16Decoder final : public AudioDecoder {
public:
    explicit L16Decoder(int rate) : rate_(rate) {}
    int PcmRate() const override { return rate_; }
    // Two bytes per sample, so an odd length has no valid sample count and gives -1.
    int PacketSamples(const uint8_t*, size_t length) const override
    {
        return length % 2 == 0 ? static_cast<int>(length / 2) : -1;
    }
    // Rebuilds each sample from its high and low bytes: FF FE gives 0xFFFE, which casts to -2.
    // Capacity is counted in samples, so it is compared with length / 2.
    int Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        if (length % 2 != 0 || length / 2 > capacity) {
            return -1;
        }
        for (size_t i = 0; i < length / 2; ++i) {
            out[i] = static_cast<int16_t>((payload[2 * i] << 8) | payload[2 * i + 1]);
        }
        return static_cast<int>(length / 2);
    }

private:
    int rate_;
};

}  // namespace

std::unique_ptr<AudioEncoder> CreateL16Encoder(int rate)
{
    return std::make_unique<L16Encoder>(rate);
}

std::unique_ptr<AudioDecoder> CreateL16Decoder(int rate)
{
    return std::make_unique<L16Decoder>(rate);
}

}  // namespace orvale::voice

// SPDX-License-Identifier: GPL-3.0-or-later
// G.722 at 64 kbit/s through spandsp: 16 kHz PCM, two samples per byte.
// spandsp's headers need these two first, in this order.
#include <stdint.h>
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/g722.h>
// clang-format on

#include "voice/codecs/audio_codec.h"

namespace orvale::voice {
namespace {

// The spandsp state is created for 64000 bit/s with no options. If creation fails, `state_` is
// null and `Encode` returns -1. Copying is deleted so that one object frees the state.
class G722Encoder final : public AudioEncoder {
public:
    G722Encoder() : state_(g722_encode_init(nullptr, 64000, 0)) {}
    ~G722Encoder() override { g722_encode_free(state_); }
    G722Encoder(const G722Encoder&) = delete;
    G722Encoder& operator=(const G722Encoder&) = delete;

    int PcmRate() const override { return 16000; }
    // Two 16 kHz samples pack into one byte, so the output needs samples / 2 bytes. For example,
    // 20 ms is 320 samples, which needs 160 bytes. The byte count spandsp returns is passed back
    // unchanged.
    int Encode(const int16_t* pcm, size_t samples, uint8_t* out, size_t capacity) override
    {
        if (state_ == nullptr || samples / 2 > capacity) {
            return -1;
        }
        return g722_encode(state_, out, pcm, static_cast<int>(samples));
    }

private:
    g722_encode_state_t* state_;
};

class G722Decoder final : public AudioDecoder {
public:
    G722Decoder() : state_(g722_decode_init(nullptr, 64000, 0)) {}
    ~G722Decoder() override { g722_decode_free(state_); }
    G722Decoder(const G722Decoder&) = delete;
    G722Decoder& operator=(const G722Decoder&) = delete;

    int PcmRate() const override { return 16000; }
    // The inverse of the encoder's packing: 160 bytes give 320 samples, which is 20 ms at 16 kHz.
    int PacketSamples(const uint8_t*, size_t length) const override
    {
        return static_cast<int>(length * 2);
    }
    int Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        if (state_ == nullptr || length * 2 > capacity) {
            return -1;
        }
        return g722_decode(state_, out, payload, static_cast<int>(length));
    }

private:
    g722_decode_state_t* state_;
};

}  // namespace

std::unique_ptr<AudioEncoder> CreateG722Encoder()
{
    return std::make_unique<G722Encoder>();
}

std::unique_ptr<AudioDecoder> CreateG722Decoder()
{
    return std::make_unique<G722Decoder>();
}

}  // namespace orvale::voice

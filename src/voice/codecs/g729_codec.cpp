// SPDX-License-Identifier: GPL-3.0-or-later
// G.729 through bcg729: 10 ms frames of 80 samples in 10 bytes; 2-byte frames are SID (Annex B).
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "voice/codecs/audio_codec.h"

namespace orvale::voice {
namespace {

// One 10 ms frame is 80 samples at 8 kHz and codes to 10 bytes. A 2-byte frame is an Annex B SID.
constexpr size_t kFrameSamples = 80;
constexpr size_t kFrameBytes = 10;
constexpr size_t kSidBytes = 2;

class G729Encoder final : public AudioEncoder {
public:
    G729Encoder() : state_(initBcg729EncoderChannel(0)) {}
    ~G729Encoder() override
    {
        if (state_ != nullptr) {
            closeBcg729EncoderChannel(state_);
        }
    }
    G729Encoder(const G729Encoder&) = delete;
    G729Encoder& operator=(const G729Encoder&) = delete;

    int PcmRate() const override { return 8000; }
    // Only whole frames are encoded, so samples past the last multiple of 80 are dropped. Capacity
    // is checked for 10 bytes per frame, and each frame adds the length bcg729 reports. For
    // example, 160 samples give 2 frames and at most 20 bytes.
    int Encode(const int16_t* pcm, size_t samples, uint8_t* out, size_t capacity) override
    {
        const size_t frames = samples / kFrameSamples;
        if (state_ == nullptr || frames * kFrameBytes > capacity) {
            return -1;
        }
        size_t written = 0;
        for (size_t f = 0; f < frames; ++f) {
            uint8_t length = 0;
            bcg729Encoder(state_, pcm + f * kFrameSamples, out + written, &length);
            written += length;
        }
        return static_cast<int>(written);
    }

private:
    bcg729EncoderChannelContextStruct* state_;
};

class G729Decoder final : public AudioDecoder {
public:
    G729Decoder() : state_(initBcg729DecoderChannel()) {}
    ~G729Decoder() override
    {
        if (state_ != nullptr) {
            closeBcg729DecoderChannel(state_);
        }
    }
    G729Decoder(const G729Decoder&) = delete;
    G729Decoder& operator=(const G729Decoder&) = delete;

    int PcmRate() const override { return 8000; }
    // A payload is any number of 10-byte frames plus at most one trailing 2-byte SID, and each
    // frame, SID included, yields 80 samples. For example, 22 bytes give 3 frames and 240 samples,
    // 2 bytes give 80, and 15 bytes leave a remainder of 5 and give -1.
    int PacketSamples(const uint8_t*, size_t length) const override
    {
        const size_t frames = length / kFrameBytes + (length % kFrameBytes == kSidBytes ? 1 : 0);
        const size_t rest = length % kFrameBytes;
        return (rest == 0 || rest == kSidBytes) ? static_cast<int>(frames * kFrameSamples) : -1;
    }
    // Walks the payload frame by frame. Whatever is left when it is shorter than 10 bytes is
    // decoded as the SID, with the SID flag set, and every frame advances the output by 80
    // samples. The checks in `PacketSamples` guarantee that the tail is exactly 2 bytes.
    int Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        const int samples = PacketSamples(payload, length);
        if (state_ == nullptr || samples < 0 || static_cast<size_t>(samples) > capacity) {
            return -1;
        }
        size_t offset = 0;
        int16_t* pcm = out;
        while (offset < length) {
            const size_t frame = length - offset >= kFrameBytes ? kFrameBytes : kSidBytes;
            bcg729Decoder(state_, payload + offset, static_cast<uint8_t>(frame), 0,
                          frame == kSidBytes ? 1 : 0, 0, pcm);
            offset += frame;
            pcm += kFrameSamples;
        }
        return samples;
    }
    // Runs one erased-frame decode (no bitstream, erasure flag set) for each 80 samples, so the
    // request must be a whole number of 10 ms frames. For example, 80 is accepted and 100 is
    // refused.
    bool Conceal(int16_t* out, size_t samples) override
    {
        if (state_ == nullptr || samples % kFrameSamples != 0) {
            return false;
        }
        for (size_t f = 0; f < samples / kFrameSamples; ++f) {
            bcg729Decoder(state_, nullptr, 0, 1, 0, 0, out + f * kFrameSamples);
        }
        return true;
    }

private:
    bcg729DecoderChannelContextStruct* state_;
};

}  // namespace

std::unique_ptr<AudioEncoder> CreateG729Encoder()
{
    return std::make_unique<G729Encoder>();
}

std::unique_ptr<AudioDecoder> CreateG729Decoder()
{
    return std::make_unique<G729Decoder>();
}

}  // namespace orvale::voice

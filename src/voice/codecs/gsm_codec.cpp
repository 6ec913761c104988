// SPDX-License-Identifier: GPL-3.0-or-later
// GSM 06.10 full rate through libgsm: 160 samples at 8 kHz in 33 bytes per frame.
#include <gsm.h>

#include "voice/codecs/audio_codec.h"

namespace orvale::voice {
namespace {

// One GSM full-rate frame is 160 samples (20 ms at 8 kHz) and codes to 33 bytes.
constexpr size_t kFrameSamples = 160;
constexpr size_t kFrameBytes = 33;

// Owns one libgsm handle and destroys it once. Copying is deleted so no second object frees the
// same handle. The encoder and the decoder each hold their own instance, so a failed `gsm_create`
// shows up as a null `get()` and their calls return -1.
class GsmState {
public:
    GsmState() : gsm_(gsm_create()) {}
    ~GsmState()
    {
        if (gsm_ != nullptr) {
            gsm_destroy(gsm_);
        }
    }
    GsmState(const GsmState&) = delete;
    GsmState& operator=(const GsmState&) = delete;
    gsm get() const { return gsm_; }

private:
    gsm gsm_;
};

class GsmEncoder final : public AudioEncoder {
public:
    int PcmRate() const override { return 8000; }
    // Only whole 160-sample frames are encoded, so a shorter tail is dropped. Each frame is copied
    // into a `gsm_signal` array before being passed to libgsm. For example, 320 samples give 2
    // frames, which is 66 bytes.
    int Encode(const int16_t* pcm, size_t samples, uint8_t* out, size_t capacity) override
    {
        const size_t frames = samples / kFrameSamples;
        if (state_.get() == nullptr || frames * kFrameBytes > capacity) {
            return -1;
        }
        for (size_t f = 0; f < frames; ++f) {
            gsm_signal frame[kFrameSamples];
            for (size_t i = 0; i < kFrameSamples; ++i) {
                frame[i] = pcm[f * kFrameSamples + i];
            }
            gsm_encode(state_.get(), frame, out + f * kFrameBytes);
        }
        return static_cast<int>(frames * kFrameBytes);
    }

private:
    GsmState state_;
};

class GsmDecoder final : public AudioDecoder {
public:
    int PcmRate() const override { return 8000; }
    // Accepts only whole 33-byte frames: 66 bytes give 320 samples and 34 bytes give -1.
    int PacketSamples(const uint8_t*, size_t length) const override
    {
        return length % kFrameBytes == 0 ? static_cast<int>(length / kFrameBytes * kFrameSamples)
                                         : -1;
    }
    // Decodes frame by frame through local buffers. If libgsm rejects any frame, the whole call
    // returns -1, even though the earlier frames have already been written to `out`.
    int Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        const size_t frames = length / kFrameBytes;
        if (state_.get() == nullptr || length % kFrameBytes != 0 ||
            frames * kFrameSamples > capacity) {
            return -1;
        }
        for (size_t f = 0; f < frames; ++f) {
            gsm_byte frame[kFrameBytes];
            for (size_t i = 0; i < kFrameBytes; ++i) {
                frame[i] = payload[f * kFrameBytes + i];
            }
            gsm_signal pcm[kFrameSamples];
            if (gsm_decode(state_.get(), frame, pcm) < 0) {
                return -1;
            }
            for (size_t i = 0; i < kFrameSamples; ++i) {
                out[f * kFrameSamples + i] = pcm[i];
            }
        }
        return static_cast<int>(frames * kFrameSamples);
    }

private:
    GsmState state_;
};

}  // namespace

std::unique_ptr<AudioEncoder> CreateGsmEncoder()
{
    return std::make_unique<GsmEncoder>();
}

std::unique_ptr<AudioDecoder> CreateGsmDecoder()
{
    return std::make_unique<GsmDecoder>();
}

}  // namespace orvale::voice

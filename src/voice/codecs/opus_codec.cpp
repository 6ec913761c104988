// SPDX-License-Identifier: GPL-3.0-or-later
// Opus (RFC 6716, RTP per RFC 7587) in VoIP mode, mono, with its own loss concealment.
#include <opus/opus.h>

#include "voice/codecs/audio_codec.h"

namespace orvale::voice {
namespace {

// Creates a mono encoder in VoIP mode at `pcmRate`. Bit rate, complexity 5 and the voice hint are
// set only if creation succeeded. Creation failure leaves `encoder_` null, which `ok()` reports so
// the factory can discard the object.
class OpusEncoderImpl final : public AudioEncoder {
public:
    OpusEncoderImpl(int pcmRate, int bitRate) : rate_(pcmRate)
    {
        int error = 0;
        encoder_ = opus_encoder_create(pcmRate, 1, OPUS_APPLICATION_VOIP, &error);
        if (encoder_ != nullptr) {
            opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitRate));
            opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(5));
            opus_encoder_ctl(encoder_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        }
    }
    ~OpusEncoderImpl() override
    {
        if (encoder_ != nullptr) {
            opus_encoder_destroy(encoder_);
        }
    }
    OpusEncoderImpl(const OpusEncoderImpl&) = delete;
    OpusEncoderImpl& operator=(const OpusEncoderImpl&) = delete;

    bool ok() const { return encoder_ != nullptr; }
    int PcmRate() const override { return rate_; }
    // `samples` must be a frame size libopus accepts at `rate_`; for example, 320 samples is 20 ms
    // at 16 kHz. `capacity` caps the packet size in bytes, and any libopus error code is reported
    // as -1.
    int Encode(const int16_t* pcm, size_t samples, uint8_t* out, size_t capacity) override
    {
        const int bytes = opus_encode(encoder_, pcm, static_cast<int>(samples), out,
                                      static_cast<opus_int32>(capacity));
        return bytes < 0 ? -1 : bytes;
    }

private:
    int rate_;
    OpusEncoder* encoder_ = nullptr;
};

class OpusDecoderImpl final : public AudioDecoder {
public:
    explicit OpusDecoderImpl(int pcmRate) : rate_(pcmRate)
    {
        int error = 0;
        decoder_ = opus_decoder_create(pcmRate, 1, &error);
    }
    ~OpusDecoderImpl() override
    {
        if (decoder_ != nullptr) {
            opus_decoder_destroy(decoder_);
        }
    }
    OpusDecoderImpl(const OpusDecoderImpl&) = delete;
    OpusDecoderImpl& operator=(const OpusDecoderImpl&) = delete;

    bool ok() const { return decoder_ != nullptr; }
    int PcmRate() const override { return rate_; }
    // Reads the duration from the packet header without decoding, counted at this decoder's rate.
    // A 20 ms packet therefore gives 320 at 16 kHz, even though its RTP clock is 48 kHz.
    int PacketSamples(const uint8_t* payload, size_t length) const override
    {
        const int samples =
            opus_packet_get_nb_samples(payload, static_cast<opus_int32>(length), rate_);
        return samples < 0 ? -1 : samples;
    }
    // Decodes without in-band FEC. `capacity` is the largest number of samples libopus may write,
    // and its error codes become -1.
    int Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        const int samples = opus_decode(decoder_, payload, static_cast<opus_int32>(length), out,
                                        static_cast<int>(capacity), 0);
        return samples < 0 ? -1 : samples;
    }
    // A null payload makes libopus produce concealment audio. The call counts as successful only
    // when exactly `samples` samples come back; for example, 10 ms at 16 kHz is 160.
    bool Conceal(int16_t* out, size_t samples) override
    {
        // Opus conceals in multiples of 2.5 ms; the engine asks for 10 ms at a time.
        return opus_decode(decoder_, nullptr, 0, out, static_cast<int>(samples), 0) ==
               static_cast<int>(samples);
    }

private:
    int rate_;
    OpusDecoder* decoder_ = nullptr;
};

}  // namespace

// Returns nullptr when libopus refuses the rate, so `CreateEncoder` reports a failed opus encoder
// the same way as an unknown codec.
std::unique_ptr<AudioEncoder> CreateOpusEncoder(int pcmRate, int bitRate)
{
    auto encoder = std::make_unique<OpusEncoderImpl>(pcmRate, bitRate);
    return encoder->ok() ? std::move(encoder) : nullptr;
}

// Like the encoder factory, returns nullptr when libopus could not create the decoder.
std::unique_ptr<AudioDecoder> CreateOpusDecoder(int pcmRate)
{
    auto decoder = std::make_unique<OpusDecoderImpl>(pcmRate);
    return decoder->ok() ? std::move(decoder) : nullptr;
}

}  // namespace orvale::voice

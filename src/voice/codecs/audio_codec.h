// SPDX-License-Identifier: GPL-3.0-or-later
// Encoder and decoder interfaces behind every codec of the list, and the list itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "voice/voice_types.h"

namespace orvale::voice {

// Turns PCM at PcmRate() into payloads. One call encodes one packet's worth of samples.
class AudioEncoder {
public:
    virtual ~AudioEncoder() = default;
    // Rate of the PCM the encoder takes.
    virtual int PcmRate() const = 0;
    // Encodes `samples` samples (a whole number of the codec's frames). Returns the payload
    // length, or -1.
    virtual int Encode(const int16_t* pcm, size_t samples, uint8_t* out, size_t capacity) = 0;
};

// Turns payloads back into PCM at PcmRate().
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    virtual int PcmRate() const = 0;
    // Samples (at PcmRate()) the payload decodes to; -1 when it is malformed.
    virtual int PacketSamples(const uint8_t* payload, size_t length) const = 0;
    // Decodes one payload; returns the samples written or -1.
    virtual int Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) = 0;
    // Codec's own loss concealment for `samples` missing samples; false when the codec has none
    // and the caller conceals.
    virtual bool Conceal(int16_t* out, size_t samples)
    {
        (void)out;
        (void)samples;
        return false;
    }
};

// What a codec of the list is, beyond its descriptor.
enum class CodecKind { kAudio, kComfortNoise, kTelephoneEvent, kRedundancy };

// The codec list, in index order.
const std::vector<CodecInst>& CodecList();

// Index of the first list entry with this payload type, or -1.
int FindCodecByPayload(int payloadType);

// Index of the list entry with the descriptor's name (without case) and sampling frequency, or
// -1. The payload number of the descriptor plays no part: a call may carry any codec under any
// number.
int FindCodec(const CodecInst& codec);

CodecKind KindOf(const CodecInst& codec);

// RTP clock of a codec: its sampling frequency, except G.722 whose RTP clock is 8000 (RFC 3551).
int RtpClockRate(const CodecInst& codec);

// Duration of one packet of the descriptor, in milliseconds.
int PacketMs(const CodecInst& codec);

// nullptr when the entry cannot encode (telephone-event, red) or the library refused.
std::unique_ptr<AudioEncoder> CreateEncoder(const CodecInst& codec);
std::unique_ptr<AudioDecoder> CreateDecoder(const CodecInst& codec);

// One factory per codec family (codecs/*.cpp).
std::unique_ptr<AudioEncoder> CreateG711Encoder(bool aLaw);
std::unique_ptr<AudioDecoder> CreateG711Decoder(bool aLaw);
std::unique_ptr<AudioEncoder> CreateOpusEncoder(int pcmRate, int bitRate);
std::unique_ptr<AudioDecoder> CreateOpusDecoder(int pcmRate);
std::unique_ptr<AudioEncoder> CreateG722Encoder();
std::unique_ptr<AudioDecoder> CreateG722Decoder();
std::unique_ptr<AudioEncoder> CreateGsmEncoder();
std::unique_ptr<AudioDecoder> CreateGsmDecoder();
std::unique_ptr<AudioEncoder> CreateG729Encoder();
std::unique_ptr<AudioDecoder> CreateG729Decoder();
std::unique_ptr<AudioEncoder> CreateL16Encoder(int rate);
std::unique_ptr<AudioDecoder> CreateL16Decoder(int rate);
std::unique_ptr<AudioEncoder> CreateComfortNoiseEncoder(int rate);
std::unique_ptr<AudioDecoder> CreateComfortNoiseDecoder(int rate);

}  // namespace orvale::voice

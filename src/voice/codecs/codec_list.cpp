// SPDX-License-Identifier: GPL-3.0-or-later
// The voice engine's codec list and the factory that maps an entry to its encoder and decoder.
#include <strings.h>

#include <cstring>

#include "voice/codecs/audio_codec.h"

namespace orvale::voice {
namespace {

// Opus runs at the engine's 16 kHz internally; its RTP clock stays 48 kHz (RFC 7587).
constexpr int kOpusPcmRate = 16000;

// Value-initialising `codec` zeroes `plname`, and copying at most `sizeof - 1` bytes keeps its
// last byte zero, so a name as long as the buffer is cut short but still terminated.
CodecInst Entry(int pltype, const char* name, int freq, int pacsize, int channels, int rate)
{
    CodecInst codec{};
    codec.pltype = pltype;
    std::strncpy(codec.plname, name, sizeof(codec.plname) - 1);
    codec.plfreq = freq;
    codec.pacsize = pacsize;
    codec.channels = channels;
    codec.rate = rate;
    return codec;
}

// Compares names with `strcasecmp`, ignoring case, so "PCMU", "pcmu" and "Pcmu" all match; both
// names must be zero-terminated.
bool Named(const CodecInst& codec, const char* name)
{
    return strcasecmp(codec.plname, name) == 0;
}

}  // namespace

// The list is built once, on the first call, and every index returned below points into this fixed
// order. The payload types are all distinct. The names are not: L16, CN and telephone-event each
// appear at two rates.
const std::vector<CodecInst>& CodecList()
{
    static const std::vector<CodecInst> list = {
        Entry(111, "opus", 48000, 960, 2, 32000),
        Entry(9, "G722", 16000, 320, 1, 64000),
        Entry(0, "PCMU", 8000, 160, 1, 64000),
        Entry(8, "PCMA", 8000, 160, 1, 64000),
        Entry(3, "GSM", 8000, 160, 1, 13200),
        Entry(18, "G729", 8000, 160, 1, 8000),
        Entry(105, "L16", 8000, 80, 1, 128000),
        Entry(107, "L16", 16000, 160, 1, 256000),
        Entry(13, "CN", 8000, 240, 1, 0),
        Entry(98, "CN", 16000, 480, 1, 0),
        Entry(106, "telephone-event", 8000, 240, 1, 0),
        Entry(127, "red", 8000, 0, 1, 0),
        // Events at the clock of Opus: WebRTC-based peers offer them beside opus/48000.
        Entry(110, "telephone-event", 48000, 1440, 1, 0),
    };
    return list;
}

// Linear search on payload type alone, returning the index or -1. Because the types are distinct,
// at most one entry matches; for example, 9 gives index 1 (G722) and 110 gives index 12.
int FindCodecByPayload(int payloadType)
{
    const auto& list = CodecList();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].pltype == payloadType) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Matches on name, ignoring case, and on `plfreq`, ignoring payload type and the other fields, so
// a peer's own payload number still finds the entry. For example, {"l16", 16000} gives index 7,
// {"telephone-event", 48000} gives 12, and {"opus", 16000} gives -1.
int FindCodec(const CodecInst& codec)
{
    const auto& list = CodecList();
    for (size_t i = 0; i < list.size(); ++i) {
        if (Named(list[i], codec.plname) && list[i].plfreq == codec.plfreq) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Any name other than CN, telephone-event or red, including an unknown one, counts as audio.
CodecKind KindOf(const CodecInst& codec)
{
    if (Named(codec, "CN")) {
        return CodecKind::kComfortNoise;
    }
    if (Named(codec, "telephone-event")) {
        return CodecKind::kTelephoneEvent;
    }
    if (Named(codec, "red")) {
        return CodecKind::kRedundancy;
    }
    return CodecKind::kAudio;
}

// G722 is the only case where the RTP clock differs from `plfreq`: 16 kHz audio is stamped at
// 8000. Opus already carries 48000 in its entry, so it is returned unchanged.
int RtpClockRate(const CodecInst& codec)
{
    return Named(codec, "G722") ? 8000 : codec.plfreq;
}

// Gives the packet's duration in milliseconds. For example, opus is 960 * 1000 / 48000 = 20, G722
// is 320 * 1000 / 16000 = 20, and CN at 8000 is 240 * 1000 / 8000 = 30. Red has `pacsize` 0 and
// gives 0, and a zero `plfreq` also gives 0 instead of dividing.
int PacketMs(const CodecInst& codec)
{
    return codec.plfreq > 0 ? codec.pacsize * 1000 / codec.plfreq : 0;
}

// Dispatches on name only. Opus encodes at `kOpusPcmRate` with the entry's `rate` as its bit rate.
// The second name test selects A-law for PCMA, and L16 and CN take `plfreq` as their PCM rate.
// telephone-event, red and unknown names return nullptr, and so does opus when its factory fails.
std::unique_ptr<AudioEncoder> CreateEncoder(const CodecInst& codec)
{
    if (Named(codec, "opus")) {
        return CreateOpusEncoder(kOpusPcmRate, codec.rate);
    }
    if (Named(codec, "G722")) {
        return CreateG722Encoder();
    }
    if (Named(codec, "PCMU") || Named(codec, "PCMA")) {
        return CreateG711Encoder(Named(codec, "PCMA"));
    }
    if (Named(codec, "GSM")) {
        return CreateGsmEncoder();
    }
    if (Named(codec, "G729")) {
        return CreateG729Encoder();
    }
    if (Named(codec, "L16")) {
        return CreateL16Encoder(codec.plfreq);
    }
    if (Named(codec, "CN")) {
        return CreateComfortNoiseEncoder(codec.plfreq);
    }
    return nullptr;
}

// Mirrors `CreateEncoder` name for name, so an entry gets a decoder exactly when it gets an
// encoder. Opus again decodes at 16 kHz, not at its 48 kHz RTP clock.
std::unique_ptr<AudioDecoder> CreateDecoder(const CodecInst& codec)
{
    if (Named(codec, "opus")) {
        return CreateOpusDecoder(kOpusPcmRate);
    }
    if (Named(codec, "G722")) {
        return CreateG722Decoder();
    }
    if (Named(codec, "PCMU") || Named(codec, "PCMA")) {
        return CreateG711Decoder(Named(codec, "PCMA"));
    }
    if (Named(codec, "GSM")) {
        return CreateGsmDecoder();
    }
    if (Named(codec, "G729")) {
        return CreateG729Decoder();
    }
    if (Named(codec, "L16")) {
        return CreateL16Decoder(codec.plfreq);
    }
    if (Named(codec, "CN")) {
        return CreateComfortNoiseDecoder(codec.plfreq);
    }
    return nullptr;
}

}  // namespace orvale::voice

// SPDX-License-Identifier: GPL-3.0-or-later
// RTP fixed header (RFC 3550 §5.1).
#include "voice/rtp/rtp_packet.h"

namespace orvale::voice {

// The caller's buffer must hold at least kRtpHeaderSize bytes.
size_t WriteRtpHeader(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequence,
                      uint32_t timestamp, uint32_t ssrc)
{
    out[0] = 0x80;
    // The marker is the top bit. The payload type is masked to its 7 bits, so values above 127
    // lose their top bit.
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7f));
    WriteBe16(out + 2, sequence);
    WriteBe32(out + 4, timestamp);
    WriteBe32(out + 8, ssrc);
    return kRtpHeaderSize;
}

std::optional<RtpHeader> ParseRtpHeader(const uint8_t* data, size_t length)
{
    if (length < kRtpHeaderSize || (data[0] >> 6) != 2) {
        return std::nullopt;
    }
    RtpHeader header;
    const bool padding = (data[0] & 0x20) != 0;
    const bool extension = (data[0] & 0x10) != 0;
    header.csrcCount = data[0] & 0x0f;
    header.marker = (data[1] & 0x80) != 0;
    header.payloadType = data[1] & 0x7f;
    header.sequence = ReadBe16(data + 2);
    header.timestamp = ReadBe32(data + 4);
    header.ssrc = ReadBe32(data + 8);
    // Each CSRC is 4 bytes after the fixed header. csrcCount comes from a 4-bit field, so at most
    // 15, which matches the size of csrcs.
    size_t offset = kRtpHeaderSize + 4u * header.csrcCount;
    if (offset > length) {
        return std::nullopt;
    }
    for (int i = 0; i < header.csrcCount; ++i) {
        header.csrcs[i] = ReadBe32(data + kRtpHeaderSize + 4 * i);
    }
    if (extension) {
        if (offset + 4 > length) {
            return std::nullopt;
        }
        // The extension header is a 16-bit profile and a 16-bit length in words, not counting its
        // own 4 bytes. A length of 2 therefore skips 12 bytes.
        offset += 4 + 4u * ReadBe16(data + offset + 2);
        if (offset > length) {
            return std::nullopt;
        }
    }
    size_t end = length;
    if (padding) {
        // The last byte gives the padding size, including itself. Zero, or padding reaching into
        // the header, rejects the packet.
        const size_t pad = data[length - 1];
        if (pad == 0 || offset + pad > length) {
            return std::nullopt;
        }
        end -= pad;
    }
    header.headerLength = offset;
    // The payload is what lies between the header and the padding. It may be empty.
    header.payloadLength = end - offset;
    return header;
}

bool LooksLikeRtcp(const uint8_t* data, size_t length)
{
    // Values 200..204 in the second byte are RTP marker-set payload types 72..76, which lets the
    // two protocols share one port.
    return length >= 8 && (data[0] >> 6) == 2 && data[1] >= 200 && data[1] <= 204;
}

}  // namespace orvale::voice

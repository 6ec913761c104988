// SPDX-License-Identifier: GPL-3.0-or-later
// RTP fixed header (RFC 3550 §5.1): building and parsing, CSRCs, extension and padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvale::voice {

inline constexpr size_t kRtpHeaderSize = 12;
inline constexpr size_t kMaxPacketSize = 1500;

struct RtpHeader {
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint8_t csrcCount = 0;
    uint32_t csrcs[15] = {};
    size_t headerLength = 0;   // up to the payload
    size_t payloadLength = 0;  // without padding
};

// Writes a 12-byte header (version 2, no padding, extension or CSRC) and returns its size.
size_t WriteRtpHeader(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequence,
                      uint32_t timestamp, uint32_t ssrc);

// Parses an RTP packet; nullopt when it is not version 2 or its lengths do not fit.
std::optional<RtpHeader> ParseRtpHeader(const uint8_t* data, size_t length);

// RTCP packet types 200..204 sit where RTP has marker+payload type (RFC 5761 §4).
bool LooksLikeRtcp(const uint8_t* data, size_t length);

inline void WriteBe16(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}
inline void WriteBe32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}
inline uint16_t ReadBe16(const uint8_t* in)
{
    return static_cast<uint16_t>((in[0] << 8) | in[1]);
}
inline uint32_t ReadBe32(const uint8_t* in)
{
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

}  // namespace orvale::voice

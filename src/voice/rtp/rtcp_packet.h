// SPDX-License-Identifier: GPL-3.0-or-later
// RTCP compound packets (RFC 3550 §6.4): SR or RR with one report block, SDES CNAME, BYE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvale::voice {

struct ReportBlock {
    uint32_t ssrc = 0;  // source the block reports on
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;  // 24 bits signed on the wire
    uint32_t extendedMax = 0;
    uint32_t jitter = 0;
    uint32_t lastSr = 0;        // middle 32 bits of the NTP time of the last SR received
    uint32_t delaySinceSr = 0;  // in 1/65536 s
};

struct SenderInfo {
    uint64_t ntp = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
};

struct RtcpContent {
    uint32_t senderSsrc = 0;
    bool hasSenderInfo = false;
    SenderInfo senderInfo;
    std::vector<ReportBlock> blocks;
    bool bye = false;
};

// Builds SR (when `sender` is given) or RR, then SDES with CNAME, then BYE when asked.
std::vector<uint8_t> BuildRtcp(uint32_t ssrc, const SenderInfo* sender,
                               const std::vector<ReportBlock>& blocks, const std::string& cname,
                               bool bye);

// Reads every SR, RR and BYE of a compound packet; false when the first packet is not SR/RR or
// a length does not fit.
bool ParseRtcp(const uint8_t* data, size_t length, RtcpContent& content);

// NTP time (RFC 5905 format, seconds since 1900 in the high word) from the wall clock.
uint64_t NtpNow();
inline uint32_t NtpMiddle(uint64_t ntp)
{
    return static_cast<uint32_t>(ntp >> 16);
}

}  // namespace orvale::voice

// SPDX-License-Identifier: GPL-3.0-or-later
// Reception statistics of one source (RFC 3550 A.1, A.3, A.8): sequence tracking with wrap and
// restart, loss counts, fraction lost per report interval and interarrival jitter.
#pragma once

#include <cstdint>

#include "voice/rtp/rtcp_packet.h"

namespace orvale::voice {

class ReceiveStatistics {
public:
    // One packet: its sequence number, RTP timestamp, arrival time in the same clock units as
    // the timestamp, and its size. Returns false while the source is not yet valid (probation)
    // or for a packet rejected as a big jump.
    bool OnPacket(uint16_t sequence, uint32_t timestamp, double arrival, uint32_t bytes);

    // Report block for the interval since the last one; fraction lost and the interval start
    // are updated (A.3). LSR/DLSR are left for the caller.
    ReportBlock MakeReportBlock(uint32_t ssrc);

    bool started() const { return received_ > 0; }
    uint8_t lastFractionLost() const { return lastFraction_; }
    int32_t cumulativeLost() const;
    uint32_t extendedMax() const { return cycles_ + maxSeq_; }
    uint32_t jitter() const { return static_cast<uint32_t>(jitter_); }
    uint32_t packets() const { return packets_; }
    uint32_t bytes() const { return bytes_; }
    // Fraction lost over the packets seen since the last report, without closing the interval.
    uint8_t CurrentFractionLost() const;

    void Reset() { *this = ReceiveStatistics(); }

private:
    void InitSequence(uint16_t sequence);

    uint16_t maxSeq_ = 0;
    uint32_t cycles_ = 0;
    uint32_t baseSeq_ = 0;
    uint32_t badSeq_ = 1u << 17;
    uint32_t probation_ = 0;
    uint32_t received_ = 0;
    uint32_t expectedPrior_ = 0;
    uint32_t receivedPrior_ = 0;
    uint8_t lastFraction_ = 0;
    bool haveTransit_ = false;
    double transit_ = 0.0;
    double jitter_ = 0.0;
    uint32_t packets_ = 0;
    uint32_t bytes_ = 0;
    bool seeded_ = false;
};

}  // namespace orvale::voice

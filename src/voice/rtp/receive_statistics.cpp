// SPDX-License-Identifier: GPL-3.0-or-later
// Reception statistics after RFC 3550 appendix A.1 (sequence validation), A.3 (loss) and A.8
// (interarrival jitter).
#include "voice/rtp/receive_statistics.h"

#include <cmath>

namespace orvale::voice {
namespace {

constexpr uint32_t kMaxDropout = 3000;
constexpr uint32_t kMaxMisorder = 100;
constexpr uint32_t kMinSequential = 2;
constexpr uint32_t kSeqMod = 1u << 16;

}  // namespace

void ReceiveStatistics::InitSequence(uint16_t sequence)
{
    baseSeq_ = sequence;
    maxSeq_ = sequence;
    badSeq_ = kSeqMod + 1;
    cycles_ = 0;
    received_ = 0;
    receivedPrior_ = 0;
    expectedPrior_ = 0;
}

bool ReceiveStatistics::OnPacket(uint16_t sequence, uint32_t timestamp, double arrival,
                                 uint32_t bytes)
{
    ++packets_;
    bytes_ += bytes;
    if (!seeded_) {
        seeded_ = true;
        InitSequence(sequence);
        maxSeq_ = static_cast<uint16_t>(sequence - 1);
        probation_ = kMinSequential;
    }

    const uint16_t delta = static_cast<uint16_t>(sequence - maxSeq_);
    bool counted = true;
    if (probation_ > 0) {
        // A source is valid after kMinSequential packets in sequence.
        if (sequence == static_cast<uint16_t>(maxSeq_ + 1)) {
            --probation_;
            maxSeq_ = sequence;
            if (probation_ == 0) {
                InitSequence(sequence);
                // The packets of the probation count as received.
                received_ = kMinSequential - 1;
                baseSeq_ = static_cast<uint16_t>(sequence - (kMinSequential - 1));
            } else {
                counted = false;
            }
        } else {
            probation_ = kMinSequential - 1;
            maxSeq_ = sequence;
            counted = false;
        }
    } else if (delta < kMaxDropout) {
        if (sequence < maxSeq_) {
            cycles_ += kSeqMod;
        }
        maxSeq_ = sequence;
    } else if (delta <= kSeqMod - kMaxMisorder) {
        // A very large jump: accept it as a restart only when the next packet follows it.
        if (sequence == badSeq_) {
            InitSequence(sequence);
        } else {
            badSeq_ = (sequence + 1u) & (kSeqMod - 1);
            return false;
        }
    }
    // else a duplicate or reordered packet: counted as received
    if (!counted) {
        return false;
    }
    ++received_;

    // A.8: transit = arrival - timestamp; J += (|D| - J) / 16.
    const double transit = arrival - static_cast<double>(timestamp);
    if (haveTransit_) {
        double d = transit - transit_;
        // Timestamps wrap at 2^32; keep the difference small.
        d = std::remainder(d, 4294967296.0);
        jitter_ += (std::fabs(d) - jitter_) / 16.0;
    }
    transit_ = transit;
    haveTransit_ = true;
    return true;
}

int32_t ReceiveStatistics::cumulativeLost() const
{
    if (received_ == 0) {
        return 0;
    }
    const int64_t expected = static_cast<int64_t>(extendedMax()) - baseSeq_ + 1;
    int64_t lost = expected - received_;
    if (lost > 0x7fffff) {
        lost = 0x7fffff;
    } else if (lost < -0x800000) {
        lost = -0x800000;
    }
    return static_cast<int32_t>(lost);
}

uint8_t ReceiveStatistics::CurrentFractionLost() const
{
    const uint32_t expected = extendedMax() - baseSeq_ + 1;
    const int64_t expectedInterval = static_cast<int64_t>(expected) - expectedPrior_;
    const int64_t receivedInterval = static_cast<int64_t>(received_) - receivedPrior_;
    const int64_t lostInterval = expectedInterval - receivedInterval;
    if (expectedInterval <= 0 || lostInterval <= 0) {
        return 0;
    }
    return static_cast<uint8_t>((lostInterval << 8) / expectedInterval);
}

ReportBlock ReceiveStatistics::MakeReportBlock(uint32_t ssrc)
{
    ReportBlock block;
    block.ssrc = ssrc;
    lastFraction_ = CurrentFractionLost();
    block.fractionLost = lastFraction_;
    block.cumulativeLost = cumulativeLost();
    block.extendedMax = extendedMax();
    block.jitter = jitter();
    expectedPrior_ = extendedMax() - baseSeq_ + 1;
    receivedPrior_ = received_;
    return block;
}

}  // namespace orvale::voice

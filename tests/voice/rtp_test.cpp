// SPDX-License-Identifier: GPL-3.0-or-later
// RTP header parsing, RTCP compound packets, reception statistics (RFC 3550 A.1/A.3/A.8) and the
// jitter buffer's ordering and concealment.
#include <gtest/gtest.h>

#include <vector>

#include "voice/codecs/audio_codec.h"
#include "voice/jitter_buffer.h"
#include "voice/resampler.h"
#include "voice/rtp/receive_statistics.h"
#include "voice/rtp/rtcp_packet.h"
#include "voice/rtp/rtp_packet.h"

namespace orvale::voice {
namespace {

// One row of the header table: a name for failure messages, the datagram, whether parsing must
// succeed, and the two lengths, which are checked only when it does.
struct HeaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
    size_t headerLength;
    size_t payloadLength;
};

// Builds an RTP datagram from its first byte (version, padding, extension and CSRC-count bits),
// the number of bytes that follow the 12-byte fixed header, a payload size and a padding size. The
// remaining fixed bytes carry the marker, payload type 96 and the sequence, timestamp and SSRC
// that every valid case checks.
std::vector<uint8_t> Packet(uint8_t first, size_t extraHeader, size_t payload, uint8_t padding)
{
    std::vector<uint8_t> bytes = {first, 0x80 | 96, 0x12, 0x34, 0,    0,
                                  0x10,  0,         0xaa, 0xbb, 0xcc, 0xdd};
    bytes.resize(12 + extraHeader, 0);
    if (first & 0x10) {  // extension header: profile, length in words
        // The extension header sits after the CSRC list, which takes 4 bytes per CSRC. Its length
        // field counts 32-bit words after its own 4 bytes, so Packet(0x90, 8, 20, 0) writes 1 into
        // byte 15 and the header totals 12 + 4 + 4 = 20.
        const size_t at = 12 + 4u * (first & 0x0f);
        bytes[at + 3] = static_cast<uint8_t>((extraHeader - 4u * (first & 0x0f) - 4) / 4);
    }
    bytes.resize(bytes.size() + payload, 0x55);
    // The last padding byte carries the padding count, so Packet(0xa0, 0, 20, 4) gives 12 + 20 + 4
    // = 36 bytes with a payload of 20.
    if (padding > 0) {
        bytes.resize(bytes.size() + padding, 0);
        bytes.back() = padding;
    }
    return bytes;
}

// Overwrites the last byte, which is where a parser reads the padding count when the padding bit
// is set. On a packet built without padding, that byte was a payload byte.
std::vector<uint8_t> PaddingCount(std::vector<uint8_t> bytes, uint8_t count)
{
    bytes.back() = count;
    return bytes;
}

TEST(RtpHeaderTest, ParsesTheFixedHeaderAndItsOptions)
{
    // In these cases, 0x8f claims 15 CSRCs (60 bytes) but only 20 bytes follow the fixed header. A
    // padding count of 100 exceeds the 32-byte packet, and a count of 0 must be refused too.
    const HeaderCase cases[] = {
        {"plain", Packet(0x80, 0, 160, 0), true, 12, 160},
        {"two csrcs", Packet(0x82, 8, 20, 0), true, 20, 20},
        {"extension", Packet(0x90, 8, 20, 0), true, 20, 20},
        {"padding", Packet(0xa0, 0, 20, 4), true, 12, 20},
        {"version 1", Packet(0x40, 0, 20, 0), false, 0, 0},
        {"csrcs beyond the end", Packet(0x8f, 0, 20, 0), false, 0, 0},
        {"padding longer than packet", PaddingCount(Packet(0xa0, 0, 20, 0), 100), false, 0, 0},
        {"zero padding count", PaddingCount(Packet(0xa0, 0, 20, 0), 0), false, 0, 0},
        {"short", std::vector<uint8_t>(11, 0x80), false, 0, 0},
    };
    for (const auto& c : cases) {
        auto header = ParseRtpHeader(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(header.has_value(), c.valid) << c.name;
        if (header) {
            EXPECT_EQ(header->headerLength, c.headerLength) << c.name;
            EXPECT_EQ(header->payloadLength, c.payloadLength) << c.name;
            EXPECT_EQ(header->payloadType, 96);
            EXPECT_TRUE(header->marker);
            EXPECT_EQ(header->sequence, 0x1234);
            EXPECT_EQ(header->timestamp, 0x1000u);
            EXPECT_EQ(header->ssrc, 0xaabbccddu);
        }
    }
}

TEST(RtcpPacketTest, SenderReportRoundTripsWithItsBlockAndBye)
{
    SenderInfo sender{NtpNow(), 123456, 50, 8000};
    ReportBlock block;
    block.ssrc = 0x11;
    block.fractionLost = 26;
    block.cumulativeLost = -3;  // duplicates can make it negative (24-bit signed)
    block.extendedMax = 0x10005;
    block.jitter = 77;
    block.lastSr = 0x12345678;
    block.delaySinceSr = 65536;
    const auto bytes = BuildRtcp(0x22, &sender, {block}, "orvale-test", true);
    // RTCP lengths count 32-bit words, so the compound packet must end on a 4-byte boundary.
    EXPECT_EQ(bytes.size() % 4, 0u);
    RtcpContent content;
    ASSERT_TRUE(ParseRtcp(bytes.data(), bytes.size(), content));
    EXPECT_EQ(content.senderSsrc, 0x22u);
    ASSERT_TRUE(content.hasSenderInfo);
    EXPECT_EQ(content.senderInfo.ntp, sender.ntp);
    EXPECT_EQ(content.senderInfo.packetCount, 50u);
    ASSERT_EQ(content.blocks.size(), 1u);
    EXPECT_EQ(content.blocks[0].fractionLost, 26);
    EXPECT_EQ(content.blocks[0].cumulativeLost, -3);
    EXPECT_EQ(content.blocks[0].extendedMax, 0x10005u);
    EXPECT_EQ(content.blocks[0].lastSr, 0x12345678u);
    EXPECT_TRUE(content.bye);

    const auto receiverOnly = BuildRtcp(0x22, nullptr, {}, "x", false);
    RtcpContent rr;
    ASSERT_TRUE(ParseRtcp(receiverOnly.data(), receiverOnly.size(), rr));
    EXPECT_FALSE(rr.hasSenderInfo);

    // A compound packet must start with SR or RR, and lengths must fit.
    std::vector<uint8_t> sdesFirst(receiverOnly.begin() + 8, receiverOnly.end());
    // Here sdesFirst is what remains after dropping the first 8 bytes, the header and SSRC of the
    // block-less RR, so its first packet is neither SR nor RR.
    EXPECT_FALSE(ParseRtcp(sdesFirst.data(), sdesFirst.size(), rr));
    // Cutting off the last word leaves the final packet's length field pointing past the end of
    // the data.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 4);
    EXPECT_FALSE(ParseRtcp(cut.data(), cut.size(), rr));
}

TEST(ReceiveStatisticsTest, SequenceWrapLossReorderAndDuplicates)
{
    ReceiveStatistics stats;
    // Starting at 65530 makes the sequence wrap to 0 after six packets, so the extended maximum
    // must include a cycle count.
    uint16_t sequence = 65530;
    double arrival = 0.0;
    uint32_t timestamp = 0;
    int sent = 0;
    for (int i = 0; i < 20; ++i, ++sequence, timestamp += 160, arrival += 160.0) {
        ++sent;
        // i == 10 is sequence 65540 - 65536 = 4, which makes one loss out of 20 expected packets.
        if (i == 10) {
            continue;  // lost
        }
        stats.OnPacket(sequence, timestamp, arrival, 160);
    }
    // After the loop, sequence is 14, so the highest sequence received is 13 in the second cycle:
    // 65536 + 13 = 65549.
    EXPECT_EQ(stats.extendedMax(), 65536u + static_cast<uint16_t>(sequence - 1));
    EXPECT_EQ(stats.cumulativeLost(), 1);
    EXPECT_EQ(stats.jitter(), 0u);  // constant transit
    const ReportBlock block = stats.MakeReportBlock(7);
    // Fraction lost expresses losses per expected packet in units of 1/256: 256 * 1 / 20 = 12.8,
    // and integer division gives 12.
    EXPECT_EQ(block.fractionLost, 256 / 20);
    // A late duplicate and a reordered packet count as received, not as a jump.
    stats.OnPacket(static_cast<uint16_t>(sequence - 3), 0, arrival, 160);
    // sequence - 3 is 11, which was already received, so received reaches 20 and the loss
    // (expected minus received) falls to 0.
    EXPECT_EQ(stats.cumulativeLost(), 0);
    // Since the previous report nothing new was expected but one packet arrived, so the interval
    // loss is negative and reads as 0.
    EXPECT_EQ(stats.MakeReportBlock(7).fractionLost, 0);
}

TEST(ReceiveStatisticsTest, JitterFollowsTheSpreadOfArrivals)
{
    ReceiveStatistics stats;
    double arrival = 0.0;
    for (int i = 0; i < 500; ++i) {
        // Every other packet arrives 80 units late: |D| = 80 for every pair.
        const double late = (i % 2) ? 80.0 : 0.0;
        // Timestamps and arrivals both advance by 160 per packet, so transit alternates between 0
        // and 80 and each consecutive pair differs by 80.
        stats.OnPacket(static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160), arrival + late,
                       160);
        arrival += 160.0;
    }
    // The estimator moves 1/16 of the way toward |D| per packet, so after 499 differences it is
    // very close to 80; the margin of 2 covers the rest.
    EXPECT_NEAR(stats.jitter(), 80.0, 2.0);
}

// G.711 µ-law payloads of a constant value, decoded by the real decoder.
class Decoding final : public JitterBuffer::Decoding {
public:
    AudioDecoder* DecoderFor(int payloadType) override
    {
        // Only payload type 0 gets a decoder; every other type returns null.
        return payloadType == 0 ? decoder_.get() : nullptr;
    }
    void ToEngineRate(int, const int16_t* pcm, size_t samples, int rate,
                      std::vector<int16_t>& out) override
    {
        resampler_.Process(pcm, samples, rate, kEngineRate, out);
    }

private:
    // The decoder lives as long as this object, because DecoderFor hands out a raw pointer to it.
    std::unique_ptr<AudioDecoder> decoder_ = CreateDecoder(CodecList()[2]);
    Resampler resampler_;
};

TEST(JitterBufferTest, PlaysInTimestampOrderAndConcealsAGap)
{
    JitterBuffer buffer;
    Decoding decoding;
    int16_t out[kFrameSamples];
    EXPECT_EQ(buffer.Get(out, decoding), PlayoutKind::kSilence);  // nothing yet
    // Packets 0..9 of 20 ms, delivered 1,0,3,2,... and packet 6 missing.
    std::vector<uint8_t> payload(160, 0x80);  // µ-law 0x80: a large positive value
    // Each pair puts the odd index before the even one, giving 1,0,3,2,5,4,7,9,8: nine packets,
    // with 6 never sent.
    for (int pair = 0; pair < 5; ++pair) {
        for (int k : {1, 0}) {
            const int index = 2 * pair + k;
            if (index != 6) {
                // Timestamps step by 320 per packet, so the buffer must order packets by
                // timestamp, not by arrival, to play them in order.
                buffer.Put(payload.data(), payload.size(), static_cast<uint32_t>(index * 320), 320,
                           0);
            }
        }
    }
    int decoded = 0;
    int concealed = 0;
    // 24 ticks are more than the 20 that ten packets of two ticks need, which leaves room for what
    // the buffer holds back before playing.
    for (int tick = 0; tick < 24; ++tick) {
        const PlayoutKind kind = buffer.Get(out, decoding);
        decoded += kind == PlayoutKind::kDecoded;
        concealed += kind == PlayoutKind::kConcealed;
    }
    EXPECT_GE(decoded, 16);   // nine packets of two ticks, less what the buffer held back
    EXPECT_GE(concealed, 2);  // the missing 20 ms
    // The concealment for the one missing packet must not stretch past 60 ms.
    EXPECT_LE(buffer.LongestConcealmentMs(), 60);
}

}  // namespace
}  // namespace orvale::voice

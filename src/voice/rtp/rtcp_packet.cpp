// SPDX-License-Identifier: GPL-3.0-or-later
// RTCP compound packets (RFC 3550 §6.4, §6.5, §6.6).
#include "voice/rtp/rtcp_packet.h"

#include <chrono>

#include "voice/rtp/rtp_packet.h"

namespace orvale::voice {
namespace {

// Packet type values of the RTCP common header. ParseRtcp requires the first of these two at the
// head of a compound packet and skips any type other than these four.
constexpr uint8_t kSr = 200;
constexpr uint8_t kRr = 201;
constexpr uint8_t kSdes = 202;
constexpr uint8_t kBye = 203;

// Every 32-bit field of the builders goes through here, so all words are written big-endian in the
// order they are appended.
void Append32(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t bytes[4];
    WriteBe32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

// Common header: version 2, count, type, length in 32-bit words minus one (patched later).
size_t BeginPacket(std::vector<uint8_t>& out, uint8_t count, uint8_t type)
{
    // The start offset is returned so that EndPacket can patch the length field at start + 2 once
    // the body is known.
    const size_t start = out.size();
    // 0x80 puts version 2 in the top two bits with padding clear. The count is masked to the 5-bit
    // field, so only 0..31 can be expressed.
    out.push_back(static_cast<uint8_t>(0x80 | (count & 0x1f)));
    out.push_back(type);
    // Placeholder length bytes, filled in by EndPacket.
    out.push_back(0);
    out.push_back(0);
    return start;
}

void EndPacket(std::vector<uint8_t>& out, size_t start)
{
    // Pads with zero bytes to a whole 32-bit word. Example: SDES with CNAME "abc" is 4 + 4 + 1 + 1
    // + 3 + 1 = 14 bytes, which is padded to 16.
    while ((out.size() - start) % 4 != 0) {
        out.push_back(0);
    }
    // The length is in words minus one. The 16-byte SDES above gives 3, and an RR with one block
    // (4 + 4 + 24 = 32 bytes) gives 7.
    WriteBe16(out.data() + start + 2, static_cast<uint16_t>((out.size() - start) / 4 - 1));
}

void AppendBlock(std::vector<uint8_t>& out, const ReportBlock& block)
{
    Append32(out, block.ssrc);
    // The signed count is kept as its low 24 bits in two's complement, so -1 becomes 0xffffff and
    // 5 stays 0x000005.
    const uint32_t lost = static_cast<uint32_t>(block.cumulativeLost) & 0x00ffffff;
    // The fraction takes the top byte of the same word as the 24-bit count.
    Append32(out, (static_cast<uint32_t>(block.fractionLost) << 24) | lost);
    Append32(out, block.extendedMax);
    Append32(out, block.jitter);
    Append32(out, block.lastSr);
    Append32(out, block.delaySinceSr);
}

// Reads one 24-byte report block at `in`. ParseRtcp checks beforehand that the block lies inside
// the packet.
ReportBlock ReadBlock(const uint8_t* in)
{
    ReportBlock block;
    block.ssrc = ReadBe32(in);
    // The first byte of the second word, which is the same as the top byte of ReadBe32(in + 4).
    block.fractionLost = in[4];
    uint32_t lost = ReadBe32(in + 4) & 0x00ffffff;
    // Example: 0xffffff has bit 23 set, becomes 0xffffffff and reads back as -1.
    if (lost & 0x00800000) {
        lost |= 0xff000000;  // sign-extend the 24-bit count
    }
    block.cumulativeLost = static_cast<int32_t>(lost);
    block.extendedMax = ReadBe32(in + 8);
    block.jitter = ReadBe32(in + 12);
    block.lastSr = ReadBe32(in + 16);
    block.delaySinceSr = ReadBe32(in + 20);
    return block;
}

}  // namespace

std::vector<uint8_t> BuildRtcp(uint32_t ssrc, const SenderInfo* sender,
                               const std::vector<ReportBlock>& blocks, const std::string& cname,
                               bool bye)
{
    std::vector<uint8_t> out;
    out.reserve(128);
    // The header count is the number of report blocks. The type is SR when sender info is given,
    // else RR.
    size_t start = BeginPacket(out, static_cast<uint8_t>(blocks.size()), sender ? kSr : kRr);
    Append32(out, ssrc);
    if (sender != nullptr) {
        // The 64-bit NTP time goes out as the seconds word, then the fraction word.
        Append32(out, static_cast<uint32_t>(sender->ntp >> 32));
        Append32(out, static_cast<uint32_t>(sender->ntp));
        Append32(out, sender->rtpTimestamp);
        Append32(out, sender->packetCount);
        Append32(out, sender->octetCount);
    }
    for (const auto& block : blocks) {
        AppendBlock(out, block);
    }
    EndPacket(out, start);

    start = BeginPacket(out, 1, kSdes);
    Append32(out, ssrc);
    // The SDES item length is one byte, so a longer CNAME is cut to its first 255 bytes.
    const size_t nameLength = cname.size() > 255 ? 255 : cname.size();
    // Item type 1, then the length byte, then the name bytes without a terminator.
    out.push_back(1);  // CNAME
    out.push_back(static_cast<uint8_t>(nameLength));
    out.insert(out.end(), cname.begin(), cname.begin() + static_cast<long>(nameLength));
    out.push_back(0);  // end of the item list; EndPacket pads to a word
    EndPacket(out, start);

    if (bye) {
        // BYE with a source count of 1 and just the SSRC, with no reason text.
        start = BeginPacket(out, 1, kBye);
        Append32(out, ssrc);
        EndPacket(out, start);
    }
    return out;
}

// Results are added to `content` without clearing it first: blocks are appended, and a later SR/RR
// overwrites senderSsrc and the sender info.
bool ParseRtcp(const uint8_t* data, size_t length, RtcpContent& content)
{
    size_t offset = 0;
    bool first = true;
    // Walks the packets one after another while at least a 4-byte common header remains.
    while (offset + 4 <= length) {
        const uint8_t* packet = data + offset;
        if ((packet[0] >> 6) != 2) {
            return false;
        }
        // Words minus one on the wire. A value of 7 means 32 bytes, and the minimum is 4, so the
        // offset always advances.
        const size_t size = 4u * (ReadBe16(packet + 2) + 1u);
        if (offset + size > length) {
            return false;
        }
        const uint8_t count = packet[0] & 0x1f;
        const uint8_t type = packet[1];
        // A compound packet must open with SR or RR. Anything else rejects the whole datagram.
        if (first && type != kSr && type != kRr) {
            return false;
        }
        first = false;
        if (type == kSr || type == kRr) {
            const size_t infoSize = type == kSr ? 20 : 0;
            // Needs 8 bytes for the header and SSRC, 20 more for sender info in an SR, and 24 per
            // block. An SR with one block therefore needs at least 52 bytes.
            if (size < 8 + infoSize + 24u * count) {
                return false;
            }
            content.senderSsrc = ReadBe32(packet + 4);
            if (type == kSr) {
                content.hasSenderInfo = true;
                content.senderInfo.ntp =
                    (static_cast<uint64_t>(ReadBe32(packet + 8)) << 32) | ReadBe32(packet + 12);
                content.senderInfo.rtpTimestamp = ReadBe32(packet + 16);
                content.senderInfo.packetCount = ReadBe32(packet + 20);
                content.senderInfo.octetCount = ReadBe32(packet + 24);
            }
            for (uint8_t i = 0; i < count; ++i) {
                content.blocks.push_back(ReadBlock(packet + 8 + infoSize + 24u * i));
            }
        } else if (type == kBye) {
            // BYE only sets the flag. SDES and unknown types are stepped over by their length.
            content.bye = true;
        }
        offset += size;
    }
    // Fails when no packet was read at all, or when 1 to 3 bytes are left over after the last
    // packet.
    return !first && offset == length;
}

uint64_t NtpNow()
{
    using namespace std::chrono;
    // Seconds from the NTP epoch (1900) to the Unix epoch (1970).
    constexpr uint64_t kUnixToNtp = 2208988800ull;
    const auto since = system_clock::now().time_since_epoch();
    const auto secs = duration_cast<seconds>(since);
    const auto frac = duration_cast<nanoseconds>(since - secs).count();
    // Scales nanoseconds into a 32-bit binary fraction of a second. The count is below 10^9 <
    // 2^30, so shifting by 32 fits in 64 bits. 500,000,000 ns gives 2^31.
    const uint64_t fraction = (static_cast<uint64_t>(frac) << 32) / 1000000000ull;
    // Seconds since 1900 in the high word, fraction in the low word.
    return ((static_cast<uint64_t>(secs.count()) + kUnixToNtp) << 32) | fraction;
}

}  // namespace orvale::voice

// SPDX-License-Identifier: GPL-3.0-or-later
// Every codec of the list encodes and decodes: G.711 tables, and a tone through each codec.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "voice/audio_test_util.h"
#include "voice/codecs/audio_codec.h"
#include "voice/codecs/g711.h"

namespace orvale::voice {
namespace {

using orvale::testing::Goertzel;
using orvale::testing::Rms;
using orvale::testing::Tone;

// Round-trips all 256 code bytes through decode and then encode for both laws; each must come back
// as itself, apart from the one µ-law exception noted below.
TEST(G711Test, EveryCodeSurvivesDecodeAndEncode)
{
    for (int code = 0; code < 256; ++code) {
        const auto byte = static_cast<uint8_t>(code);
        EXPECT_EQ(LinearToAlaw(AlawToLinear(byte)), byte) << code;
        if (byte != 0x7f) {  // µ-law has two zeros; 0x7f (-0) comes back as 0xff (+0)
            EXPECT_EQ(LinearToUlaw(UlawToLinear(byte)), byte) << code;
        }
    }
}

TEST(G711Test, QuantisationErrorStaysWithinTheSegmentStep)
{
    // Steps by 7 from -32768, so the last value is 32766; about 9400 samples cover every segment
    // of both laws.
    for (int value = -32768; value <= 32767; value += 7) {
        const auto sample = static_cast<int16_t>(value);
        const int magnitude = std::abs(value);
        // Step size doubles per segment: at most 1/16 of the magnitude plus the finest step.
        const int bound = magnitude / 16 + 40;
        // Worked bound: a value of 16000 allows an error of 16000/16 + 40 = 1040, and a value of
        // 100 allows 46.
        EXPECT_LE(std::abs(UlawToLinear(LinearToUlaw(sample)) - value), bound) << value;
        EXPECT_LE(std::abs(AlawToLinear(LinearToAlaw(sample)) - value), bound) << value;
    }
    // Fixed codes pin the encoding of zero and the decoding of two specific bytes, so a changed
    // table is caught even if it still round-trips.
    EXPECT_EQ(LinearToUlaw(0), 0xff);
    EXPECT_EQ(LinearToAlaw(0), 0xd5);
    EXPECT_EQ(UlawToLinear(0x80), 32124);
    EXPECT_EQ(AlawToLinear(0xaa), 32256);
}

// One instance of the round-trip test: the codec chosen by payload number, the tone frequency and
// the expected packet size.
struct RoundTripCase {
    int payload;
    double hz;
    size_t expectedBytes;  // payload bytes of one packet; 0 = variable
};

// Lets gtest print a failing case readably instead of as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* out)
{
    *out << "payload " << c.payload << ", " << c.hz << " Hz, " << c.expectedBytes << " bytes";
}

class CodecRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CodecRoundTripTest, ToneComesBackAtItsFrequency)
{
    const auto& param = GetParam();
    // Looks up the list entry with this payload number; a negative index means the list has none.
    const int index = FindCodecByPayload(param.payload);
    ASSERT_GE(index, 0);
    const CodecInst& codec = CodecList()[static_cast<size_t>(index)];
    auto encoder = CreateEncoder(codec);
    auto decoder = CreateDecoder(codec);
    ASSERT_TRUE(encoder && decoder) << codec.plname;
    // Encoder and decoder must agree on the PCM rate, since the decoded samples are analysed at
    // that rate.
    ASSERT_EQ(encoder->PcmRate(), decoder->PcmRate());

    const int rate = encoder->PcmRate();
    // Samples per packet at the PCM rate: pacsize is in RTP clock units, so it is rescaled by
    // rate/plfreq; e.g. pacsize 160 with plfreq 8000 and a 16 kHz PCM rate gives 320.
    const size_t perPacket =
        static_cast<size_t>(codec.pacsize) * static_cast<size_t>(rate) / codec.plfreq;
    const auto input = Tone(param.hz, rate, static_cast<size_t>(rate));  // one second
    std::vector<int16_t> output;
    // Only whole packets are encoded; a remainder shorter than perPacket is dropped.
    for (size_t offset = 0; offset + perPacket <= input.size(); offset += perPacket) {
        uint8_t payload[1500];
        const int bytes =
            encoder->Encode(input.data() + offset, perPacket, payload, sizeof(payload));
        ASSERT_GT(bytes, 0);
        if (param.expectedBytes != 0) {
            EXPECT_EQ(static_cast<size_t>(bytes), param.expectedBytes);
        }
        // PacketSamples must predict, from the payload alone, the count that Decode returns.
        EXPECT_EQ(decoder->PacketSamples(payload, static_cast<size_t>(bytes)),
                  static_cast<int>(perPacket));
        int16_t pcm[5760];
        const int samples = decoder->Decode(payload, static_cast<size_t>(bytes), pcm, 5760);
        ASSERT_EQ(samples, static_cast<int>(perPacket));
        output.insert(output.end(), pcm, pcm + samples);
    }
    // Skip the codec's start-up, then the tone must dominate nearby frequencies by far.
    const std::vector<int16_t> tail(output.begin() + rate / 5, output.end());
    // Tone power over everything after the first 200 ms (rate/5 samples).
    const double wanted = Goertzel(tail, param.hz, rate);
    // Probes at 0.5, 0.7 and 1.5 times the tone, e.g. 500, 700 and 1500 Hz for 1 kHz; each must
    // have under 1/30 of the tone's power, about 15 dB lower.
    for (double other : {param.hz * 0.5, param.hz * 0.7, param.hz * 1.5}) {
        EXPECT_GT(wanted, 30.0 * Goertzel(tail, other, rate)) << codec.plname << " " << other;
    }
    // A sine of amplitude 8000 has an RMS of 8000/√2 ≈ 5657; ±2400 allows for gain change in the
    // codec.
    EXPECT_NEAR(Rms(tail), 8000.0 / std::sqrt(2.0), 8000.0 * 0.3) << codec.plname;
}

// expectedBytes 0 leaves the size unchecked where packets vary; each instance is named pt plus its
// payload number.
INSTANTIATE_TEST_SUITE_P(
    AllAudioCodecs, CodecRoundTripTest,
    ::testing::Values(RoundTripCase{111, 1000.0, 0}, RoundTripCase{9, 1000.0, 160},
                      RoundTripCase{0, 1000.0, 160}, RoundTripCase{8, 1000.0, 160},
                      RoundTripCase{3, 440.0, 33}, RoundTripCase{18, 440.0, 20},
                      RoundTripCase{105, 1000.0, 160}, RoundTripCase{107, 3000.0, 320}),
    [](const auto& testInfo) { return "pt" + std::to_string(testInfo.param.payload); });

TEST(ComfortNoiseTest, LevelSurvivesTheRoundTrip)
{
    // For payloads 13 and 98, one 480-sample quiet block is encoded into a single byte and decoded
    // back.
    for (int payload : {13, 98}) {
        const CodecInst& codec = CodecList()[static_cast<size_t>(FindCodecByPayload(payload))];
        auto encoder = CreateEncoder(codec);
        auto decoder = CreateDecoder(codec);
        ASSERT_TRUE(encoder && decoder);
        const auto quiet = Tone(300.0, codec.plfreq, 480, 300.0);  // about -40 dBov
        uint8_t sid[8];
        ASSERT_EQ(encoder->Encode(quiet.data(), quiet.size(), sid, sizeof(sid)), 1);
        // That one byte must be within 1 of 40 for this input level.
        EXPECT_NEAR(sid[0], 40, 1);
        int16_t noise[640];
        const int samples = decoder->Decode(sid, 1, noise, 640);
        // Decoding the byte yields 20 ms of noise: plfreq/50 samples, e.g. 160 at 8 kHz.
        ASSERT_EQ(samples, codec.plfreq / 50);
        // The noise RMS must match the input's within 25 %; the input's RMS is about 300/√2 ≈ 212.
        EXPECT_NEAR(Rms(noise, static_cast<size_t>(samples)), Rms(quiet), Rms(quiet) * 0.25);
    }
}

TEST(CodecListTest, EventAndRedundancyEntriesHaveNoEncoder)
{
    // Thirteen entries with opus first; the last three indices have no encoder, and no entry
    // carries payload 101.
    EXPECT_EQ(CodecList().size(), 13u);
    EXPECT_STREQ(CodecList()[0].plname, "opus");
    EXPECT_EQ(CreateEncoder(CodecList()[10]), nullptr);  // telephone-event
    EXPECT_EQ(CreateEncoder(CodecList()[11]), nullptr);  // red
    EXPECT_EQ(CreateEncoder(CodecList()[12]), nullptr);  // telephone-event at 48 kHz
    EXPECT_EQ(RtpClockRate(CodecList()[1]), 8000);       // G.722 (RFC 3551)
    EXPECT_EQ(FindCodecByPayload(101), -1);
}

TEST(CodecLossTest, OpusAndG729ConcealWhatIsMissing)
{
    // For payloads 111 and 18, ten 20 ms packets (rate/50 samples each) prime the decoder before
    // it is asked to conceal.
    for (int payload : {111, 18}) {
        const CodecInst& codec = CodecList()[static_cast<size_t>(FindCodecByPayload(payload))];
        auto encoder = CreateEncoder(codec);
        auto decoder = CreateDecoder(codec);
        const int rate = encoder->PcmRate();
        const size_t perPacket = static_cast<size_t>(rate / 50);
        const auto input = Tone(440.0, rate, perPacket * 10);
        for (size_t offset = 0; offset < input.size(); offset += perPacket) {
            uint8_t payloadBytes[1500];
            const int bytes = encoder->Encode(input.data() + offset, perPacket, payloadBytes,
                                              sizeof(payloadBytes));
            int16_t pcm[960];
            ASSERT_GT(decoder->Decode(payloadBytes, static_cast<size_t>(bytes), pcm, 960), 0);
        }
        // 10 ms of concealment (rate/100 samples) must keep going at an RMS above 1000.
        std::vector<int16_t> concealed(static_cast<size_t>(rate / 100));
        ASSERT_TRUE(decoder->Conceal(concealed.data(), concealed.size())) << codec.plname;
        EXPECT_GT(Rms(concealed), 1000.0) << codec.plname;  // continues the tone, not silence
    }
    // The decoder for list index 2 has no concealment, so Conceal returns false.
    auto g711 = CreateDecoder(CodecList()[2]);
    int16_t pcm[80];
    EXPECT_FALSE(g711->Conceal(pcm, 80));
}

}  // namespace
}  // namespace orvale::voice

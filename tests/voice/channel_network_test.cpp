// SPDX-License-Identifier: GPL-3.0-or-later
// Telephone events, external transport and encryption hooks, and RTCP statistics through a
// lossy, reordering relay.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "voice/audio_test_util.h"
#include "voice/udp_relay.h"
#include "voice/voice_endpoint.h"

namespace orvale::testing {
namespace {

constexpr int kRate = 16000;

class EventLog final : public voice::TelephoneEventObserver {
public:
    void OnReceivedTelephoneEvent(int, int event, bool end) override
    {
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, end);
    }
    std::vector<std::pair<int, bool>> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<int, bool>> events_;
};

TEST(TelephoneEventTest, EventArrivesAsEventAndIsNotPlayedAsAudio)
{
    Endpoint a;
    Endpoint b;
    EventLog log;
    b.engine->RegisterTelephoneEventObserver(b.channel, log);
    a.ConnectTo(b, 0);
    b.ConnectTo(a, 0);
    Wait(300);
    b.playout->Clear();
    a.playout->Clear();
    ASSERT_EQ(a.engine->SendTelephoneEvent(a.channel, 5, true, 160, 10), 0);
    ASSERT_EQ(a.engine->PlayDtmfTone(5, 160, 10), 0);
    Wait(400);
    const auto events = log.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(5, false));
    EXPECT_EQ(events[1], std::make_pair(5, true));
    // B plays nothing of the tone; A hears its own key tone (770 Hz + 1336 Hz).
    const auto atB = b.playout->Take();
    EXPECT_LT(Rms(atB), 1.0);
    const auto atA = a.playout->Take();
    EXPECT_GT(Goertzel(atA, 770.0, kRate), 100.0 * Goertzel(atA, 1000.0, kRate));
    EXPECT_GT(Goertzel(atA, 1336.0, kRate), 100.0 * Goertzel(atA, 1000.0, kRate));
    // Out of range events are refused.
    EXPECT_EQ(a.engine->SendTelephoneEvent(a.channel, 256, true, 160, 10), -1);
}

// The list's descriptor of `name` carrying payload number `number`.
voice::CodecInst Numbered(voice::VoiceEngine& engine, const char* name, int number)
{
    voice::CodecInst codec{};
    for (int i = 0; i < engine.NumOfCodecs(); ++i) {
        if (engine.GetCodec(i, codec) == 0 && std::string(codec.plname) == name) {
            break;
        }
    }
    codec.pltype = number;
    return codec;
}

TEST(CallPayloadNumbersTest, AudioAndEventsTravelUnderTheCallsNumbersOnly)
{
    Endpoint a;
    Endpoint b;
    EventLog log;
    b.engine->RegisterTelephoneEventObserver(b.channel, log);
    // Opus on 98 (comfort noise's number in the list) and events on 101.
    const std::vector<voice::CodecInst> call = {Numbered(*a.engine, "opus", 98),
                                                Numbered(*a.engine, "telephone-event", 101)};
    ASSERT_EQ(a.engine->SetPayloadTypes(a.channel, call), 0);
    ASSERT_EQ(b.engine->SetPayloadTypes(b.channel, call), 0);
    a.SendTone(1000.0);
    a.ConnectTo(b, 0);
    ASSERT_EQ(a.engine->SetSendCodec(a.channel, call[0]), 0);
    b.ConnectTo(a, 0);
    Wait(600);
    voice::CodecInst received{};
    ASSERT_EQ(b.engine->GetRecCodec(b.channel, received), 0);
    EXPECT_EQ(received.pltype, 98);
    EXPECT_STREQ(received.plname, "opus");
    EXPECT_GT(ToneMarginDb(b.playout->Take(), 1000.0, kRate, {440.0, 2200.0}), 20.0);
    ASSERT_EQ(a.engine->SendTelephoneEvent(a.channel, 7, true, 160, 10), 0);
    EXPECT_TRUE(WaitUntil([&] { return log.events().size() == 2; }, 1000));
    EXPECT_EQ(log.events().front(), std::make_pair(7, false));

    // B renumbers opus away from 98 and drops events: A's packets are no longer its call's.
    ASSERT_EQ(b.engine->SetPayloadTypes(b.channel, {Numbered(*b.engine, "opus", 100)}), 0);
    Wait(200);
    b.playout->Clear();
    Wait(400);
    EXPECT_LT(Rms(b.playout->Take()), 1.0);
    // Without a telephone-event number a call sends no out-of-band events; unknown codecs and
    // numbers out of range are refused.
    EXPECT_EQ(b.engine->SendTelephoneEvent(b.channel, 7, true, 160, 10), -1);
    voice::CodecInst unknown = Numbered(*a.engine, "opus", 96);
    std::snprintf(unknown.plname, sizeof(unknown.plname), "%s", "speex");
    EXPECT_EQ(a.engine->SetPayloadTypes(a.channel, {unknown}), -1);
    EXPECT_EQ(a.engine->SetPayloadTypes(a.channel, {Numbered(*a.engine, "PCMU", 128)}), -1);
}

// Hands packets straight to the peer engine, counting them.
class DirectTransport final : public voice::Transport {
public:
    voice::VoiceEngine* peer = nullptr;
    int peerChannel = -1;
    std::atomic<int> rtp{0};
    std::atomic<int> rtcp{0};
    int SendPacket(int, const void* data, int length) override
    {
        ++rtp;
        peer->ReceivedRTPPacket(peerChannel, data, static_cast<unsigned>(length));
        return length;
    }
    int SendRTCPPacket(int, const void* data, int length) override
    {
        ++rtcp;
        peer->ReceivedRTCPPacket(peerChannel, data, static_cast<unsigned>(length));
        return length;
    }
};

// A stand-in transform: XOR with a key byte, the same operation both ways.
class XorEncryption final : public voice::Encryption {
public:
    explicit XorEncryption(uint8_t key) : key_(key) {}
    void encrypt(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Apply(in, out, bytesIn, bytesOut);
    }
    void decrypt(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Apply(in, out, bytesIn, bytesOut);
    }
    void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytesIn,
                      int* bytesOut) override
    {
        Apply(in, out, bytesIn, bytesOut);
    }
    void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytesIn,
                      int* bytesOut) override
    {
        Apply(in, out, bytesIn, bytesOut);
    }

private:
    void Apply(const unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut)
    {
        for (int i = 0; i < bytesIn; ++i) {
            out[i] = in[i] ^ key_;
        }
        *bytesOut = bytesIn;
    }
    uint8_t key_;
};

struct HookCase {
    bool encryptA;
    bool encryptB;
    bool heard;
};

// Read in the test list: "A scrambles, B plain" and so on.
std::string HookCaseName(const HookCase& c)
{
    return std::string(c.encryptA ? "AScrambles" : "APlain") +
           (c.encryptB ? "BScrambles" : "BPlain");
}

void PrintTo(const HookCase& c, std::ostream* out)
{
    *out << HookCaseName(c) << (c.heard ? ", heard" : ", not heard");
}

class ExternalHooksTest : public ::testing::TestWithParam<HookCase> {};

TEST_P(ExternalHooksTest, ToneCrossesTheExternalTransportOnlyWithMatchingTransforms)
{
    // The hooks outlive the engines that call them.
    DirectTransport toB;
    DirectTransport toA;
    XorEncryption xorA(0x5a);
    XorEncryption xorB(0x5a);
    Endpoint a;
    Endpoint b;
    toB.peer = b.engine.get();
    toB.peerChannel = b.channel;
    toA.peer = a.engine.get();
    toA.peerChannel = a.channel;
    a.engine->RegisterExternalTransport(a.channel, toB);
    b.engine->RegisterExternalTransport(b.channel, toA);
    if (GetParam().encryptA) {
        ASSERT_EQ(a.engine->RegisterExternalEncryption(a.channel, xorA), 0);
    }
    if (GetParam().encryptB) {
        ASSERT_EQ(b.engine->RegisterExternalEncryption(b.channel, xorB), 0);
    }
    a.SendTone(1000.0);
    for (Endpoint* e : {&a, &b}) {
        e->engine->SetRTCPInterval(e->channel, 300);
        e->engine->StartPlayout(e->channel);
        ASSERT_EQ(e->engine->StartSend(e->channel), 0);
    }
    Wait(1000);
    const auto atB = b.playout->Take();
    const double margin = ToneMarginDb(atB, 1000.0, kRate, {300.0, 600.0, 1500.0, 2200.0});
    if (GetParam().heard) {
        EXPECT_GT(margin, 30.0);
    } else {
        EXPECT_LT(Rms(atB), 100.0);
    }
    EXPECT_GT(toB.rtp.load(), 30);
    EXPECT_GT(toB.rtcp.load(), 0);
    voice::CallStatistics stats{};
    b.engine->GetRTCPStatistics(b.channel, stats);
    EXPECT_EQ(stats.packetsReceived > 0, GetParam().heard);
    EXPECT_EQ(a.engine->DeRegisterExternalTransport(a.channel), 0);
    EXPECT_EQ(a.engine->DeRegisterExternalTransport(a.channel), -1);
}

INSTANTIATE_TEST_SUITE_P(Transforms, ExternalHooksTest,
                         ::testing::Values(HookCase{false, false, true}, HookCase{true, true, true},
                                           HookCase{true, false, false},
                                           HookCase{false, true, false}),
                         [](const auto& hook) { return HookCaseName(hook.param); });

TEST(RtcpStatisticsTest, LossyReorderingRelayShowsInTheReceiversStatistics)
{
    Endpoint a;
    Endpoint b;
    a.SendTone(1000.0);
    b.SendTone(440.0);
    UdpRelay relay(b.port(), 10, 10, 70);  // 10 % loss, 40 ms ± 30 ms
    a.engine->SetSendDestination(a.channel, relay.port(), "127.0.0.1", -1, b.port() + 1);
    a.engine->SetSendCodec(a.channel, voice::CodecInst{0, "PCMU", 8000, 160, 1, 64000});
    b.engine->SetSendCodec(b.channel, voice::CodecInst{0, "PCMU", 8000, 160, 1, 64000});
    b.engine->SetSendDestination(b.channel, a.port(), "127.0.0.1");
    for (Endpoint* e : {&a, &b}) {
        // Reports cover at least 1.25 s (60 packets), so every-10th loss reads 24..29 of 256.
        e->engine->SetRTCPInterval(e->channel, 2500);
        e->engine->StartReceive(e->channel);
        e->engine->StartPlayout(e->channel);
        e->engine->StartSend(e->channel);
    }
    Wait(1500);
    b.playout->Clear();
    Wait(3000);
    voice::CallStatistics stats{};
    // The round trip needs one of b's sender reports answered by a's next report; both are sent
    // at randomised intervals, so wait for it rather than for a fixed time.
    EXPECT_TRUE(WaitUntil(
        [&] { return b.engine->GetRTCPStatistics(b.channel, stats) == 0 && stats.rttMs >= 0; },
        10000));
    ASSERT_EQ(b.engine->GetRTCPStatistics(b.channel, stats), 0);
    EXPECT_NEAR(stats.fractionLost, 26, 6);
    EXPECT_NEAR(static_cast<double>(stats.cumulativeLost), relay.dropped(), 1.0);
    EXPECT_GT(stats.jitterSamples, 40u);  // the relay spreads arrivals by ±30 ms (8 kHz)
    EXPECT_LT(stats.jitterSamples, 400u);
    EXPECT_EQ(stats.packetsReceived, static_cast<uint32_t>(relay.forwarded()));
    EXPECT_GE(stats.rttMs, 0);  // RTCP goes around the relay: loopback round trip
    EXPECT_LT(stats.rttMs, 20);
    // The sender sees the loss reported back, and its own counters.
    voice::CallStatistics sender{};
    a.engine->GetRTCPStatistics(a.channel, sender);
    EXPECT_GE(sender.packetsSent, static_cast<uint32_t>(relay.forwarded() + relay.dropped()));
    EXPECT_EQ(sender.bytesSent, sender.packetsSent * 160u);

    // Concealment covers the single losses: no silence longer than its fade-out.
    const auto atB = b.playout->Take();
    EXPECT_LE(LongestQuietRunMs(atB, kRate, 200.0), 60);
    int delay = 0;
    b.engine->GetPlayoutDelayMs(b.channel, delay);
    EXPECT_GT(delay, 0);
}

TEST(RtcpStatisticsTest, CleanPathHasNoLossAndLittleJitter)
{
    Endpoint a;
    Endpoint b;
    a.SendTone(1000.0);
    a.ConnectTo(b, 0);
    b.ConnectTo(a, 0);
    a.engine->SetRTCPInterval(a.channel, 500);
    b.engine->SetRTCPInterval(b.channel, 500);
    Wait(1500);
    voice::CallStatistics stats{};
    b.engine->GetRTCPStatistics(b.channel, stats);
    EXPECT_EQ(stats.fractionLost, 0);
    EXPECT_EQ(stats.cumulativeLost, 0u);
    EXPECT_LT(stats.jitterSamples, 40u);
    EXPECT_GT(stats.packetsReceived, 50u);
    EXPECT_EQ(stats.bytesReceived, stats.packetsReceived * 160u);
    EXPECT_GE(stats.rttMs, 0);
    EXPECT_LT(stats.rttMs, 50);
}

}  // namespace
}  // namespace orvale::testing

// SPDX-License-Identifier: GPL-3.0-or-later
// The media engine: codec descriptors, channel sequences, forwarded settings, and the packet
// hooks (MyEncryption, MyTransport).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/retired_memory.h"
#include "common/wait_until.h"
#include "media/media_engine.h"
#include "media/my_encryption.h"
#include "media/my_transport.h"
#include "scramble/scramble.h"
#include "voice/rtp/rtp_packet.h"

namespace orvale {
namespace {

// Uses the null device kind, so the engine needs no sound hardware. The engine then lists one
// playout device and one recording device, both named null.
voice::AudioDeviceConfig NullDevices()
{
    voice::AudioDeviceConfig config;
    config.kind = "null";
    return config;
}

// Sets a key whose length, 14, is the length of the key string. RTP scrambling is switched off
// after each test, because the flag is set through a free function and outlives the test.
class ScramblingFlag : public ::testing::Test {
protected:
    void SetUp() override { SetScrambleKey("media-test-key", 14); }
    void TearDown() override { SetRtpScrambling(0); }
};

using MyEncryptionTest = ScramblingFlag;

TEST_F(MyEncryptionTest, CopiesWhenOffAndScramblesWholePacketsWhenOn)
{
    // 172 bytes: a 12-byte RTP header and a 160-byte payload filled with each byte's own offset.
    std::vector<uint8_t> packet(172);
    voice::WriteRtpHeader(packet.data(), true, 0, 1234, 5678, 0xdeadbeef);
    for (size_t i = 12; i < packet.size(); ++i) {
        packet[i] = static_cast<uint8_t>(i);
    }
    MyEncryption encryption;
    std::vector<uint8_t> out(1500, 0);
    int outLength = 0;

    // With scrambling off, encrypt copies the packet unchanged and reports the same length.
    SetRtpScrambling(0);
    encryption.encrypt(0, packet.data(), out.data(), static_cast<int>(packet.size()), &outLength);
    ASSERT_EQ(outLength, static_cast<int>(packet.size()));
    EXPECT_EQ(std::memcmp(out.data(), packet.data(), packet.size()), 0);

    // With scrambling on, the whole packet, header included, goes through ScrambleBuffer, and the
    // length is kept.
    SetRtpScrambling(1);
    encryption.encrypt(0, packet.data(), out.data(), static_cast<int>(packet.size()), &outLength);
    ASSERT_EQ(outLength, static_cast<int>(packet.size()));
    EXPECT_NE(std::memcmp(out.data(), packet.data(), 12), 0);  // the header is scrambled too
    std::vector<uint8_t> expected = packet;
    ScrambleBuffer(expected.data(), static_cast<int>(expected.size()));
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), expected.size()), 0);

    std::vector<uint8_t> back(1500, 0);
    int backLength = 0;
    // decrypt_rtcp turns the scrambled bytes back into the original packet.
    encryption.decrypt_rtcp(0, out.data(), back.data(), outLength, &backLength);
    ASSERT_EQ(backLength, outLength);
    EXPECT_EQ(std::memcmp(back.data(), packet.data(), packet.size()), 0);
}

int g_lastUser = 0;
int g_lastLength = 0;
// Records the user value and the length of the last RTP send.
int Record(void* user, const void*, int length)
{
    g_lastUser = *static_cast<int*>(user);
    g_lastLength = length;
    return -5;  // whatever the callback says, the transport reports the packet as sent
}

// A transport with no callbacks still reports every packet as sent in full.
TEST(MyTransportTest, ReportsEveryPacketSentAndCallsTheLatestCallbacks)
{
    MyTransport transport;
    uint8_t bytes[40] = {};
    EXPECT_EQ(transport.SendPacket(0, bytes, 40), 40);
    EXPECT_EQ(transport.SendRTCPPacket(0, bytes, 28), 28);
    int user = 7;
    // Only an RTP callback is set. RTCP sends therefore reach no callback and leave g_lastLength
    // at 33.
    transport.Set(&Record, nullptr, &user);
    EXPECT_EQ(transport.SendPacket(0, bytes, 33), 33);
    EXPECT_EQ(g_lastUser, 7);
    EXPECT_EQ(g_lastLength, 33);
    EXPECT_EQ(transport.SendRTCPPacket(0, bytes, 21), 21);  // no RTCP callback
    EXPECT_EQ(g_lastLength, 33);
}

// The user value behind one generation of send callbacks.
int SinkSend(void* user, const void*, int length)
{
    // Each packet marks the sink it was sent through. The swap loop below waits on these marks.
    static_cast<testing::RetiredMemory*>(user)->Touch(length);
    return length;
}

// Two sender threads, one for RTP and one for RTCP, keep sending while the main thread replaces
// the callbacks 200 times. A sink is retired only after Set returns, so any call that reaches a
// retired sink counts as late, and none may.
TEST(MyTransportTest, ReplacedCallbacksAreNeverCalledAfterSetReturns)
{
    MyTransport transport;
    std::vector<std::unique_ptr<testing::RetiredMemory>> sinks;
    sinks.push_back(std::make_unique<testing::RetiredMemory>());
    transport.Set(&SinkSend, &SinkSend, sinks.back().get());
    // The counter is static and may hold counts from earlier tests, so it is reset once the first
    // sink is installed.
    testing::RetiredMemory::lateCalls = 0;

    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < 2; ++i) {
        senders.emplace_back([&transport, &stop, i] {
            uint8_t packet[172] = {};
            while (!stop.load()) {
                if (i == 0) {
                    transport.SendPacket(0, packet, sizeof(packet));
                } else {
                    transport.SendRTCPPacket(0, packet, 60);
                }
            }
        });
    }
    for (int swap = 0; swap < 200; ++swap) {
        testing::RetiredMemory* current = sinks.back().get();
        // Each swap waits up to 5000 ms until the current sink has seen a packet, so every
        // replacement happens while traffic is running.
        if (!testing::WaitUntil([&] { return current->calls() > 0; },
                                std::chrono::milliseconds(5000), std::chrono::milliseconds(0))) {
            ADD_FAILURE() << "no packet reached callbacks " << swap;
            break;  // the senders are still joined below
        }
        sinks.push_back(std::make_unique<testing::RetiredMemory>());
        transport.Set(&SinkSend, &SinkSend, sinks.back().get());
        // Retiring comes after Set has returned. From here on, a call on this sink would mean an
        // old callback ran after Set returned.
        current->Retire();
    }
    transport.Set(nullptr, nullptr, nullptr);  // packets keep flowing with nothing to call
    sinks.back()->Retire();
    // The senders are stopped and joined before the count is read, so no call can arrive after the
    // check.
    stop = true;
    for (auto& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(testing::RetiredMemory::lateCalls.load(), 0);
}

// A send callback may replace the transport's callbacks itself (an ICE transport ending from
// inside its send) without waiting for its own call.
MyTransport* g_selfTransport = nullptr;
int g_selfCalls = 0;
// Clears the transport's callbacks from inside its own send.
int ReplaceSelf(void*, const void*, int length)
{
    ++g_selfCalls;
    g_selfTransport->Set(nullptr, nullptr, nullptr);
    return length;
}

// The second send must reach no callback, so the count stays at 1. If Set waited for the call it
// is made from, this test would hang instead.
TEST(MyTransportTest, ACallbackMayReplaceItself)
{
    MyTransport transport;
    g_selfTransport = &transport;
    transport.Set(&ReplaceSelf, nullptr, nullptr);
    uint8_t bytes[12] = {};
    EXPECT_EQ(transport.SendPacket(0, bytes, 12), 12);
    EXPECT_EQ(transport.SendPacket(0, bytes, 12), 12);
    EXPECT_EQ(g_selfCalls, 1);
}

// The engine's list has 13 entries, and index 0 is stereo opus at 48 kHz on payload type 111.
TEST(MediaEngineTest, CodecDescriptorsFollowTheList)
{
    MediaEngine media(NullDevices());
    ASSERT_EQ(media.GetCodecCount(), 13);
    const voice::CodecInst* first = media.GetCodecByIndex(0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->plname, "opus");
    EXPECT_EQ(first->pltype, 111);
    EXPECT_EQ(first->plfreq, 48000);
    EXPECT_EQ(first->channels, 2);
    const voice::CodecInst copy = *first;
    const voice::CodecInst* second = media.GetCodecByIndex(2);
    // Each call fills the same buffer and returns the same pointer, so a caller must copy an entry
    // before asking for the next one.
    EXPECT_EQ(first, second);  // one buffer, overwritten by each call
    EXPECT_STREQ(second->plname, "PCMU");
    EXPECT_STREQ(copy.plname, "opus");
    // Index 13 equals the count and is out of range.
    EXPECT_EQ(media.GetCodecByIndex(13), nullptr);

    // What the core offers: every entry except L16 and CN.
    std::vector<std::string> offered;
    for (int i = 0; i < media.GetCodecCount(); ++i) {
        const voice::CodecInst* codec = media.GetCodecByIndex(i);
        if (std::strcmp(codec->plname, "L16") != 0 && std::strcmp(codec->plname, "CN") != 0) {
            offered.push_back(std::string(codec->plname) + "/" + std::to_string(codec->pltype));
        }
    }
    // Nine of the 13 entries remain once L16 and CN are dropped. telephone-event appears twice, on
    // 106 and on 110.
    EXPECT_EQ(offered, (std::vector<std::string>{"opus/111", "G722/9", "PCMU/0", "PCMA/8", "GSM/3",
                                                 "G729/18", "telephone-event/106", "red/127",
                                                 "telephone-event/110"}));
}

// The media engine takes ownership of the voice engine. The raw pointer stays valid only while
// media lives.
TEST(MediaEngineTest, SettingsAreForwardedWithTheirRules)
{
    // The test keeps a view of the voice engine it hands over, to see what arrived there.
    std::unique_ptr<voice::VoiceEngine> owned = voice::VoiceEngine::Create();
    voice::VoiceEngine* voice = owned.get();
    ASSERT_NE(voice, nullptr);
    MediaEngine media(std::move(owned), NullDevices());
    EXPECT_STREQ(voice->DeviceKind(), "null");
    const int channel = media.CreateAudioChannel();
    ASSERT_GE(channel, 0);

    // Switching off keeps the mode given earlier: after (1, 6) and then (0, 0), the status reads
    // disabled with mode 6.
    EXPECT_EQ(media.SetNoiseSuppression(1, 6), 0);
    EXPECT_EQ(media.SetNoiseSuppression(0, 0), 0);
    bool enabled = true;
    int mode = 0;
    voice->GetNsStatus(enabled, mode);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(mode, 6);

    // Muting sets the channel's output volume scaling to 0, and unmuting sets it back to 1.
    EXPECT_EQ(media.SetOutputMute(channel, 1), 0);
    float scaling = -1.0f;
    voice->GetChannelOutputVolumeScaling(channel, scaling);
    EXPECT_EQ(scaling, 0.0f);
    EXPECT_EQ(media.SetOutputMute(channel, 0), 0);
    voice->GetChannelOutputVolumeScaling(channel, scaling);
    EXPECT_EQ(scaling, 1.0f);

    EXPECT_EQ(media.SetSpeakerVolume(200), 0);
    EXPECT_EQ(media.GetSpeakerVolume(), 200);
    // A speaker volume of 200 is accepted and read back, but a mic volume of 256 is rejected.
    EXPECT_EQ(media.SetMicVolume(256), -1);
    EXPECT_EQ(media.SetHold(channel, 1, 2), 0);
    int held = 0;
    // Hold and its mode read back as they were set.
    EXPECT_EQ(media.GetHold(channel, &held, &mode), 0);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(media.SetHold(channel, 0, 0), 0);
    media.GetHold(channel, &held, &mode);
    EXPECT_EQ(held, 0);

    EXPECT_EQ(media.GetPlayoutDeviceCount(), 1);
    EXPECT_EQ(media.GetRecordingDeviceCount(), 1);
    char name[128];
    char guid[128];
    // The guid buffer may be null. Index 5 lies past the single device and fails.
    EXPECT_EQ(media.GetPlayoutDeviceName(0, name, guid), 0);
    EXPECT_STREQ(name, "null");
    EXPECT_EQ(media.GetRecordingDeviceName(0, name, nullptr), 0);
    EXPECT_EQ(media.GetRecordingDeviceName(5, name, guid), -1);
    bool available = false;
    EXPECT_EQ(media.GetPlayoutDeviceStatus(&available), 0);
    EXPECT_TRUE(available);
    EXPECT_EQ(media.SetPlayoutDevice(-1), 0);

    // The video calls and ReservedA fail with -1 here.
    EXPECT_EQ(media.StartVideoChannel(channel, 4000, "127.0.0.1", 4002, 96, 0), -1);
    EXPECT_EQ(media.SetVideoSendBitrate(channel, 1), -1);
    EXPECT_EQ(media.SetVideoExternalTransport(channel, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(media.ReservedA(), -1);
    EXPECT_EQ(media.DeleteAudioChannel(channel), 0);
    // A channel that has been deleted can't be deleted again.
    EXPECT_EQ(media.DeleteAudioChannel(channel), -1);
}

// Captures what leaves through the external transport.
struct Captured {
    // The engine calls CaptureRtp while the test polls the list, so both go through this mutex.
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> rtp;
};

// Copies each outgoing packet and reports it as sent in full.
int CaptureRtp(void* user, const void* data, int length)
{
    auto* captured = static_cast<Captured*>(user);
    std::lock_guard lock(captured->mutex);
    const auto* bytes = static_cast<const uint8_t*>(data);
    captured->rtp.emplace_back(bytes, bytes + length);
    return length;
}

// SetCallPayloads maps a payload number used on this call to an entry of the list. Here 98 maps to
// PCMU (0) and 101 to telephone-event (106).
TEST(MediaEngineTest, CallPayloadNumberNamesTheCodecOfThisCall)
{
    MediaEngine media(NullDevices());
    const int channel = media.CreateAudioChannel();
    Captured captured;
    ASSERT_EQ(media.SetExternalTransport(channel, &CaptureRtp, nullptr, &captured), 0);
    // 98 is comfort noise in the list; on this call it carries PCMU.
    ASSERT_EQ(media.SetCallPayloads(channel, {{98, 0}, {101, 106}}), 0);
    // 77 matches no payload type in the list, so the mapping is refused.
    EXPECT_EQ(media.SetCallPayloads(channel, {{98, 77}}), -1) << "not a codec of the list";
    // Port 0 with no address leaves sending to the external transport. Payload 98 resolves through
    // the mapping to PCMU, while the packets still carry 98.
    ASSERT_EQ(media.StartAudioChannel(channel, 0, nullptr, 0, 98, 1), 0);
    voice::CodecInst codec{};
    ASSERT_EQ(media.GetSendCodec(channel, codec), 0);
    EXPECT_STREQ(codec.plname, "PCMU");
    EXPECT_EQ(codec.pltype, 98);
    // Polls up to 100 times at 10 ms intervals, about one second, for the first packet.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard lock(captured.mutex);
            if (!captured.rtp.empty()) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(captured.mutex);
    ASSERT_FALSE(captured.rtp.empty());
    const auto header = voice::ParseRtpHeader(captured.rtp[0].data(), captured.rtp[0].size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->payloadType, 98);
    // 160 payload bytes are 20 ms of PCMU, at one byte per sample and 8 kHz.
    EXPECT_EQ(header->payloadLength, 160u);
}

// With no mapping for 101, starting on it keeps opus on 111.
TEST(MediaEngineTest, UnknownPayloadKeepsOpusWithInitialTimestampZero)
{
    MediaEngine media(NullDevices());
    const int channel = media.CreateAudioChannel();
    Captured captured;
    ASSERT_EQ(media.SetExternalTransport(channel, &CaptureRtp, nullptr, &captured), 0);
    ASSERT_EQ(media.StartAudioChannel(channel, 0, nullptr, 0, 101, 1), 0);
    voice::CodecInst codec{};
    ASSERT_EQ(media.GetSendCodec(channel, codec), 0);
    EXPECT_EQ(codec.pltype, 111);
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard lock(captured.mutex);
            if (captured.rtp.size() >= 2) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(captured.mutex);
    ASSERT_GE(captured.rtp.size(), 2u);
    const auto first = voice::ParseRtpHeader(captured.rtp[0].data(), captured.rtp[0].size());
    const auto second = voice::ParseRtpHeader(captured.rtp[1].data(), captured.rtp[1].size());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->payloadType, 111);
    EXPECT_EQ(first->timestamp, 0u);
    // Opus runs on a 48 kHz clock, so each 20 ms frame advances the timestamp by 960, starting
    // from 0.
    EXPECT_EQ(second->timestamp, 960u);
}

TEST_F(ScramblingFlag, DeletingAfterScramblingWasSwitchedOnStillDeletes)
{
    MediaEngine media(NullDevices());
    const int channel = media.CreateAudioChannel();
    Captured captured;
    media.SetExternalTransport(channel, &CaptureRtp, nullptr, &captured);
    ASSERT_EQ(media.StartAudioChannel(channel, 0, nullptr, 0, 0, 1), 0);
    // Encryption is switched on only after the channel has started without it.
    ASSERT_EQ(media.SetEncryption(1), 0);
    // The detach finds nothing attached; its error is ignored and the channel goes.
    EXPECT_EQ(media.DeleteAudioChannel(channel), 0);
    voice::CodecInst codec{};
    // GetSendCodec fails on the deleted channel.
    EXPECT_EQ(media.GetSendCodec(channel, codec), -1) << "the channel is gone";
}

}  // namespace
}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// User hooks of a channel (transport, encryption, RTP and telephone-event observers) run
// outside the channel's lock, so they may call back into the engine; and they are replaced while
// packets flow without a voice thread calling the old one after the replacement has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "common/retired_memory.h"
#include "common/wait_until.h"
#include "voice/audio_test_util.h"
#include "voice/voice_endpoint.h"

namespace orvale::testing {
namespace {

// Each wait below gives up after 5 s, and the ASSERT or EXPECT around it then fails.
constexpr auto kDeadline = std::chrono::milliseconds(5000);

// A pass-through encryption. When `engine` is set it asks the engine for the channel's
// statistics on every packet (which takes the channel's lock).
class PassThrough final : public voice::Encryption, public RetiredMemory {
public:
    // With the default nullptr the hook only copies, as in the swap tests; the reentrancy test
    // passes an engine so that every packet also queries statistics.
    explicit PassThrough(voice::VoiceEngine* engine = nullptr) : engine_(engine) {}

    // RTP and RTCP in both directions all go through Copy, so one instance sees its side's
    // outgoing packets and the peer's incoming ones alike.
    void encrypt(int channel, unsigned char* in, unsigned char* out, int bytesIn,
                 int* bytesOut) override
    {
        Copy(channel, in, out, bytesIn, bytesOut);
    }
    void decrypt(int channel, unsigned char* in, unsigned char* out, int bytesIn,
                 int* bytesOut) override
    {
        Copy(channel, in, out, bytesIn, bytesOut);
    }
    void encrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int bytesIn,
                      int* bytesOut) override
    {
        Copy(channel, in, out, bytesIn, bytesOut);
    }
    void decrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int bytesIn,
                      int* bytesOut) override
    {
        Copy(channel, in, out, bytesIn, bytesOut);
    }

private:
    // Copies the packet unchanged (out gets bytesIn bytes, *bytesOut equals bytesIn) after
    // reporting the call through Touch; with an engine set, it then asks for statistics from
    // inside the voice thread's call, which would wait forever if that thread still held the
    // channel's lock.
    void Copy(int channel, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut)
    {
        Touch(bytesIn);
        std::memcpy(out, in, static_cast<size_t>(bytesIn));
        *bytesOut = bytesIn;
        if (engine_ != nullptr) {
            voice::CallStatistics stats{};
            // The statistics are ignored; only making the call matters.
            engine_->GetRTCPStatistics(channel, stats);
        }
    }

    // Not owned; the caller keeps the engine alive longer than the hook's registration.
    voice::VoiceEngine* engine_;
};

// Observers that ask their engine for the channel's statistics from inside the callback.
class ReentrantObserver final : public voice::TelephoneEventObserver, public voice::RtpObserver {
public:
    explicit ReentrantObserver(voice::VoiceEngine& engine) : engine_(engine) {}
    // Only the end of an event is recorded, so the test waits until the callback for event 9's end
    // has returned.
    void OnReceivedTelephoneEvent(int channel, int event, bool end) override
    {
        Ask(channel);
        if (end) {
            endedEvent = event;
        }
    }
    void OnIncomingSSRCChanged(int channel, unsigned int) override { Ask(channel); }
    void OnIncomingCSRCChanged(int channel, unsigned int, bool) override { Ask(channel); }

    // Written on a voice thread and read by the test thread; -1 means no event has ended yet.
    std::atomic<int> endedEvent{-1};

private:
    void Ask(int channel)
    {
        voice::CallStatistics stats{};
        engine_.GetRTCPStatistics(channel, stats);
    }
    voice::VoiceEngine& engine_;
};

TEST(ChannelHookTest, HooksMayCallBackIntoTheEngine)
{
    Endpoint a;
    Endpoint b;
    PassThrough sendHook(a.engine.get());
    PassThrough receiveHook(b.engine.get());
    ReentrantObserver observer(*b.engine);
    ASSERT_EQ(a.engine->RegisterExternalEncryption(a.channel, sendHook), 0);
    ASSERT_EQ(b.engine->RegisterExternalEncryption(b.channel, receiveHook), 0);
    ASSERT_EQ(b.engine->RegisterTelephoneEventObserver(b.channel, observer), 0);
    ASSERT_EQ(b.engine->RegisterRTPObserver(b.channel, observer), 0);
    a.SendTone(1000.0);
    a.ConnectTo(b, 0);
    b.ConnectTo(a, 0);
    // Waits until more than five packets have been decrypted on B, so audio is flowing before the
    // telephone event is sent.
    ASSERT_TRUE(WaitUntil([&] { return receiveHook.calls() > 5; }, kDeadline));
    ASSERT_EQ(a.engine->SendTelephoneEvent(a.channel, 9, true, 160, 10), 0);
    EXPECT_TRUE(WaitUntil([&] { return observer.endedEvent == 9; }, kDeadline));
    // The hooks and the observer are declared after the endpoints and so are destroyed first;
    // deregistering here keeps the running engines from holding references to destroyed objects.
    b.engine->DeRegisterRTPObserver(b.channel);
    b.engine->DeRegisterTelephoneEventObserver(b.channel);
    b.engine->DeRegisterExternalEncryption(b.channel);
    a.engine->DeRegisterExternalEncryption(a.channel);
}

TEST(ChannelHookTest, EncryptionReplacedWhilePacketsFlowIsNeverCalledAfterwards)
{
    Endpoint a;
    Endpoint b;
    // Every replaced hook stays alive until the test ends, so a call arriving after its
    // replacement lands on valid memory.
    std::vector<std::unique_ptr<PassThrough>> sendHooks;
    std::vector<std::unique_ptr<PassThrough>> receiveHooks;
    sendHooks.push_back(std::make_unique<PassThrough>());
    receiveHooks.push_back(std::make_unique<PassThrough>());
    ASSERT_EQ(a.engine->RegisterExternalEncryption(a.channel, *sendHooks.back()), 0);
    ASSERT_EQ(b.engine->RegisterExternalEncryption(b.channel, *receiveHooks.back()), 0);
    // The counter is static and shared across tests, so it is reset before traffic starts.
    RetiredMemory::lateCalls = 0;
    a.SendTone(1000.0);
    a.ConnectTo(b, 0);
    b.ConnectTo(a, 0);

    // Each side's hook sees both directions (its own packets out, the other side's in).
    const auto swap = [](Endpoint& end, std::vector<std::unique_ptr<PassThrough>>& hooks) {
        PassThrough* old = hooks.back().get();
        // Replaces a hook only once it has handled at least one packet, so each swap happens while
        // packets actually pass through it.
        ASSERT_TRUE(WaitUntil([&] { return old->calls() > 0; }, kDeadline));
        hooks.push_back(std::make_unique<PassThrough>());
        ASSERT_EQ(end.engine->DeRegisterExternalEncryption(end.channel), 0);
        ASSERT_EQ(end.engine->RegisterExternalEncryption(end.channel, *hooks.back()), 0);
        // Retired only after DeRegister has returned; a voice thread calling it after this point
        // raises lateCalls.
        old->Retire();
    };
    // 25 rounds per side give 50 replacements while the tone flows.
    for (int i = 0; i < 25; ++i) {
        swap(a, sendHooks);
        swap(b, receiveHooks);
    }
    EXPECT_EQ(RetiredMemory::lateCalls.load(), 0);
    a.engine->DeRegisterExternalEncryption(a.channel);
    b.engine->DeRegisterExternalEncryption(b.channel);
}

// Hands packets to the peer engine.
class ForwardingTransport final : public voice::Transport, public RetiredMemory {
public:
    ForwardingTransport(voice::VoiceEngine& peer, int peerChannel)
        : peer_(peer), peerChannel_(peerChannel)
    {
    }
    int SendPacket(int, const void* data, int length) override
    {
        Touch(length);
        // The packet is handed to B on A's sending thread, so B processes it inside this call.
        peer_.ReceivedRTPPacket(peerChannel_, data, static_cast<unsigned>(length));
        return length;
    }
    int SendRTCPPacket(int, const void* data, int length) override
    {
        Touch(length);
        peer_.ReceivedRTCPPacket(peerChannel_, data, static_cast<unsigned>(length));
        return length;
    }

private:
    voice::VoiceEngine& peer_;
    const int peerChannel_;
};

TEST(ChannelHookTest, TransportReplacedWhilePacketsFlowIsNeverCalledAfterwards)
{
    Endpoint a;
    Endpoint b;
    std::vector<std::unique_ptr<ForwardingTransport>> transports;
    transports.push_back(std::make_unique<ForwardingTransport>(*b.engine, b.channel));
    ASSERT_EQ(a.engine->RegisterExternalTransport(a.channel, *transports.back()), 0);
    RetiredMemory::lateCalls = 0;
    a.SendTone(1000.0);
    a.ConnectTo(b, 0);
    b.ConnectTo(a, 0);
    // Here the new transport is registered over the old one without a DeRegister in between, and
    // that call is expected to succeed.
    for (int i = 0; i < 40; ++i) {
        ForwardingTransport* old = transports.back().get();
        ASSERT_TRUE(WaitUntil([&] { return old->calls() > 0; }, kDeadline));
        transports.push_back(std::make_unique<ForwardingTransport>(*b.engine, b.channel));
        ASSERT_EQ(a.engine->RegisterExternalTransport(a.channel, *transports.back()), 0);
        old->Retire();
    }
    // After the final DeRegister the last transport is retired too, so any later send by A also
    // counts as late.
    ASSERT_EQ(a.engine->DeRegisterExternalTransport(a.channel), 0);
    transports.back()->Retire();
    // A's tone reached B through the chain of transports.
    EXPECT_GT(TailMarginDb(b.playout->Take(), 1000.0, 200), 20.0);
    EXPECT_EQ(RetiredMemory::lateCalls.load(), 0);
}

}  // namespace
}  // namespace orvale::testing

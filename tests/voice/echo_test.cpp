// SPDX-License-Identifier: GPL-3.0-or-later
// Echo cancellation with a simulated echo path: the `file` device feeds a delayed, attenuated
// copy of A's playout back into A's microphone, beside A's own (near-end) talk. What B hears of
// its own signal is the echo left in what A sends.
#include <gtest/gtest.h>

#include <cstdint>

#include "voice/audio_test_util.h"
#include "voice/voice_endpoint.h"

namespace orvale::testing {
namespace {

constexpr int kRate = 16000;

// Speech-like far-end: noise shaped by a slow syllable envelope.
struct FarEndSource {
    uint32_t seed = 1;
    size_t t = 0;
    double low = 0.0;
    void Fill(int16_t* out, size_t samples)
    {
        for (size_t i = 0; i < samples; ++i, ++t) {
            seed = seed * 1664525u + 1013904223u;
            const double white = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
            low += 0.3 * (white - low);  // gentle low-pass
            const double envelope = 0.6 + 0.4 * std::sin(2.0 * 3.14159 * 3.0 * t / kRate);
            out[i] = static_cast<int16_t>(12000.0 * envelope * low);
        }
    }
};

// Echo left in A's sent signal, in dB relative to B's own signal, measured at B once the
// canceller had time to converge. A talks (600 Hz) only during the first second.
double ResidualEchoDb(bool cancel)
{
    Endpoint a([](voice::AudioDeviceConfig& config) {
        config.echoDelayMs = 50;
        config.echoGain = 0.5;
    });
    Endpoint b;
    a.engine->SetEcStatus(cancel, 1);
    auto far = std::make_shared<FarEndSource>();
    *b.source = [far](int16_t* out, size_t samples) { far->Fill(out, samples); };
    auto near = std::make_shared<ToneSource>();
    near->hz = 600.0;
    near->amplitude = 3000.0;
    auto ticks = std::make_shared<int>(0);
    *a.source = [near, ticks](int16_t* out, size_t samples) {
        if ((*ticks)++ < 100) {
            near->Fill(out, samples);
        }
    };
    a.ConnectTo(b, 107);
    b.ConnectTo(a, 107);
    Wait(3500);
    b.playout->Clear();
    Wait(1500);
    const auto atB = b.playout->Take();
    const double echo = Rms(atB);
    // B's own signal as A's loudspeaker played it.
    const auto atA = a.playout->Take();
    const double reference = Rms(atA.data() + atA.size() - 16000, 16000);
    return 20.0 * std::log10(std::max(echo, 0.1) / reference);
}

TEST(EchoCancellationTest, CancellerRemovesAtLeast15dBOfEcho)
{
    const double off = ResidualEchoDb(false);
    const double on = ResidualEchoDb(true);
    RecordProperty("echo_off_db", std::to_string(off));
    RecordProperty("echo_on_db", std::to_string(on));
    EXPECT_NEAR(off, -6.0, 2.0);  // the echo path: gain 0.5
    EXPECT_LT(on, off - 15.0);
}

TEST(AudioProcessingTest, ModesFollowTheEngineNumbers)
{
    auto engine = voice::VoiceEngine::Create();
    bool enabled = false;
    int mode = 0;
    ASSERT_EQ(engine->SetNsStatus(true, 6), 0);
    ASSERT_EQ(engine->SetNsStatus(false, 0), 0);
    engine->GetNsStatus(enabled, mode);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(mode, 6);  // "off" keeps the level for the next "on"
    ASSERT_EQ(engine->SetEcStatus(true, 1), 0);
    engine->GetEcStatus(enabled, mode);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(engine->SetAgcStatus(true, 1), 0);
    engine->GetAgcStatus(enabled, mode);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(engine->SetNsStatus(true, 7), -1);
}

}  // namespace
}  // namespace orvale::testing

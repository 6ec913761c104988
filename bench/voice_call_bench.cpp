// SPDX-License-Identifier: GPL-3.0-or-later
// Real-time measurements of a loopback call between two engines on the file devices:
// mouth-to-ear delay of a tone burst (A's microphone to B's loudspeaker, 20 ms packets), and the
// process CPU share while the call runs with echo cancellation and noise suppression on.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>

#include "voice/voice_engine.h"

namespace {

using namespace orvale::voice;
using Clock = std::chrono::steady_clock;

// State shared under mutex by A's capture callback, B's playout callback and the benchmark loop.
// The loop sets armed; capture turns it into pending and stamps burstSent; playout stores
// lastDelayMs and clears pending. capturedSamples counts the burst samples already written, and
// lastDelayMs stays -1 until a burst is heard.
struct BurstProbe {
    std::mutex mutex;
    size_t capturedSamples = 0;
    Clock::time_point burstSent{};
    bool armed = false;
    bool pending = false;
    double lastDelayMs = -1.0;
};

// One side of the call; channel stays -1 until CreateChannel.
struct CallEnd {
    std::unique_ptr<VoiceEngine> engine = VoiceEngine::Create();
    int channel = -1;
};

// Sends from's channel to to's receiving port on loopback and picks the send codec by scanning the
// engine's codec list for payloadType. When several entries match, the last one wins; when none
// matches, SetSendCodec is never called. Receive, playout and send are then started in that order.
void Connect(CallEnd& from, CallEnd& to, int payloadType)
{
    from.engine->SetSendDestination(from.channel, to.engine->GetLocalReceiverPort(to.channel),
                                    "127.0.0.1");
    for (int i = 0; i < from.engine->NumOfCodecs(); ++i) {
        CodecInst codec{};
        from.engine->GetCodec(i, codec);
        if (codec.pltype == payloadType) {
            from.engine->SetSendCodec(from.channel, codec);
        }
    }
    from.engine->StartReceive(from.channel);
    from.engine->StartPlayout(from.channel);
    from.engine->StartSend(from.channel);
}

// A: microphone gives a 20 ms 1 kHz burst when armed. B: loudspeaker watches for it.
void BM_MouthToEarDelay(benchmark::State& state)
{
    const int payloadType = static_cast<int>(state.range(0));
    // Held by shared pointer so that each callback holds its own reference to the probe.
    auto probe = std::make_shared<BurstProbe>();
    CallEnd a;
    CallEnd b;
    AudioDeviceConfig aDevices;
    aDevices.kind = "file";
    aDevices.captureSource = [probe](int16_t* out, size_t samples) {
        std::lock_guard lock(probe->mutex);
        if (probe->armed) {
            probe->armed = false;
            probe->pending = true;
            probe->burstSent = Clock::now();  // the frame's audio ends now
            probe->capturedSamples = 0;
        }
        // The burst lasts 320 samples (20 ms at 16,000 samples per second) of a 1 kHz tone with
        // amplitude 12,000. Each call writes its whole frame once the count starts under 320, and
        // frames outside the burst are left untouched.
        if (probe->pending && probe->capturedSamples < 320) {
            for (size_t i = 0; i < samples; ++i, ++probe->capturedSamples) {
                out[i] = static_cast<int16_t>(12000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                                 probe->capturedSamples / 16000.0));
            }
        }
    };
    AudioDeviceConfig bDevices;
    bDevices.kind = "file";
    bDevices.playoutSink = [probe](const int16_t* in, size_t samples) {
        int peak = 0;
        for (size_t i = 0; i < samples; ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(in[i])));
        }
        std::lock_guard lock(probe->mutex);
        // A frame counts as the burst only after at least 160 of its samples were captured and its
        // peak exceeds 3,000, a quarter of the tone's amplitude. For example, 85 ms between
        // burstSent and this frame is reported as 95 ms.
        if (probe->pending && probe->capturedSamples >= 160 && peak > 3000) {
            // The frame starts playing now; the burst left the mouth one frame before its
            // capture was handed over.
            const auto delay = Clock::now() - probe->burstSent;
            probe->lastDelayMs = std::chrono::duration<double, std::milli>(delay).count() + 10.0;
            probe->pending = false;
        }
    };
    a.engine->Init(aDevices);
    b.engine->Init(bDevices);
    a.channel = a.engine->CreateChannel();
    b.channel = b.engine->CreateChannel();
    a.engine->SetLocalReceiver(a.channel, 0, -1, "127.0.0.1");
    b.engine->SetLocalReceiver(b.channel, 0, -1, "127.0.0.1");
    Connect(a, b, payloadType);
    Connect(b, a, payloadType);
    // Half a second lets both directions start flowing before the first burst.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    double total = 0.0;
    int measured = 0;
    // Each iteration arms one burst and waits 400 ms. A burst not heard by then is left out of the
    // average, and pending is cleared so it cannot be matched later.
    for (auto _ : state) {
        {
            std::lock_guard lock(probe->mutex);
            probe->armed = true;
            probe->lastDelayMs = -1.0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        std::lock_guard lock(probe->mutex);
        if (probe->lastDelayMs > 0) {
            total += probe->lastDelayMs;
            ++measured;
        }
        probe->pending = false;
    }
    state.counters["mouth_to_ear_ms"] = measured > 0 ? total / measured : -1.0;
    state.counters["bursts_heard"] = measured;
    int jitterDelay = 0;
    // The playout delay is read once from B, after all bursts.
    b.engine->GetPlayoutDelayMs(b.channel, jitterDelay);
    state.counters["jitter_buffer_ms"] = jitterDelay;
}
BENCHMARK(BM_MouthToEarDelay)
    ->Arg(0)
    ->Arg(111)
    ->Arg(9)
    ->Arg(18)
    ->Arg(107)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Both ends run in this process: the CPU share of one end is half of what the process used.
void BM_RunningCallCpuShare(benchmark::State& state)
{
    const int payloadType = static_cast<int>(state.range(0));
    CallEnd a;
    CallEnd b;
    AudioDeviceConfig devices;
    devices.kind = "file";
    // The 700 Hz tone advances its phase by 2π·700/16000, about 0.275 radians, per sample.
    auto phase = std::make_shared<double>(0.0);
    devices.captureSource = [phase](int16_t* out, size_t samples) {
        for (size_t i = 0; i < samples; ++i) {
            out[i] = static_cast<int16_t>(5000.0 * std::sin(*phase));
            *phase += 2.0 * std::numbers::pi * 700.0 / 16000.0;
        }
    };
    a.engine->Init(devices);
    b.engine->Init(devices);
    for (CallEnd* end : {&a, &b}) {
        end->engine->SetEcStatus(true, 1);
        end->engine->SetNsStatus(true, 6);
        end->channel = end->engine->CreateChannel();
        end->engine->SetLocalReceiver(end->channel, 0, -1, "127.0.0.1");
    }
    Connect(a, b, payloadType);
    Connect(b, a, payloadType);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double share = 0.0;
    for (auto _ : state) {
        const double cpuStart = ProcessCpuSeconds();
        const auto wallStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double cpu = ProcessCpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
        // For example, 0.6 CPU seconds over 3 wall seconds is 20% of a core for the process,
        // reported as 10% per end.
        share = 100.0 * cpu / wall / 2.0;
    }
    state.counters["cpu_pct_of_core_per_end"] = share;
}
BENCHMARK(BM_RunningCallCpuShare)
    ->Arg(0)
    ->Arg(111)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

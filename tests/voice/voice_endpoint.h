// SPDX-License-Identifier: GPL-3.0-or-later
// A test endpoint: a voice engine on the `file` device whose microphone is a generator function
// and whose playout is collected in memory.
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "common/wait_until.h"
#include "voice/voice_engine.h"

namespace orvale::testing {

// A sine source that keeps its phase across calls.
struct ToneSource {
    double hz = 0.0;
    double amplitude = 8000.0;
    double phase = 0.0;
    void Fill(int16_t* out, size_t samples)
    {
        // The step assumes 16000 samples per second; for example, 1000 Hz advances the phase by
        // 2π/16 per sample.
        const double step = 2.0 * std::numbers::pi * hz / 16000.0;
        for (size_t i = 0; i < samples; ++i) {
            out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
            phase += step;
        }
        // Wrapping the phase once per call keeps it small while the tone stays continuous across
        // calls, so long runs do not lose precision in sin.
        phase = std::fmod(phase, 2.0 * std::numbers::pi);
    }
};

// Playout is added from the engine's side while the test reads it, and both sides take the mutex.
class PlayoutCollector {
public:
    void Add(const int16_t* samples, size_t count)
    {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), samples, samples + count);
    }
    std::vector<int16_t> Take()
    {
        std::lock_guard lock(mutex_);
        std::vector<int16_t> out;
        // Swapping hands over everything collected so far and leaves the collector empty for the
        // next Take.
        out.swap(samples_);
        return out;
    }
    void Clear() { Take(); }

private:
    std::mutex mutex_;
    std::vector<int16_t> samples_;
};

struct Endpoint {
    std::unique_ptr<voice::VoiceEngine> engine = voice::VoiceEngine::Create();
    std::shared_ptr<PlayoutCollector> playout = std::make_shared<PlayoutCollector>();
    // The generator sits behind a shared pointer so that SendTone can replace it after Init, and
    // the capture callback, which holds its own copy of the pointer, sees the change.
    std::shared_ptr<std::function<void(int16_t*, size_t)>> source =
        std::make_shared<std::function<void(int16_t*, size_t)>>();
    int channel = -1;

    // Starts the engine on the file device; `configure` may change the device settings.
    explicit Endpoint(const std::function<void(voice::AudioDeviceConfig&)>& configure = {})
    {
        voice::AudioDeviceConfig config;
        config.kind = "file";
        auto sourceRef = source;
        config.captureSource = [sourceRef](int16_t* out, size_t samples) {
            // While no generator is set, the capture buffer is left as the engine passed it.
            if (*sourceRef) {
                (*sourceRef)(out, samples);
            }
        };
        auto playoutRef = playout;
        config.playoutSink = [playoutRef](const int16_t* in, size_t samples) {
            playoutRef->Add(in, samples);
        };
        // configure runs after the file device's callbacks are filled in, so it can replace them
        // as well as change other settings.
        if (configure) {
            configure(config);
        }
        engine->Init(config);
        channel = engine->CreateChannel();
        // port() reads this receiver's port back from the engine, and another endpoint's ConnectTo
        // sends there.
        engine->SetLocalReceiver(channel, 0, -1, "127.0.0.1");
    }

    void SendTone(double hz, double amplitude = 8000.0)
    {
        // Each call starts a fresh ToneSource at phase 0 with its own state.
        auto tone = std::make_shared<ToneSource>();
        tone->hz = hz;
        tone->amplitude = amplitude;
        *source = [tone](int16_t* out, size_t samples) { tone->Fill(out, samples); };
    }

    int port() { return engine->GetLocalReceiverPort(channel); }

    // Sends to `peer` with the codec of `payloadType` and starts everything.
    void ConnectTo(Endpoint& peer, int payloadType)
    {
        engine->SetSendDestination(channel, peer.port(), "127.0.0.1");
        // The peer's port is read above, so the peer must already be constructed. If no codec has
        // this payload type, the send codec stays unchanged; if several do, the last one wins.
        for (int i = 0; i < engine->NumOfCodecs(); ++i) {
            voice::CodecInst codec{};
            engine->GetCodec(i, codec);
            if (codec.pltype == payloadType) {
                engine->SetSendCodec(channel, codec);
            }
        }
        engine->StartReceive(channel);
        engine->StartPlayout(channel);
        engine->StartSend(channel);
    }
};

inline void Wait(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace orvale::testing

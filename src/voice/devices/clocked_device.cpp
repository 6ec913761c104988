// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in `null` and `file` devices: their own thread ticks every 10 ms of wall time.
// `null` captures silence and discards playout; `file` captures from a WAV file (or a source
// function) and writes playout to a WAV file (or a sink function), optionally feeding an echo of
// the playout back into the capture. The output file is written from the device's first start to
// its destruction, across stops.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

#include "common/log.h"
#include "voice/devices/audio_device.h"
#include "voice/resampler.h"
#include "voice/wav_file.h"

namespace orvale::voice {
namespace {

class ClockedDevice final : public AudioDevice {
public:
    ClockedDevice(const AudioDeviceConfig& config, bool fileKind)
        : config_(config), fileKind_(fileKind)
    {
        if (!fileKind_) {
            config_ = AudioDeviceConfig{};
        }
    }
    ~ClockedDevice() override { Stop(); }

    const char* Kind() const override { return fileKind_ ? "file" : "null"; }
    std::vector<DeviceName> PlayoutDevices() override { return {{Kind(), Kind()}}; }
    std::vector<DeviceName> RecordingDevices() override { return {{Kind(), Kind()}}; }
    bool SetPlayoutDevice(int index) override { return index == -1 || index == 0; }
    bool SetRecordingDevice(int index) override { return index == -1 || index == 0; }
    int DelayMs() const override { return config_.echoDelayMs; }
    bool running() const override { return thread_.joinable(); }

    bool Start(AudioDeviceSink* sink) override
    {
        if (thread_.joinable()) {
            return true;
        }
        LoadInput();
        // One output file for the device's life: a call put on hold and resumed stops and starts
        // the device, and its playout continues in the same file.
        if (!config_.outputPath.empty() && !output_.open() && !output_.Open(config_.outputPath, kDeviceRate)) {
            LogWarning("file audio device: cannot write %s", config_.outputPath.c_str());
        }
        echo_.assign(static_cast<size_t>(config_.echoDelayMs) * kDeviceRate / 1000, 0);
        echoPos_ = 0;
        stop_ = false;
        thread_ = std::thread([this, sink] { Run(sink); });
        return true;
    }

    void Stop() override
    {
        if (!thread_.joinable()) {
            return;
        }
        stop_ = true;
        thread_.join();
        // Complete as a file while the device rests; closed with the device.
        output_.Sync();
    }

private:
    void LoadInput()
    {
        input_.clear();
        inputPos_ = 0;
        if (config_.inputPath.empty() || config_.captureSource) {
            return;
        }
        WavData wav;
        if (!ReadWavFile(config_.inputPath, wav)) {
            LogWarning("file audio device: cannot read %s", config_.inputPath.c_str());
            return;
        }
        Resampler resampler;
        resampler.Process(wav.samples.data(), wav.samples.size(), wav.rate, kDeviceRate, input_);
    }

    void Capture(int16_t* capture)
    {
        std::fill(capture, capture + kDeviceFrame, 0);
        if (config_.captureSource) {
            config_.captureSource(capture, kDeviceFrame);
        } else if (!input_.empty()) {
            for (size_t i = 0; i < kDeviceFrame; ++i) {
                if (inputPos_ >= input_.size()) {
                    if (!config_.loopInput) {
                        break;
                    }
                    inputPos_ = 0;
                }
                capture[i] = input_[inputPos_++];
            }
        }
        if (!echo_.empty() && config_.echoGain != 0.0) {
            for (size_t i = 0; i < kDeviceFrame; ++i) {
                const double value =
                    capture[i] + config_.echoGain * echo_[(echoPos_ + i) % echo_.size()];
                capture[i] =
                    static_cast<int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
            }
        }
    }

    void Render(const int16_t* playout)
    {
        if (output_.open()) {
            output_.Write(playout, kDeviceFrame);
        }
        if (config_.playoutSink) {
            config_.playoutSink(playout, kDeviceFrame);
        }
        if (!echo_.empty()) {
            // The oldest samples were just read into the capture: overwrite them.
            for (size_t i = 0; i < kDeviceFrame; ++i) {
                echo_[(echoPos_ + i) % echo_.size()] = playout[i];
            }
            echoPos_ = (echoPos_ + kDeviceFrame) % echo_.size();
        }
    }

    void Run(AudioDeviceSink* sink)
    {
        using Clock = std::chrono::steady_clock;
        constexpr auto kTick = std::chrono::milliseconds(10);
        auto next = Clock::now();
        int16_t capture[kDeviceFrame];
        int16_t playout[kDeviceFrame];
        while (!stop_) {
            Capture(capture);
            std::fill(playout, playout + kDeviceFrame, 0);
            sink->OnAudioTick(capture, playout);
            Render(playout);
            if (!sink->KeepRunning()) {
                output_.Sync();  // complete as a file while the device rests
                break;
            }
            next += kTick;
            const auto now = Clock::now();
            if (now - next > std::chrono::milliseconds(200)) {
                next = now;  // the machine stalled: do not race to catch up
            }
            std::this_thread::sleep_until(next);
        }
    }

    AudioDeviceConfig config_;
    bool fileKind_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<int16_t> input_;
    size_t inputPos_ = 0;
    WavWriter output_;
    std::vector<int16_t> echo_;
    size_t echoPos_ = 0;
};

}  // namespace

std::unique_ptr<AudioDevice> CreateClockedDevice(const AudioDeviceConfig& config, bool fileKind)
{
    return std::make_unique<ClockedDevice>(config, fileKind);
}

}  // namespace orvale::voice

// SPDX-License-Identifier: GPL-3.0-or-later
// Audio device layer: a device pair (capture and playout) ticking every 10 ms at 16 kHz mono.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voice/audio_device_config.h"

namespace orvale::voice {

inline constexpr int kDeviceRate = 16000;
inline constexpr size_t kDeviceFrame = 160;

// Called on the device's thread with 10 ms of capture; fills 10 ms of playout.
class AudioDeviceSink {
public:
    virtual ~AudioDeviceSink() = default;
    virtual void OnAudioTick(const int16_t* capture, int16_t* playout) = 0;
    // Asked by a device that keeps its own clock after each tick: false ends its thread at once
    // (nothing left to play or send), so an idle engine costs no wake-ups. The owner stops and
    // starts the device again when something needs it.
    virtual bool KeepRunning() { return true; }
};

struct DeviceName {
    std::string name;  // readable
    std::string guid;  // stable identifier
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual const char* Kind() const = 0;
    virtual std::vector<DeviceName> PlayoutDevices() = 0;
    virtual std::vector<DeviceName> RecordingDevices() = 0;
    // index -1 is the system default. False for an index out of range.
    virtual bool SetPlayoutDevice(int index) = 0;
    virtual bool SetRecordingDevice(int index) = 0;
    virtual bool Start(AudioDeviceSink* sink) = 0;
    virtual void Stop() = 0;
    virtual bool running() const = 0;
    // Capture plus playout latency, the delay the echo canceller starts from.
    virtual int DelayMs() const = 0;
};

std::unique_ptr<AudioDevice> CreateClockedDevice(const AudioDeviceConfig& config, bool fileKind);
// nullptr when no sound server answers.
std::unique_ptr<AudioDevice> CreatePulseDevice();
// Picks the device of `config` (and ORVALE_AUDIO*); "auto" without a server gives `null` and
// one warning.
std::unique_ptr<AudioDevice> CreateAudioDevice(const AudioDeviceConfig& config);

}  // namespace orvale::voice

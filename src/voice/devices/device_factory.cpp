// SPDX-License-Identifier: GPL-3.0-or-later
// Chooses the audio device layer from the configuration and the ORVALE_AUDIO* variables.
#include <cstdlib>

#include "common/log.h"
#include "voice/devices/audio_device.h"

namespace orvale::voice {

// Works on a copy, so the caller's config is left unchanged. Only a kind of "auto" reads the
// environment. After that, "null" and "file" build the clocked device, passing true only for
// "file". Any kind other than "pulse" or "auto" logs a warning and gets the null device. The rest
// try the sound server first and fall back to the null device.
std::unique_ptr<AudioDevice> CreateAudioDevice(const AudioDeviceConfig& requested)
{
    AudioDeviceConfig config = requested;
    if (config.kind == "auto") {
        if (const char* kind = std::getenv("ORVALE_AUDIO"); kind != nullptr && *kind != '\0') {
            config.kind = kind;
        }
        if (const char* in = std::getenv("ORVALE_AUDIO_IN"); in != nullptr) {
            config.inputPath = in;
        }
        if (const char* out = std::getenv("ORVALE_AUDIO_OUT"); out != nullptr) {
            config.outputPath = out;
        }
    }
    if (config.kind == "null" || config.kind == "file") {
        return CreateClockedDevice(config, config.kind == "file");
    }
    // A kind still "auto" because ORVALE_AUDIO was unset or empty reaches this point and is
    // handled like "pulse".
    if (config.kind != "pulse" && config.kind != "auto") {
        LogWarning("unknown audio device kind \"%s\"; using the null device", config.kind.c_str());
        return CreateClockedDevice(config, false);
    }
    if (auto pulse = CreatePulseDevice()) {
        return pulse;
    }
    LogWarning(
        "no sound server (PulseAudio) answers: calls run on the null audio device, "
        "without sound");
    return CreateClockedDevice(config, false);
}

}  // namespace orvale::voice

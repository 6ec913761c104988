// SPDX-License-Identifier: GPL-3.0-or-later
// Which audio device layer the voice engine uses, and the settings of the built-in devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvale::voice {

// "auto" tries PulseAudio and falls back to "null"; "pulse", "null" and "file" force one. The
// variable ORVALE_AUDIO overrides "auto" (and ORVALE_AUDIO_IN / ORVALE_AUDIO_OUT set the files).
struct AudioDeviceConfig {
    std::string kind = "auto";
    // file device: WAV played into the microphone (any rate, repeated when `loopInput`), and WAV
    // written with what is played out (16 kHz mono). Either may be empty.
    std::string inputPath;
    std::string outputPath;
    bool loopInput = true;
    // file device, for tests: capture and playout through functions (16 kHz, 160 samples per
    // call, on the device thread). The source replaces the input file when set.
    std::function<void(int16_t* capture, size_t samples)> captureSource;
    std::function<void(const int16_t* playout, size_t samples)> playoutSink;
    // file device: an echo path feeding a copy of the playout, `echoDelayMs` late and scaled by
    // `echoGain`, back into the capture.
    int echoDelayMs = 0;
    double echoGain = 0.0;
};

}  // namespace orvale::voice

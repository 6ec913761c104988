// SPDX-License-Identifier: GPL-3.0-or-later
// Echo cancellation, gain control and noise suppression of the microphone signal
// (webrtc-audio-processing), with the voice engine's mode numbers.
#pragma once

#include <cstdint>
#include <memory>

namespace orvale::voice {

// Echo modes: 0 unchanged, 1 default (full canceller, moderate suppression), 2 conference (high
// suppression), 3 full canceller keeping its suppression, 4 mobile echo control.
// Gain modes: 0 unchanged, 1 default (adaptive analog), 2 adaptive analog, 3 adaptive digital,
// 4 fixed digital.
// Noise modes: 0 unchanged, 1 default (moderate), 2 conference (high), 3 low, 4 moderate, 5 high,
// 6 very high.
class AudioProcessor {
public:
    AudioProcessor();
    ~AudioProcessor();
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    bool SetEcStatus(bool enable, int mode);
    bool SetAgcStatus(bool enable, int mode);
    bool SetNsStatus(bool enable, int mode);
    void GetEcStatus(bool& enabled, int& mode) const;
    void GetAgcStatus(bool& enabled, int& mode) const;
    void GetNsStatus(bool& enabled, int& mode) const;
    bool anyEnabled() const { return ec_ || agc_ || ns_; }

    // The signal played out, 10 ms at 16 kHz (the echo canceller's reference).
    void AnalyzeRender(const int16_t* playout);
    // Processes 10 ms of microphone signal at 16 kHz in place. `analogLevel` (0..255) is the
    // microphone volume before; gain control may change it.
    void ProcessCapture(int16_t* capture, int delayMs, int& analogLevel);

private:
    void Apply();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool ec_ = false;
    int ecMode_ = 1;
    bool agc_ = false;
    int agcMode_ = 1;
    bool ns_ = false;
    int nsMode_ = 1;
};

}  // namespace orvale::voice

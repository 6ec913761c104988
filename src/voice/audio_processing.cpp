// SPDX-License-Identifier: GPL-3.0-or-later
// Audio processing over webrtc-audio-processing 0.3: frames of 10 ms at 16 kHz; the stream delay
// and analog level are set before every frame (else the library refuses the frame).
#include "voice/audio_processing.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstring>
#include <mutex>

#include "voice/devices/audio_device.h"

namespace orvale::voice {

struct AudioProcessor::Impl {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::AudioFrame frame;
    std::mutex mutex;  // settings from the control thread, frames from the audio thread
};

// Sets up the processing module for mono input, output and reverse stream at the device rate,
// fixes the frame format once, then calls Apply so the library matches the mode fields (all three
// features off) from the start.
AudioProcessor::AudioProcessor() : impl_(std::make_unique<Impl>())
{
    webrtc::Config config;
    // Turns the library's experimental gain control off, so the gain mode chosen in Apply is the
    // one in effect.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    impl_->apm.reset(webrtc::AudioProcessing::Create(config));
    impl_->apm->Initialize(kDeviceRate, kDeviceRate, kDeviceRate, webrtc::AudioProcessing::kMono,
                           webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono);
    impl_->apm->echo_cancellation()->enable_drift_compensation(false);
    // The same 0..255 range that ProcessCapture receives and returns as `analogLevel`.
    impl_->apm->gain_control()->set_analog_level_limits(0, 255);
    // The process methods only refill the samples and the count, so rate and channel count are set
    // here once.
    impl_->frame.sample_rate_hz_ = kDeviceRate;
    impl_->frame.samples_per_channel_ = kDeviceFrame;
    impl_->frame.num_channels_ = 1;
    Apply();
}

AudioProcessor::~AudioProcessor() = default;

// Pushes the enable flags and mode numbers into the library. Setters call it with the mutex held;
// the constructor calls it before the object is shared.
void AudioProcessor::Apply()
{
    webrtc::AudioProcessing& apm = *impl_->apm;
    // Mode 4 selects the mobile echo control instead of the full canceller, so at most one of the
    // two is on, and both are off while `ec_` is false.
    const bool mobile = ecMode_ == 4;
    apm.echo_cancellation()->Enable(ec_ && !mobile);
    apm.echo_control_mobile()->Enable(ec_ && mobile);
    // `ecMode_` only ever holds 1, 2 or 4, because SetEcStatus rewrites 3. Mode 4 leaves the
    // suppression level untouched.
    if (ecMode_ == 1) {
        apm.echo_cancellation()->set_suppression_level(
            webrtc::EchoCancellation::kModerateSuppression);
    } else if (ecMode_ == 2) {
        apm.echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    }

    apm.gain_control()->Enable(agc_);
    // Gain modes 1 and 2 both fall through to adaptive analog.
    switch (agcMode_) {
        case 3:
            apm.gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
            break;
        case 4:
            apm.gain_control()->set_mode(webrtc::GainControl::kFixedDigital);
            break;
        default:
            apm.gain_control()->set_mode(webrtc::GainControl::kAdaptiveAnalog);
            break;
    }

    apm.noise_suppression()->Enable(ns_);
    // Indexed directly by the noise mode number. Entry 0 is never read, because SetNsStatus never
    // stores 0; it keeps the indices equal to the mode numbers.
    static constexpr webrtc::NoiseSuppression::Level kLevels[] = {
        webrtc::NoiseSuppression::kModerate, webrtc::NoiseSuppression::kModerate,
        webrtc::NoiseSuppression::kHigh,     webrtc::NoiseSuppression::kLow,
        webrtc::NoiseSuppression::kModerate, webrtc::NoiseSuppression::kHigh,
        webrtc::NoiseSuppression::kVeryHigh,
    };
    apm.noise_suppression()->set_level(kLevels[nsMode_]);
    // The high-pass filter follows whether any of the three features is on.
    apm.high_pass_filter()->Enable(anyEnabled());
}

// An out-of-range mode returns false and changes nothing. Mode 0 changes only the enable flag.
bool AudioProcessor::SetEcStatus(bool enable, int mode)
{
    if (mode < 0 || mode > 4) {
        return false;
    }
    std::lock_guard lock(impl_->mutex);
    ec_ = enable;
    if (mode != 0) {
        // 3 keeps the suppression level of the last full-canceller mode.
        ecMode_ = mode == 3 ? (ecMode_ == 4 ? 1 : ecMode_) : mode;
    }
    Apply();
    return true;
}

bool AudioProcessor::SetAgcStatus(bool enable, int mode)
{
    if (mode < 0 || mode > 4) {
        return false;
    }
    std::lock_guard lock(impl_->mutex);
    agc_ = enable;
    if (mode != 0) {
        agcMode_ = mode;
    }
    Apply();
    return true;
}

bool AudioProcessor::SetNsStatus(bool enable, int mode)
{
    if (mode < 0 || mode > 6) {
        return false;
    }
    std::lock_guard lock(impl_->mutex);
    ns_ = enable;
    if (mode != 0) {
        nsMode_ = mode;
    }
    Apply();
    return true;
}

void AudioProcessor::GetEcStatus(bool& enabled, int& mode) const
{
    std::lock_guard lock(impl_->mutex);
    enabled = ec_;
    mode = ecMode_;
}

void AudioProcessor::GetAgcStatus(bool& enabled, int& mode) const
{
    std::lock_guard lock(impl_->mutex);
    enabled = agc_;
    mode = agcMode_;
}

void AudioProcessor::GetNsStatus(bool& enabled, int& mode) const
{
    std::lock_guard lock(impl_->mutex);
    enabled = ns_;
    mode = nsMode_;
}

void AudioProcessor::AnalyzeRender(const int16_t* playout)
{
    std::lock_guard lock(impl_->mutex);
    // The echo reference is only fed while echo cancellation is on. Each call copies exactly one
    // device frame.
    if (!ec_) {
        return;
    }
    webrtc::AudioFrame& frame = impl_->frame;
    std::memcpy(frame.data_, playout, kDeviceFrame * sizeof(int16_t));
    frame.samples_per_channel_ = kDeviceFrame;
    impl_->apm->ProcessReverseStream(&frame);
}

void AudioProcessor::ProcessCapture(int16_t* capture, int delayMs, int& analogLevel)
{
    std::lock_guard lock(impl_->mutex);
    // With every feature off, the capture samples and `analogLevel` are left as they are.
    if (!anyEnabled()) {
        return;
    }
    webrtc::AudioFrame& frame = impl_->frame;
    std::memcpy(frame.data_, capture, kDeviceFrame * sizeof(int16_t));
    frame.samples_per_channel_ = kDeviceFrame;
    impl_->apm->set_stream_delay_ms(delayMs);
    impl_->apm->gain_control()->set_stream_analog_level(analogLevel);
    // On a library error the capture buffer keeps the raw samples. The level is only taken back
    // from the library when gain control is on.
    if (impl_->apm->ProcessStream(&frame) == webrtc::AudioProcessing::kNoError) {
        std::memcpy(capture, frame.data_, kDeviceFrame * sizeof(int16_t));
        if (agc_) {
            analogLevel = impl_->apm->gain_control()->stream_analog_level();
        }
    }
}

}  // namespace orvale::voice

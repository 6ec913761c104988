// SPDX-License-Identifier: GPL-3.0-or-later
// The voice engine: channel table, device lifecycle, and the 10 ms audio tick.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/log.h"
#include "voice/voice_engine_impl.h"

namespace orvale::voice {

// The only way to obtain an engine. The caller owns it through the returned pointer.
std::unique_ptr<VoiceEngine> VoiceEngine::Create()
{
    return std::make_unique<VoiceEngineImpl>();
}

VoiceEngineImpl::~VoiceEngineImpl()
{
    // Stops the device and every channel before the members go away.
    Terminate();
}

// Stores the code for later retrieval and returns -1, so callers can write `return Fail(code)`.
int VoiceEngineImpl::Fail(int error)
{
    lastError_ = error;
    return -1;
}

// Returns a shared_ptr so the channel stays usable after mutex_ is released, even if DeleteChannel
// removes it meanwhile. A miss also sets lastError_.
std::shared_ptr<Channel> VoiceEngineImpl::Find(int channel)
{
    std::lock_guard lock(mutex_);
    auto found = channels_.find(channel);
    if (found == channels_.end()) {
        lastError_ = kVoiceBadChannel;
        return nullptr;
    }
    return found->second;
}

int VoiceEngineImpl::RegisterVoiceEngineObserver(VoiceEngineObserver& observer)
{
    observer_.Set(&observer);
    return 0;
}

int VoiceEngineImpl::DeRegisterVoiceEngineObserver()
{
    observer_.Set(nullptr);
    return 0;
}

int VoiceEngineImpl::Init(const AudioDeviceConfig& devices)
{
    // The new device is built before taking deviceMutex_, so creation does not hold the lock.
    auto device = CreateAudioDevice(devices);
    {
        std::lock_guard lock(deviceMutex_);
        if (device_) {
            // Any earlier device is stopped before it is replaced and destroyed.
            device_->Stop();
        }
        deviceEnded_ = false;
        device_ = std::move(device);
        // Cached here and passed to the capture processor on every tick.
        deviceDelayMs_ = device_->DelayMs();
        initialized_ = true;
    }
    // Called after the lock is released because UpdateDeviceLocked takes deviceMutex_ itself. It
    // starts the device only if something already needs it.
    UpdateDevice();
    return 0;
}

int VoiceEngineImpl::Terminate()
{
    // Locks are taken as deviceMutex_ then mutex_, the same order UpdateDeviceLocked uses through
    // DeviceNeeded.
    std::map<int, std::shared_ptr<Channel>> channels;
    {
        std::lock_guard deviceLock(deviceMutex_);
        if (device_) {
            // Stopping the device first means no tick runs while the channels below are being
            // stopped.
            device_->Stop();
            device_.reset();
        }
        deviceEnded_ = false;
        std::lock_guard lock(mutex_);
        channels.swap(channels_);
        initialized_ = false;
    }
    // The channels are stopped outside both locks, from the table that was swapped out.
    for (auto& [id, channel] : channels) {
        channel->StopSend();
        channel->StopReceive();
        channel->StopPlayout();
    }
    micRecorder_.Stop();
    return 0;
}

const char* VoiceEngineImpl::DeviceKind() const
{
    std::lock_guard lock(deviceMutex_);
    // Returns an empty string when there is no device.
    return device_ ? device_->Kind() : "";
}

// Called with deviceMutex_ held. It takes mutex_ and then soundMutex_ in turn, never both at once,
// and the tone check still runs under soundMutex_.
bool VoiceEngineImpl::DeviceNeeded()
{
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, channel] : channels_) {
            if (channel->playing() || channel->sending()) {
                return true;
            }
        }
    }
    std::lock_guard lock(soundMutex_);
    for (const auto& sound : sounds_) {
        if (sound.active) {
            return true;
        }
    }
    return localTone_.active();
}

void VoiceEngineImpl::UpdateDevice()
{
    if (!UpdateDeviceLocked()) {
        // Told with no engine lock held: the observer may call back into the engine.
        observer_.Use([](VoiceEngineObserver* observer) {
            if (observer != nullptr) {
                observer->CallbackOnError(-1, kVoiceDeviceError);
            }
        });
    }
}

// Takes deviceMutex_ itself. Returns false only when a needed device fails to start, and true when
// there is no device.
bool VoiceEngineImpl::UpdateDeviceLocked()
{
    std::lock_guard lock(deviceMutex_);
    if (!device_) {
        return true;
    }
    const bool needed = DeviceNeeded();
    // deviceEnded_ is set by KeepRunning when the audio thread chose to finish. It must be joined
    // before the device can start again.
    if (needed && deviceEnded_) {
        device_->Stop();  // joins the thread that ended itself
        deviceEnded_ = false;
    }
    if (needed && !device_->running()) {
        if (!device_->Start(this)) {
            LogWarning("audio device %s did not start", device_->Kind());
            return false;
        }
    } else if (!needed && device_->running() && !deviceEnded_) {
        device_->Stop();
    }
    return true;
}

// Asked by the device between ticks. Returning false, with deviceEnded_ set, lets the thread end
// on its own when nothing needs audio.
bool VoiceEngineImpl::KeepRunning()
{
    // The owner may be starting or stopping the device right now (holding deviceMutex_ while it
    // joins this thread): keep ticking and ask again next time.
    std::unique_lock lock(deviceMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return true;
    }
    if (DeviceNeeded()) {
        return true;
    }
    deviceEnded_ = true;
    return false;
}

void VoiceEngineImpl::OnAudioTick(const int16_t* capture, int16_t* playout)
{
    // The audio thread's own list, refilled every tick without allocating.
    std::vector<std::shared_ptr<Channel>>& channels = tickChannels_;
    {
        std::lock_guard lock(mutex_);
        channels.clear();
        // Copying shared_ptrs lets the tick run without mutex_, and keeps a channel deleted
        // meanwhile alive until the end of the tick.
        for (auto& [id, channel] : channels_) {
            channels.push_back(channel);
        }
    }

    // Playout: every channel, the local sounds and the local DTMF tone, then the speaker volume.
    int32_t mix[kFrameSamples] = {};
    for (auto& channel : channels) {
        channel->MixPlayout(mix);
    }
    {
        std::lock_guard lock(soundMutex_);
        for (auto& sound : sounds_) {
            for (size_t i = 0; i < kFrameSamples && sound.active; ++i) {
                if (sound.position >= sound.pcm.size()) {
                    // A non-looping sound ends at its last sample. An empty looping sound is also
                    // ended, since it would otherwise rewind forever without producing a sample.
                    if (!sound.loop || sound.pcm.empty()) {
                        sound.active = false;
                        break;
                    }
                    // A looping sound rewinds and keeps filling the same frame.
                    sound.position = 0;
                }
                mix[i] += sound.pcm[sound.position++];
            }
        }
        if (localTone_.active()) {
            // The tone is rendered into a zeroed buffer because Mix adds to and clamps its input.
            // The result is then added to the 32-bit mix.
            int16_t tone[kFrameSamples] = {};
            localTone_.Mix(tone, kFrameSamples);
            for (size_t i = 0; i < kFrameSamples; ++i) {
                mix[i] += tone[i];
            }
        }
    }
    const unsigned int volume = speakerVolume_;
    for (size_t i = 0; i < kFrameSamples; ++i) {
        // Linear volume 0..255, with 255 passing samples through unchanged. Example: volume 128
        // with a mix of 1000 gives 128000 / 255 = 501. The result is clamped to 16 bits after
        // scaling.
        const int32_t scaled = volume == 255 ? mix[i] : mix[i] * static_cast<int32_t>(volume) / 255;
        playout[i] = static_cast<int16_t>(std::clamp(scaled, -32768, 32767));
    }
    // The final playout frame, after volume and clamping, goes to processor_ before this tick's
    // capture is processed.
    processor_.AnalyzeRender(playout);

    // Capture: microphone volume, processing, level, recording, then every sending channel.
    int16_t frame[kFrameSamples];
    const int micVolume = micVolume_;
    for (size_t i = 0; i < kFrameSamples; ++i) {
        // The same 0..255 scaling applies to the microphone. The product is at most 32768 * 255,
        // so it fits in int.
        frame[i] =
            micVolume == 255 ? capture[i] : static_cast<int16_t>(capture[i] * micVolume / 255);
    }
    int analogLevel = micVolume;
    // The processor may change the level. The new value is clamped to 0..255 and used from the
    // next tick on.
    processor_.ProcessCapture(frame, deviceDelayMs_, analogLevel);
    if (analogLevel != micVolume) {
        micVolume_ = std::clamp(analogLevel, 0, 255);
    }
    // Level metering and recording both see the frame after volume and processing.
    inputLevel_.Update(frame, kFrameSamples);
    micRecorder_.Write(frame, kFrameSamples);
    for (auto& channel : channels) {
        // Every channel gets the same processed frame, then its per-tick work.
        channel->ProcessCapture(frame);
        channel->OnTick();
    }
    channels.clear();  // a deleted channel goes now, not at the next tick
}

int VoiceEngineImpl::CreateChannel()
{
    std::lock_guard lock(mutex_);
    if (!initialized_) {
        return Fail(kVoiceNotInitialized);
    }
    // Each new id comes from nextChannel_++, and Terminate does not reset the counter.
    const int id = nextChannel_++;
    channels_[id] = std::make_shared<Channel>(id);
    return id;
}

int VoiceEngineImpl::DeleteChannel(int channel)
{
    std::shared_ptr<Channel> removed;
    {
        std::lock_guard lock(mutex_);
        auto found = channels_.find(channel);
        if (found == channels_.end()) {
            return Fail(kVoiceBadChannel);
        }
        removed = found->second;
        // Removed from the table under the lock but stopped outside it. The audio thread may still
        // hold a reference until its tick ends.
        channels_.erase(found);
    }
    removed->StopSend();
    removed->StopReceive();
    removed->StopPlayout();
    // May stop the device if this channel was the last user.
    UpdateDevice();
    return 0;
}

int VoiceEngineImpl::SetLocalReceiver(int channel, int port, int rtcpPort, const char* ip)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    // A null ip is passed on as an empty string.
    return found->SetLocalReceiver(port, rtcpPort, ip ? ip : "") ? 0 : Fail(kVoiceSocketError);
}

int VoiceEngineImpl::GetLocalReceiverPort(int channel)
{
    auto found = Find(channel);
    return found ? found->LocalPort() : -1;
}

int VoiceEngineImpl::SetSendDestination(int channel, int port, const char* ip, int sourcePort,
                                        int rtcpPort)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    if (ip == nullptr) {
        return Fail(kVoiceBadArgument);
    }
    return found->SetSendDestination(port, ip, sourcePort, rtcpPort) ? 0 : Fail(kVoiceBadArgument);
}

int VoiceEngineImpl::StartReceive(int channel)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    return found->StartReceive() ? 0 : Fail(kVoiceSocketError);
}

int VoiceEngineImpl::StopReceive(int channel)
{
    return WithChannel(channel, [&](Channel& found) {
        found.StopReceive();
        return 0;
    });
}

int VoiceEngineImpl::StartPlayout(int channel)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    // UpdateDevice runs after the state change, so the device starts once the first channel plays.
    found->StartPlayout();
    UpdateDevice();
    return 0;
}

int VoiceEngineImpl::StopPlayout(int channel)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    found->StopPlayout();
    // UpdateDevice may now stop the device if nothing else is playing, sending or sounding.
    UpdateDevice();
    return 0;
}

int VoiceEngineImpl::StartSend(int channel)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    if (!found->StartSend()) {
        return Fail(kVoiceSocketError);
    }
    UpdateDevice();
    return 0;
}

int VoiceEngineImpl::StopSend(int channel)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    found->StopSend();
    UpdateDevice();
    return 0;
}

int VoiceEngineImpl::SetOnHoldStatus(int channel, bool enable, int mode)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    // Only hold modes 0, 1 and 2 are accepted.
    if (mode < 0 || mode > 2) {
        return Fail(kVoiceBadArgument);
    }
    found->SetHold(enable, mode);
    return 0;
}

int VoiceEngineImpl::GetOnHoldStatus(int channel, bool& enabled, int& mode)
{
    return WithChannel(channel, [&](Channel& found) {
        found.GetHold(enabled, mode);
        return 0;
    });
}

int VoiceEngineImpl::NumOfCodecs()
{
    return static_cast<int>(CodecList().size());
}

int VoiceEngineImpl::GetCodec(int index, CodecInst& codec)
{
    // The index is checked against the current codec list size before copying.
    if (index < 0 || index >= NumOfCodecs()) {
        return Fail(kVoiceBadArgument);
    }
    codec = CodecList()[static_cast<size_t>(index)];
    return 0;
}

int VoiceEngineImpl::SetSendCodec(int channel, const CodecInst& codec)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    return found->SetSendCodec(codec) ? 0 : Fail(kVoiceCodecError);
}

int VoiceEngineImpl::SetPayloadTypes(int channel, const std::vector<CodecInst>& payloads)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    return found->SetPayloadTypes(payloads) ? 0 : Fail(kVoiceCodecError);
}

int VoiceEngineImpl::GetSendCodec(int channel, CodecInst& codec)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    codec = found->SendCodec();
    return 0;
}

int VoiceEngineImpl::GetRecCodec(int channel, CodecInst& codec)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    return found->RecCodec(codec) ? 0 : Fail(kVoiceCodecError);
}

}  // namespace orvale::voice

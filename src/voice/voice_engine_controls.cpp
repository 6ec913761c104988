// SPDX-License-Identifier: GPL-3.0-or-later
// The voice engine's per-feature operations: volumes and levels, devices, audio processing,
// telephone events, network and encryption hooks, RTP/RTCP, recording and local sounds.
#include <cstring>

#include "voice/voice_engine_impl.h"

namespace orvale::voice {
namespace {

// Copies `from` into a 128-byte buffer and skips a null destination, which is how a nullptr `guid`
// from the device-name getters is handled. A name of 127 bytes or more is cut to its first 127
// bytes.
void CopyName(const std::string& from, char* to)
{
    if (to == nullptr) {
        return;
    }
    // strncpy fills the rest of the first 127 bytes with zeros when `from` is shorter. When `from`
    // is 127 bytes or longer it writes no terminator, so the next line always sets one.
    std::strncpy(to, from.c_str(), 127);
    to[127] = '\0';
}

}  // namespace

int VoiceEngineImpl::SetSpeakerVolume(unsigned int volume)
{
    // Accepts 0..255 inclusive, so 256 reports kVoiceBadArgument through Fail. The stored value is
    // an atomic and needs no lock.
    if (volume > 255) {
        return Fail(kVoiceBadArgument);
    }
    speakerVolume_ = volume;
    return 0;
}

int VoiceEngineImpl::GetSpeakerVolume(unsigned int& volume)
{
    volume = speakerVolume_;
    return 0;
}

int VoiceEngineImpl::SetMicVolume(unsigned int volume)
{
    // Same 0..255 range as the speaker volume. It keeps the cast to the atomic int below in range.
    if (volume > 255) {
        return Fail(kVoiceBadArgument);
    }
    micVolume_ = static_cast<int>(volume);
    return 0;
}

int VoiceEngineImpl::GetMicVolume(unsigned int& volume)
{
    volume = static_cast<unsigned int>(micVolume_.load());
    return 0;
}

int VoiceEngineImpl::SetInputMute(int channel, bool enable)
{
    return WithChannel(channel, [&](Channel& found) {
        found.SetInputMute(enable);
        return 0;
    });
}

int VoiceEngineImpl::GetInputMute(int channel, bool& enabled)
{
    // An unknown channel returns -1 with whatever Find reported, and adds no error of its own. The
    // same holds for every Find-based method in this file.
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    enabled = found->inputMute();
    return 0;
}

int VoiceEngineImpl::SetChannelOutputVolumeScaling(int channel, float scaling)
{
    // The channel is checked before the scaling, so an unknown channel with a bad scaling fails as
    // a missing channel.
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    // Written as a negated range test so that NaN is rejected too, because both comparisons are
    // false for NaN. For example, 10.0 passes and 10.5 fails.
    if (!(scaling >= 0.0f && scaling <= 10.0f)) {
        return Fail(kVoiceBadArgument);
    }
    found->SetOutputScaling(scaling);
    return 0;
}

int VoiceEngineImpl::GetChannelOutputVolumeScaling(int channel, float& scaling)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    scaling = found->outputScaling();
    return 0;
}

int VoiceEngineImpl::GetSpeechInputLevel(unsigned int& level)
{
    // Engine-wide capture level, 0..9, with no channel lookup.
    level = inputLevel_.level();
    return 0;
}

int VoiceEngineImpl::GetSpeechOutputLevel(int channel, unsigned int& level)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    level = found->SpeechOutputLevel();
    return 0;
}

int VoiceEngineImpl::GetNumOfRecordingDevices(int& devices)
{
    // Every device query holds deviceMutex_ so that device_ cannot be replaced or reset while it
    // is used. Before Init, or after the device is gone, the query fails with
    // kVoiceNotInitialized.
    std::lock_guard lock(deviceMutex_);
    if (!device_) {
        return Fail(kVoiceNotInitialized);
    }
    devices = static_cast<int>(device_->RecordingDevices().size());
    return 0;
}

int VoiceEngineImpl::GetNumOfPlayoutDevices(int& devices)
{
    std::lock_guard lock(deviceMutex_);
    if (!device_) {
        return Fail(kVoiceNotInitialized);
    }
    devices = static_cast<int>(device_->PlayoutDevices().size());
    return 0;
}

int VoiceEngineImpl::GetRecordingDeviceName(int index, char name[128], char guid[128])
{
    std::lock_guard lock(deviceMutex_);
    if (!device_) {
        return Fail(kVoiceNotInitialized);
    }
    // `const auto` holds its own copy of the list, and the index check and the name reads below
    // all use that one snapshot.
    const auto names = device_->RecordingDevices();
    // The negative test comes before the cast so that -1 cannot wrap to a huge size_t. With 3
    // devices, index 3 is rejected. Only `name` must be non-null; CopyName skips a null `guid`.
    if (index < 0 || static_cast<size_t>(index) >= names.size() || name == nullptr) {
        return Fail(kVoiceBadArgument);
    }
    CopyName(names[static_cast<size_t>(index)].name, name);
    CopyName(names[static_cast<size_t>(index)].guid, guid);
    return 0;
}

int VoiceEngineImpl::GetPlayoutDeviceName(int index, char name[128], char guid[128])
{
    std::lock_guard lock(deviceMutex_);
    if (!device_) {
        return Fail(kVoiceNotInitialized);
    }
    const auto names = device_->PlayoutDevices();
    if (index < 0 || static_cast<size_t>(index) >= names.size() || name == nullptr) {
        return Fail(kVoiceBadArgument);
    }
    CopyName(names[static_cast<size_t>(index)].name, name);
    CopyName(names[static_cast<size_t>(index)].guid, guid);
    return 0;
}

int VoiceEngineImpl::SetRecordingDevice(int index)
{
    std::lock_guard lock(deviceMutex_);
    if (!device_) {
        return Fail(kVoiceNotInitialized);
    }
    // The index goes to the device layer unchecked (the header gives -1 as the system default). A
    // refusal there becomes kVoiceBadArgument.
    return device_->SetRecordingDevice(index) ? 0 : Fail(kVoiceBadArgument);
}

int VoiceEngineImpl::SetPlayoutDevice(int index)
{
    std::lock_guard lock(deviceMutex_);
    if (!device_) {
        return Fail(kVoiceNotInitialized);
    }
    return device_->SetPlayoutDevice(index) ? 0 : Fail(kVoiceBadArgument);
}

int VoiceEngineImpl::GetRecordingDeviceStatus(bool& available)
{
    std::lock_guard lock(deviceMutex_);
    // `available` is always written, false when there is no device, even though the call then
    // still reports failure.
    available = device_ && !device_->RecordingDevices().empty();
    return device_ ? 0 : Fail(kVoiceNotInitialized);
}

int VoiceEngineImpl::GetPlayoutDeviceStatus(bool& available)
{
    std::lock_guard lock(deviceMutex_);
    available = device_ && !device_->PlayoutDevices().empty();
    return device_ ? 0 : Fail(kVoiceNotInitialized);
}

int VoiceEngineImpl::SetEcStatus(bool enable, int mode)
{
    // The processor decides which modes are valid, and a refusal becomes kVoiceBadArgument. The
    // matching getters cannot fail.
    return processor_.SetEcStatus(enable, mode) ? 0 : Fail(kVoiceBadArgument);
}

int VoiceEngineImpl::GetEcStatus(bool& enabled, int& mode)
{
    processor_.GetEcStatus(enabled, mode);
    return 0;
}

int VoiceEngineImpl::SetAgcStatus(bool enable, int mode)
{
    return processor_.SetAgcStatus(enable, mode) ? 0 : Fail(kVoiceBadArgument);
}

int VoiceEngineImpl::GetAgcStatus(bool& enabled, int& mode)
{
    processor_.GetAgcStatus(enabled, mode);
    return 0;
}

int VoiceEngineImpl::SetNsStatus(bool enable, int mode)
{
    return processor_.SetNsStatus(enable, mode) ? 0 : Fail(kVoiceBadArgument);
}

int VoiceEngineImpl::GetNsStatus(bool& enabled, int& mode)
{
    processor_.GetNsStatus(enabled, mode);
    return 0;
}

int VoiceEngineImpl::SendTelephoneEvent(int channel, int event, bool outOfBand, int lengthMs,
                                        int attenuationDb)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    // Every refusal from the channel, including a call that carries no telephone-event payload, is
    // reported as kVoiceBadArgument.
    return found->SendTelephoneEvent(event, outOfBand, lengthMs, attenuationDb)
               ? 0
               : Fail(kVoiceBadArgument);
}

int VoiceEngineImpl::PlayDtmfTone(int event, int lengthMs, int attenuationDb)
{
    int low = 0;
    int high = 0;
    // DtmfFrequencies is used here only to validate the event; `low` and `high` are not used
    // afterwards. Length must be at least 1 ms and attenuation must be 0..63, so 64 dB is
    // rejected.
    if (!DtmfFrequencies(event, low, high) || lengthMs <= 0 || attenuationDb < 0 ||
        attenuationDb > 63) {
        return Fail(kVoiceBadArgument);
    }
    {
        std::lock_guard lock(soundMutex_);
        // The tone is generated at kDeviceRate, the rate of the playout device, rather than the 16
        // kHz of local sounds.
        localTone_.Start(event, lengthMs, attenuationDb, kDeviceRate);
    }
    // Runs after soundMutex_ is released and after the tone is set, so that DeviceNeeded can count
    // the new tone as a reason to start the device.
    UpdateDevice();
    return 0;
}

int VoiceEngineImpl::RegisterTelephoneEventObserver(int channel, TelephoneEventObserver& observer)
{
    return WithChannel(channel, [&](Channel& found) {
        // Replaces any earlier observer without complaint, unlike the RTP observer and encryption
        // registrations below.
        found.SetTelephoneEventObserver(&observer);
        return 0;
    });
}

int VoiceEngineImpl::DeRegisterTelephoneEventObserver(int channel)
{
    return WithChannel(channel, [&](Channel& found) {
        found.SetTelephoneEventObserver(nullptr);
        return 0;
    });
}

int VoiceEngineImpl::RegisterExternalTransport(int channel, Transport& transport)
{
    return WithChannel(channel, [&](Channel& found) {
        // Registering also silently replaces an existing transport. Only deregistering checks the
        // current state.
        found.SetExternalTransport(&transport);
        return 0;
    });
}

int VoiceEngineImpl::DeRegisterExternalTransport(int channel)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    // Deregistering twice fails the second time with kVoiceAlreadyDone.
    if (!found->hasExternalTransport()) {
        return Fail(kVoiceAlreadyDone);
    }
    found->SetExternalTransport(nullptr);
    return 0;
}

int VoiceEngineImpl::ReceivedRTPPacket(int channel, const void* data, unsigned int length)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    // A null buffer is rejected here, while a zero length is passed on for the channel to judge.
    // Any nonzero result from the channel becomes kVoiceBadArgument.
    if (data == nullptr) {
        return Fail(kVoiceBadArgument);
    }
    return found->ReceivedRtp(static_cast<const uint8_t*>(data), length) == 0
               ? 0
               : Fail(kVoiceBadArgument);
}

int VoiceEngineImpl::ReceivedRTCPPacket(int channel, const void* data, unsigned int length)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    if (data == nullptr) {
        return Fail(kVoiceBadArgument);
    }
    return found->ReceivedRtcp(static_cast<const uint8_t*>(data), length) == 0
               ? 0
               : Fail(kVoiceBadArgument);
}

int VoiceEngineImpl::RegisterExternalEncryption(int channel, Encryption& encryption)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    // Only one encryption may be set at a time. A second registration fails with kVoiceAlreadyDone
    // until the first is deregistered.
    if (found->hasEncryption()) {
        return Fail(kVoiceAlreadyDone);
    }
    found->SetEncryption(&encryption);
    return 0;
}

int VoiceEngineImpl::DeRegisterExternalEncryption(int channel)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    if (!found->hasEncryption()) {
        return Fail(kVoiceAlreadyDone);
    }
    found->SetEncryption(nullptr);
    return 0;
}

int VoiceEngineImpl::RegisterRTPObserver(int channel, RtpObserver& observer)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    // Same single-registration rule as encryption: a channel has at most one RTP observer.
    if (found->hasRtpObserver()) {
        return Fail(kVoiceAlreadyDone);
    }
    found->SetRtpObserver(&observer);
    return 0;
}

int VoiceEngineImpl::DeRegisterRTPObserver(int channel)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    if (!found->hasRtpObserver()) {
        return Fail(kVoiceAlreadyDone);
    }
    found->SetRtpObserver(nullptr);
    return 0;
}

int VoiceEngineImpl::GetRTCPStatistics(int channel, CallStatistics& stats)
{
    return WithChannel(channel, [&](Channel& found) {
        found.GetStatistics(stats);
        return 0;
    });
}

int VoiceEngineImpl::SetRTCPInterval(int channel, int milliseconds)
{
    return WithChannel(channel, [&](Channel& found) {
        // The interval is not range-checked here; the channel receives it as given.
        found.SetRtcpInterval(milliseconds);
        return 0;
    });
}

int VoiceEngineImpl::SetInitTimestamp(int channel, unsigned int timestamp)
{
    return WithChannel(channel, [&](Channel& found) {
        found.SetInitTimestamp(timestamp);
        return 0;
    });
}

int VoiceEngineImpl::SetInitSequenceNumber(int channel, int sequence)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    // RTP sequence numbers are 16 bits, so 65536 is refused rather than wrapped to 0.
    if (sequence < 0 || sequence > 65535) {
        return Fail(kVoiceBadArgument);
    }
    found->SetInitSequence(static_cast<uint16_t>(sequence));
    return 0;
}

int VoiceEngineImpl::GetPlayoutDelayMs(int channel, int& delayMs)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    delayMs = found->PlayoutDelayMs();
    return 0;
}

int VoiceEngineImpl::StartRecordingMicrophone(const char* path, int maxSizeBytes)
{
    // A null path and a failed open both report kVoiceFileError. A `maxSizeBytes` of -1 means no
    // size limit.
    if (path == nullptr || !micRecorder_.Start(path, maxSizeBytes)) {
        return Fail(kVoiceFileError);
    }
    return 0;
}

int VoiceEngineImpl::StopRecordingMicrophone()
{
    // Succeeds even when no recording is running.
    micRecorder_.Stop();
    return 0;
}

int VoiceEngineImpl::StartRecordingPlayout(int channel, const char* path, int maxSizeBytes)
{
    auto found = Find(channel);
    if (!found) {
        return -1;
    }
    // Per-channel counterpart of the microphone recording, with the same error rule.
    if (path == nullptr || !found->StartRecordingPlayout(path, maxSizeBytes)) {
        return Fail(kVoiceFileError);
    }
    return 0;
}

int VoiceEngineImpl::StopRecordingPlayout(int channel)
{
    return WithChannel(channel, [&](Channel& found) {
        found.StopRecordingPlayout();
        return 0;
    });
}

int VoiceEngineImpl::PlayLocalSound(int slot, const int16_t* pcm, size_t samples, bool loop)
{
    // A null `pcm` is allowed only with zero samples. The slot is then emptied and left inactive,
    // which works the same as StopLocalSound.
    if (slot < 0 || slot >= kSoundSlots || (pcm == nullptr && samples > 0)) {
        return Fail(kVoiceBadArgument);
    }
    {
        std::lock_guard lock(soundMutex_);
        LocalSound& sound = sounds_[slot];
        // Copies the samples into the slot, so the caller's buffer is not needed after the call
        // returns. The previous sound in the slot is replaced and playback restarts from position
        // 0.
        sound.pcm.assign(pcm, pcm + samples);
        sound.position = 0;
        sound.loop = loop;
        // An empty sound is never marked active, so it gives the device no reason to keep running.
        sound.active = samples > 0;
    }
    // Called after the lock is released, so the device may start for the new sound or stop when no
    // slot or tone needs it any more.
    UpdateDevice();
    return 0;
}

int VoiceEngineImpl::StopLocalSound(int slot)
{
    if (slot < 0 || slot >= kSoundSlots) {
        return Fail(kVoiceBadArgument);
    }
    {
        std::lock_guard lock(soundMutex_);
        // Both fields change under soundMutex_, so any reader holding soundMutex_ sees either the
        // old sound or none.
        sounds_[slot].active = false;
        sounds_[slot].pcm.clear();
    }
    UpdateDevice();
    return 0;
}

bool VoiceEngineImpl::IsLocalSoundPlaying(int slot)
{
    // An out-of-range slot simply answers false, because this method has no error code to return.
    if (slot < 0 || slot >= kSoundSlots) {
        return false;
    }
    std::lock_guard lock(soundMutex_);
    return sounds_[slot].active;
}

}  // namespace orvale::voice

// SPDX-License-Identifier: GPL-3.0-or-later
// The engine facade's sound: played files and built-in sounds, mute, volumes and levels, audio
// devices, audio codecs and voice processing.
#include "engine/sip_engine_impl.h"

#include "common/log.h"
#include "core/call.h"
#include "core/ua_core.h"
#include "engine/observer_bridge.h"
#include "media/media_engine.h"
#include "media/tone_player.h"
#include "media/wav_player.h"

namespace orvale {

bool SipEngineImpl::PlayWaveFile(const char* path)
{
    // The path goes straight to the file player; nothing happens when either the player or the
    // path is missing.
    if (wav_player_ && path != nullptr) {
        wav_player_->PlayWaveFile(path);
    }
    return false;
}

bool SipEngineImpl::PlayWaveResourceLooped(ModuleHandle /*module*/, int resource)
{
    // The module handle is ignored, and the resource number alone picks the built-in sound.
    if (tone_player_) {
        tone_player_->PlayWaveResourceLooped(resource);
    }
    return true;
}

bool SipEngineImpl::IsWavePlaying()
{
    // Gives false when no file player exists.
    return wav_player_ && wav_player_->IsWavePlaying();
}

int SipEngineImpl::StopAllSounds()
{
    // Stops both the file player and the built-in sound player, each only if it exists.
    if (wav_player_) {
        wav_player_->StopAllSounds();
    }
    if (tone_player_) {
        tone_player_->StopBuiltinSounds();
    }
    return 0;
}

int SipEngineImpl::StartWaveFile(const char* path)
{
    PlayWaveFile(path);
    return 0;
}

int SipEngineImpl::PlayWaveResource(ModuleHandle /*module*/, int resource)
{
    // Gives -1 when there is no built-in sound player, otherwise the player's own result.
    return tone_player_ ? tone_player_->PlayWaveResource(resource) : -1;
}

int SipEngineImpl::StopWaveFile()
{
    if (wav_player_) {
        wav_player_->StopWaveFile();
    }
    return 0;
}

int SipEngineImpl::MuteMicrophone(int flag)
{
    if (core_) {
        // Only flag 1 mutes; 0 and any other value unmute.
        ua_core_mute_mic(core_.get(), flag == 1);
    }
    return 0;
}

int SipEngineImpl::MuteSpeaker(int flag)
{
    Call* call = CurrentCall();
    if (call == nullptr) {
        LogWarning("kavelo_core_mute_mic(): No current call !");
        return 0;
    }
    // A negative audio_channel means the call has no audio channel, so there is nothing to mute.
    // Only the current call's output is affected.
    if (call->audio_channel >= 0) {
        core_->media->SetOutputMute(call->audio_channel, flag == 1 ? 1 : 0);
    }
    return 0;
}

int SipEngineImpl::SetMicrophoneVolume(int level)
{
    if (core_) {
        // The cached copy is narrowed to uint8_t, which keeps only the low eight bits (300 is
        // stored as 44), while the media engine receives the full int.
        core_->mic_volume = static_cast<uint8_t>(level);
        core_->media->SetMicVolume(level);
    }
    return 0;
}

int SipEngineImpl::SetSpeakerVolume(int level)
{
    if (core_) {
        core_->speaker_volume = static_cast<uint8_t>(level);
        core_->media->SetSpeakerVolume(level);
    }
    return 0;
}

int SipEngineImpl::GetMicrophoneVolume()
{
    return core_ ? core_->media->GetMicVolume() : 0;
}

int SipEngineImpl::GetSpeakerVolume()
{
    return core_ ? core_->media->GetSpeakerVolume() : 0;
}

int SipEngineImpl::GetInputLevel()
{
    if (!core_) {
        return 0;
    }
    // A muted microphone reports 0 whatever the device hears. Otherwise the media engine's level
    // is multiplied by ten, so 7 becomes 70.
    if (ua_core_is_mic_muted(core_.get())) {
        return 0;
    }
    return core_->media->GetSpeechInputLevel() * 10;
}

int SipEngineImpl::GetOutputLevel()
{
    // CurrentCall returns null when there is no core_, so core_ is set whenever the channel is
    // read below; the same ×10 scaling applies.
    Call* call = CurrentCall();
    if (call == nullptr || call->audio_channel < 0) {
        return 0;
    }
    return core_->media->GetSpeechOutputLevel(call->audio_channel) * 10;
}

int SipEngineImpl::GetPlayoutDeviceCount()
{
    return core_ ? core_->media->GetPlayoutDeviceCount() : 0;
}

int SipEngineImpl::GetPlayoutDeviceName(int index, char* name, char* id)
{
    if (core_) {
        core_->media->GetPlayoutDeviceName(index, name, id);
    }
    return 0;
}

int SipEngineImpl::GetRecordingDeviceCount()
{
    return core_ ? core_->media->GetRecordingDeviceCount() : 0;
}

int SipEngineImpl::GetRecordingDeviceName(int index, char* name, char* id)
{
    if (core_) {
        core_->media->GetRecordingDeviceName(index, name, id);
    }
    return 0;
}

int SipEngineImpl::GetRecordingDeviceStatus(int* available)
{
    // Reports 0 (unavailable) when there is no core. A null out pointer is accepted and simply
    // skips the write; the playout variant below works the same way.
    bool value = false;
    if (core_) {
        core_->media->GetRecordingDeviceStatus(&value);
    }
    if (available != nullptr) {
        *available = value ? 1 : 0;
    }
    return 0;
}

int SipEngineImpl::GetPlayoutDeviceStatus(int* available)
{
    bool value = false;
    if (core_) {
        core_->media->GetPlayoutDeviceStatus(&value);
    }
    if (available != nullptr) {
        *available = value ? 1 : 0;
    }
    return 0;
}

int SipEngineImpl::SetRecordingDevice(int index)
{
    if (core_) {
        core_->media->SetRecordingDevice(index);
    }
    return 0;
}

int SipEngineImpl::SetPlayoutDevice(int index)
{
    if (core_) {
        core_->media->SetPlayoutDevice(index);
    }
    return 0;
}

int SipEngineImpl::GetAudioCodecCount()
{
    return core_ ? static_cast<int>(core_->audio_codecs.size()) : 0;
}

int SipEngineImpl::GetAudioCodecInfo(int index, CodecInfo* info)
{
    return core_ ? FillCodecInfo(core_->audio_codecs, index, 0, info) : -1;
}

int SipEngineImpl::SetAudioCodecs(const char* names)
{
    if (names == nullptr || !core_) {
        return -1;
    }
    // Reorders core_->audio_codecs in place, following the given names and using the core's
    // payload profile.
    codec_list_reorder(core_->audio_codecs, names, core_->payload_profile);
    return 0;
}

int SipEngineImpl::EnableEchoCancellation(bool flag)
{
    if (core_) {
        // The flag is stored in the core even when there is no media engine, so
        // IsEchoCancellationEnabled reports what was asked for.
        core_->echo_cancellation = flag;
        if (core_->media != nullptr) {
            core_->media->SetEchoCancellation(flag ? 1 : 0, flag ? 1 : 0);
        }
    }
    return 0;
}

int SipEngineImpl::EnableAutoGainControl(bool flag)
{
    if (core_) {
        // Same pattern as echo cancellation: stored first, then passed to the media engine if one
        // exists.
        core_->auto_gain = flag;
        if (core_->media != nullptr) {
            core_->media->SetAutoGain(flag ? 1 : 0, flag ? 1 : 0);
        }
    }
    return 0;
}

int SipEngineImpl::EnableNoiseSuppression(bool flag)
{
    if (core_ && core_->media != nullptr) {
        // Unlike the two settings above, this one is not stored in the core; it only reaches the
        // media engine.
        core_->media->SetNoiseSuppression(flag ? 1 : 0, flag ? 6 : 0);
    }
    return 0;
}

bool SipEngineImpl::IsEchoCancellationEnabled()
{
    return core_ && core_->echo_cancellation;
}

bool SipEngineImpl::IsAutoGainControlEnabled()
{
    return core_ && core_->auto_gain;
}

bool SipEngineImpl::IsNoiseSuppressionEnabled()
{
    return false;
}

}  // namespace orvale

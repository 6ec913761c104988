// SPDX-License-Identifier: GPL-3.0-or-later
// The media engine over the voice engine: channel sequences and forwarded settings.
#include "media/media_engine.h"

#include <cstring>

#include "common/log.h"
#include "media/tone_player.h"
#include "media/wav_player.h"

namespace orvale {

// When Create gives no voice engine, the object still exists, and most calls then return -1 or 0.
MediaEngine::MediaEngine(const voice::AudioDeviceConfig& devices)
    : MediaEngine(voice::VoiceEngine::Create(), devices)
{
}

// The transport and encryption adapters are made even without a voice engine and are freed only in
// the destructor, after the voice engine.
MediaEngine::MediaEngine(std::unique_ptr<voice::VoiceEngine> voice,
                         const voice::AudioDeviceConfig& devices)
    : voice_(std::move(voice)),
      transport_(std::make_unique<MyTransport>()),
      encryption_(std::make_unique<MyEncryption>())
{
    if (!voice_) {
        return;
    }
    voice_->RegisterVoiceEngineObserver(*this);
    voice_->Init(devices);
}

MediaEngine::~MediaEngine()
{
    if (voice_) {
        voice_->Terminate();  // stops every device and thread before the hooks go away
        voice_->DeRegisterVoiceEngineObserver();
        voice_.reset();
    }
    // The adapters go only after the voice engine is gone, because channels registered them by
    // reference.
    transport_.reset();
    encryption_.reset();
}

void MediaEngine::CallbackOnError(int, int) {}

// The new channel reports RTP events to this object and starts with the engine's codec 0 as its
// send codec; if GetCodec fails, the engine's default stays.
int MediaEngine::CreateAudioChannel()
{
    if (!voice_) {
        return -1;
    }
    const int channel = voice_->CreateChannel();
    // Negative results are error codes from the engine and are returned unchanged.
    if (channel < 0) {
        return channel;
    }
    voice_->RegisterRTPObserver(channel, *this);
    voice::CodecInst codec{};
    if (voice_->GetCodec(0, codec) == 0) {
        voice_->SetSendCodec(channel, codec);
    }
    return channel;
}

int MediaEngine::DeleteAudioChannel(int channel)
{
    if (!voice_) {
        return -1;
    }
    // This follows the current flag, so a channel started while encryption was off still gets a
    // deregistration call.
    if (encryptionEnabled_) {
        // Fails harmlessly when scrambling was switched on after the channel started.
        voice_->DeRegisterExternalEncryption(channel);
    }
    voice_->DeRegisterRTPObserver(channel);
    voice_->StopSend(channel);
    voice_->StopReceive(channel);
    voice_->StopPlayout(channel);
    // Dropping the call's table makes a reused channel number fall back to the engine's own
    // payload numbers in StartAudioChannel.
    callPayloads_.erase(channel);
    return voice_->DeleteChannel(channel);
}

// Each payload is matched to the engine codec whose engine payload type equals enginePayload and
// is renumbered to the call's number: engine type 0 with call number 8 is sent as 8. One unknown
// payload fails the whole call and stores nothing.
int MediaEngine::SetCallPayloads(int channel, const std::vector<CallPayload>& payloads)
{
    if (!voice_) {
        return -1;
    }
    std::vector<voice::CodecInst> codecs;
    for (const CallPayload& payload : payloads) {
        voice::CodecInst codec{};
        bool known = false;
        // The loop stops at the first match, leaving that entry in codec.
        for (int i = 0; i < voice_->NumOfCodecs() && !known; ++i) {
            known = voice_->GetCodec(i, codec) == 0 && codec.pltype == payload.enginePayload;
        }
        if (!known) {
            return -1;
        }
        codec.pltype = payload.number;
        codecs.push_back(codec);
    }
    if (voice_->SetPayloadTypes(channel, codecs) != 0) {
        return -1;
    }
    // The table is stored only after the engine accepted it.
    callPayloads_[channel] = std::move(codecs);
    return 0;
}

int MediaEngine::StartAudioChannel(int channel, int localPort, const char* remoteIp, int remotePort,
                                   int payloadType, int external)
{
    if (!voice_) {
        return -1;
    }
    // A failed step does not stop the following ones.
    if (encryptionEnabled_) {
        voice_->RegisterExternalEncryption(channel, *encryption_);
    }
    // For external channels, packets leave through the SetExternalTransport callbacks and arrive
    // through ReceivedRtpPacket, so no sockets are set. Otherwise RTCP uses port + 1: local port
    // 4000 receives RTP on 4000 and RTCP on 4001.
    if (external == 0) {
        voice_->SetSendDestination(channel, remotePort, remoteIp ? remoteIp : "", -1,
                                   remotePort + 1);
        voice_->SetLocalReceiver(channel, localPort, localPort + 1, nullptr);
        voice_->StartReceive(channel);
    }
    bool found = false;
    auto call = callPayloads_.find(channel);
    if (call != callPayloads_.end()) {
        // The number is the call's: the codec it names on this call is sent under it.
        for (const voice::CodecInst& codec : call->second) {
            if (codec.pltype == payloadType) {
                found = voice_->SetSendCodec(channel, codec) == 0;
                break;
            }
        }
    }
    // The engine-wide search runs only for channels without a call table; with a table, a number
    // missing from it stays unmatched even if the engine knows it.
    for (int i = 0; i < voice_->NumOfCodecs() && call == callPayloads_.end(); ++i) {
        voice::CodecInst codec{};
        if (voice_->GetCodec(i, codec) == 0 && codec.pltype == payloadType) {
            voice_->SetSendCodec(channel, codec);
            found = true;
            break;
        }
    }
    // When no codec matched, the initial timestamp is reset and the channel keeps the send codec
    // it already had.
    if (!found) {
        voice_->SetInitTimestamp(channel, 0);
    }
    voice_->StartPlayout(channel);
    // Only StartSend's result is returned; earlier failures are not reported.
    return voice_->StartSend(channel);
}

int MediaEngine::SetEchoCancellation(int enable, int mode)
{
    // Only enable == 1 switches the feature on; any other value switches it off.
    return voice_ ? voice_->SetEcStatus(enable == 1, mode) : -1;
}

int MediaEngine::SetAutoGain(int enable, int mode)
{
    return voice_ ? voice_->SetAgcStatus(enable == 1, mode) : -1;
}

int MediaEngine::SetNoiseSuppression(int enable, int mode)
{
    return voice_ ? voice_->SetNsStatus(enable == 1, mode) : -1;
}

int MediaEngine::GetCodecCount()
{
    return voice_ ? voice_->NumOfCodecs() : 0;
}

const voice::CodecInst* MediaEngine::GetCodecByIndex(int index)
{
    // codec_ is one member reused by every call, so the returned pointer always shows the codec of
    // the latest GetCodecByIndex.
    std::memset(&codec_, 0, sizeof(codec_));
    if (!voice_ || voice_->GetCodec(index, codec_) != 0) {
        return nullptr;
    }
    return &codec_;
}

int MediaEngine::SetSpeakerVolume(int volume)
{
    // A negative volume is rejected before the unsigned cast, which would turn -1 into a very
    // large value.
    return voice_ && volume >= 0 ? voice_->SetSpeakerVolume(static_cast<unsigned>(volume)) : -1;
}

int MediaEngine::SetMicVolume(int volume)
{
    return voice_ && volume >= 0 ? voice_->SetMicVolume(static_cast<unsigned>(volume)) : -1;
}

int MediaEngine::GetSpeakerVolume()
{
    // Failure returns 0, which cannot be told apart from a real volume of 0.
    unsigned int volume = 0;
    if (!voice_ || voice_->GetSpeakerVolume(volume) != 0) {
        return 0;
    }
    return static_cast<int>(volume);
}

int MediaEngine::GetMicVolume()
{
    unsigned int volume = 0;
    if (!voice_ || voice_->GetMicVolume(volume) != 0) {
        return 0;
    }
    return static_cast<int>(volume);
}

int MediaEngine::GetSpeechInputLevel()
{
    unsigned int level = 0;
    // The engine's result is ignored; on failure the level stays 0.
    if (voice_) {
        voice_->GetSpeechInputLevel(level);
    }
    return static_cast<int>(level);
}

int MediaEngine::GetSpeechOutputLevel(int channel)
{
    unsigned int level = 0;
    if (voice_) {
        voice_->GetSpeechOutputLevel(channel, level);
    }
    return static_cast<int>(level);
}

int MediaEngine::SendTelephoneEvent(int channel, int event, int outOfBand, int playLocally)
{
    if (!voice_) {
        return -1;
    }
    // The local tone and the sent event share this length and attenuation.
    constexpr int kLengthMs = 160;
    constexpr int kAttenuationDb = 10;
    if (playLocally != 0) {
        voice_->PlayDtmfTone(event, kLengthMs, kAttenuationDb);
    }
    return voice_->SendTelephoneEvent(channel, event, outOfBand != 0, kLengthMs, kAttenuationDb);
}

int MediaEngine::SetExternalTransport(int channel, MediaSendFunction sendRtp,
                                      MediaSendFunction sendRtcp, void* userValue)
{
    if (!voice_) {
        return -1;
    }
    // One shared object: the last call decides where every external channel sends.
    transport_->Set(sendRtp, sendRtcp, userValue);
    return voice_->RegisterExternalTransport(channel, *transport_);
}

int MediaEngine::SetHold(int channel, int enable, int mode)
{
    return voice_ ? voice_->SetOnHoldStatus(channel, enable != 0, mode) : -1;
}

int MediaEngine::GetHold(int channel, int* enabled, int* mode)
{
    if (!voice_ || enabled == nullptr || mode == nullptr) {
        return -1;
    }
    bool held = false;
    // mode is written directly by the engine, while enabled is converted from bool to 0 or 1.
    const int result = voice_->GetOnHoldStatus(channel, held, *mode);
    *enabled = held ? 1 : 0;
    return result;
}

int MediaEngine::ReservedA()
{
    return -1;
}

int MediaEngine::ReservedB()
{
    return -1;
}

// The video and reserved entries do nothing and always return -1.
int MediaEngine::StartVideoChannel(int, int, const char*, int, int, int)
{
    return -1;  // audio only
}

int MediaEngine::SetVideoSendBitrate(int, int)
{
    return -1;
}

int MediaEngine::SetVideoFrameRate(int, int)
{
    return -1;
}

int MediaEngine::SetVideoExternalTransport(int, MediaSendFunction, MediaSendFunction, void*)
{
    return -1;
}

int MediaEngine::ReservedC()
{
    return -1;
}

int MediaEngine::ReservedD()
{
    return -1;
}

int MediaEngine::ReservedE()
{
    return -1;
}

int MediaEngine::GetPlayoutDeviceCount()
{
    int count = 0;
    if (!voice_ || voice_->GetNumOfPlayoutDevices(count) != 0) {
        return 0;
    }
    return count;
}

int MediaEngine::GetRecordingDeviceCount()
{
    int count = 0;
    if (!voice_ || voice_->GetNumOfRecordingDevices(count) != 0) {
        return 0;
    }
    return count;
}

int MediaEngine::GetRecordingDeviceName(int index, char* name, char* guid)
{
    return voice_ ? voice_->GetRecordingDeviceName(index, name, guid) : -1;
}

int MediaEngine::GetPlayoutDeviceName(int index, char* name, char* guid)
{
    return voice_ ? voice_->GetPlayoutDeviceName(index, name, guid) : -1;
}

int MediaEngine::GetPlayoutDeviceStatus(bool* available)
{
    bool status = false;
    const int result = voice_ ? voice_->GetPlayoutDeviceStatus(status) : -1;
    // available is false whenever the query failed, even if status was set.
    if (available != nullptr) {
        *available = result == 0 && status;
    }
    return result;
}

int MediaEngine::GetRecordingDeviceStatus(bool* available)
{
    bool status = false;
    const int result = voice_ ? voice_->GetRecordingDeviceStatus(status) : -1;
    if (available != nullptr) {
        *available = result == 0 && status;
    }
    return result;
}

int MediaEngine::SetPlayoutDevice(int index)
{
    return voice_ ? voice_->SetPlayoutDevice(index) : -1;
}

int MediaEngine::SetRecordingDevice(int index)
{
    return voice_ ? voice_->SetRecordingDevice(index) : -1;
}

int MediaEngine::SetInputMute(int channel, int mute)
{
    return voice_ ? voice_->SetInputMute(channel, mute != 0) : -1;
}

int MediaEngine::SetOutputMute(int channel, int mute)
{
    // Unmuting sets the scaling to 1.0, so any other scaling set on the channel earlier is lost.
    return voice_ ? voice_->SetChannelOutputVolumeScaling(channel, mute != 0 ? 0.0f : 1.0f) : -1;
}

int MediaEngine::GetCallStatistics(int channel, voice::CallStatistics& stats)
{
    if (!voice_ || channel < 0) {
        return -1;
    }
    // Negative channels are rejected here before reaching the engine.
    return voice_->GetRTCPStatistics(channel, stats);
}

int MediaEngine::GetSendCodec(int channel, voice::CodecInst& codec)
{
    return voice_ ? voice_->GetSendCodec(channel, codec) : -1;
}

int MediaEngine::RegisterTelephoneEventObserver(int channel,
                                                voice::TelephoneEventObserver& observer)
{
    return voice_ ? voice_->RegisterTelephoneEventObserver(channel, observer) : -1;
}

int MediaEngine::DeRegisterTelephoneEventObserver(int channel)
{
    return voice_ ? voice_->DeRegisterTelephoneEventObserver(channel) : -1;
}

int MediaEngine::ReceivedRtpPacket(int channel, const void* data, unsigned length)
{
    return voice_ ? voice_->ReceivedRTPPacket(channel, data, length) : -1;
}

int MediaEngine::ReceivedRtcpPacket(int channel, const void* data, unsigned length)
{
    return voice_ ? voice_->ReceivedRTCPPacket(channel, data, length) : -1;
}

int MediaEngine::StartRecording(CallRecording& recorder, int channel, const std::string& folder,
                                const std::string& number, std::time_t created, int nameMode)
{
    // When there is no voice engine, a null pointer is passed; Start then does nothing and returns
    // 0.
    return recorder.Start(voice_.get(), channel, folder, number, created, nameMode);
}

int MediaEngine::StopRecording(CallRecording& recorder, int channel)
{
    return recorder.Stop(voice_.get(), channel);
}

std::unique_ptr<WavPlayer> MediaEngine::CreateWavPlayer()
{
    // The players get a raw pointer to the voice engine, which the destructor frees, so they must
    // not outlive this object.
    return std::make_unique<WavPlayer>(voice_.get());
}

std::unique_ptr<TonePlayer> MediaEngine::CreateTonePlayer()
{
    return std::make_unique<TonePlayer>(voice_.get());
}

int MediaEngine::SetEncryption(int on)
{
    // The flag is read only when a channel starts or is deleted, so it affects channels started
    // afterwards.
    encryptionEnabled_ = on != 0;
    return 0;
}

// RTP observer notifications are accepted and ignored.
void MediaEngine::OnIncomingCSRCChanged(int, unsigned int, bool) {}

void MediaEngine::OnIncomingSSRCChanged(int, unsigned int) {}

}  // namespace orvale

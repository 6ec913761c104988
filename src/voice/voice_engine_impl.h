// SPDX-License-Identifier: GPL-3.0-or-later
// The voice engine's implementation: channels, the device pair and the 10 ms audio tick that
// mixes playout, runs audio processing on the capture and feeds the sending channels.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "voice/audio_processing.h"
#include "voice/channel.h"
#include "voice/devices/audio_device.h"
#include "voice/hook_slot.h"
#include "voice/pcm_file_recorder.h"
#include "voice/speech_level.h"
#include "voice/telephone_event.h"
#include "voice/voice_engine.h"

namespace orvale::voice {

class VoiceEngineImpl final : public VoiceEngine, private AudioDeviceSink {
public:
    VoiceEngineImpl() = default;
    ~VoiceEngineImpl() override;

    int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) override;
    int DeRegisterVoiceEngineObserver() override;
    int Init(const AudioDeviceConfig& devices) override;
    int Terminate() override;
    int LastError() const override { return lastError_; }
    const char* DeviceKind() const override;

    int CreateChannel() override;
    int DeleteChannel(int channel) override;
    int SetLocalReceiver(int channel, int port, int rtcpPort, const char* ip) override;
    int GetLocalReceiverPort(int channel) override;
    int SetSendDestination(int channel, int port, const char* ip, int sourcePort,
                           int rtcpPort) override;
    int StartReceive(int channel) override;
    int StopReceive(int channel) override;
    int StartPlayout(int channel) override;
    int StopPlayout(int channel) override;
    int StartSend(int channel) override;
    int StopSend(int channel) override;
    int SetOnHoldStatus(int channel, bool enable, int mode) override;
    int GetOnHoldStatus(int channel, bool& enabled, int& mode) override;

    int NumOfCodecs() override;
    int GetCodec(int index, CodecInst& codec) override;
    int SetSendCodec(int channel, const CodecInst& codec) override;
    int SetPayloadTypes(int channel, const std::vector<CodecInst>& payloads) override;
    int GetSendCodec(int channel, CodecInst& codec) override;
    int GetRecCodec(int channel, CodecInst& codec) override;

    int SetSpeakerVolume(unsigned int volume) override;
    int GetSpeakerVolume(unsigned int& volume) override;
    int SetMicVolume(unsigned int volume) override;
    int GetMicVolume(unsigned int& volume) override;
    int SetInputMute(int channel, bool enable) override;
    int GetInputMute(int channel, bool& enabled) override;
    int SetChannelOutputVolumeScaling(int channel, float scaling) override;
    int GetChannelOutputVolumeScaling(int channel, float& scaling) override;
    int GetSpeechInputLevel(unsigned int& level) override;
    int GetSpeechOutputLevel(int channel, unsigned int& level) override;

    int GetNumOfRecordingDevices(int& devices) override;
    int GetNumOfPlayoutDevices(int& devices) override;
    int GetRecordingDeviceName(int index, char name[128], char guid[128]) override;
    int GetPlayoutDeviceName(int index, char name[128], char guid[128]) override;
    int SetRecordingDevice(int index) override;
    int SetPlayoutDevice(int index) override;
    int GetRecordingDeviceStatus(bool& available) override;
    int GetPlayoutDeviceStatus(bool& available) override;

    int SetEcStatus(bool enable, int mode) override;
    int GetEcStatus(bool& enabled, int& mode) override;
    int SetAgcStatus(bool enable, int mode) override;
    int GetAgcStatus(bool& enabled, int& mode) override;
    int SetNsStatus(bool enable, int mode) override;
    int GetNsStatus(bool& enabled, int& mode) override;

    int SendTelephoneEvent(int channel, int event, bool outOfBand, int lengthMs,
                           int attenuationDb) override;
    int PlayDtmfTone(int event, int lengthMs, int attenuationDb) override;
    int RegisterTelephoneEventObserver(int channel, TelephoneEventObserver& observer) override;
    int DeRegisterTelephoneEventObserver(int channel) override;

    int RegisterExternalTransport(int channel, Transport& transport) override;
    int DeRegisterExternalTransport(int channel) override;
    int ReceivedRTPPacket(int channel, const void* data, unsigned int length) override;
    int ReceivedRTCPPacket(int channel, const void* data, unsigned int length) override;

    int RegisterExternalEncryption(int channel, Encryption& encryption) override;
    int DeRegisterExternalEncryption(int channel) override;

    int RegisterRTPObserver(int channel, RtpObserver& observer) override;
    int DeRegisterRTPObserver(int channel) override;
    int GetRTCPStatistics(int channel, CallStatistics& stats) override;
    int SetRTCPInterval(int channel, int milliseconds) override;
    int SetInitTimestamp(int channel, unsigned int timestamp) override;
    int SetInitSequenceNumber(int channel, int sequence) override;
    int GetPlayoutDelayMs(int channel, int& delayMs) override;

    int StartRecordingMicrophone(const char* path, int maxSizeBytes) override;
    int StopRecordingMicrophone() override;
    int StartRecordingPlayout(int channel, const char* path, int maxSizeBytes) override;
    int StopRecordingPlayout(int channel) override;

    int PlayLocalSound(int slot, const int16_t* pcm, size_t samples, bool loop) override;
    int StopLocalSound(int slot) override;
    bool IsLocalSoundPlaying(int slot) override;

private:
    void OnAudioTick(const int16_t* capture, int16_t* playout) override;
    bool KeepRunning() override;

    int Fail(int error);
    std::shared_ptr<Channel> Find(int channel);
    // Runs `action` on the channel and returns its result; -1 when there is no such channel.
    template <typename Action>
    int WithChannel(int channel, Action&& action)
    {
        auto found = Find(channel);
        return found ? action(*found) : -1;
    }
    // Starts the device when something needs it and stops it when nothing does; tells the
    // observer when it failed to start.
    void UpdateDevice();
    // The device part under deviceMutex_: false when the device did not start.
    bool UpdateDeviceLocked();
    bool DeviceNeeded();

    struct LocalSound {
        std::vector<int16_t> pcm;
        size_t position = 0;
        bool loop = false;
        bool active = false;
    };

    // Lock order: deviceMutex_, then mutex_. The audio tick takes mutex_ only, so the device
    // thread can be joined while deviceMutex_ is held.
    mutable std::mutex deviceMutex_;  // device_
    std::unique_ptr<AudioDevice> device_;
    // The device's thread was told to end after its last tick (a sound or tone ran out); it must
    // be joined before the device starts again.
    bool deviceEnded_ = false;  // deviceMutex_
    std::atomic<int> deviceDelayMs_{0};
    mutable std::mutex mutex_;  // channels
    std::map<int, std::shared_ptr<Channel>> channels_;
    std::vector<std::shared_ptr<Channel>> tickChannels_;  // audio thread only
    int nextChannel_ = 0;
    std::atomic<bool> initialized_{false};
    HookSlot<VoiceEngineObserver*> observer_;  // called with no engine lock held
    std::atomic<int> lastError_{0};

    AudioProcessor processor_;
    std::atomic<unsigned int> speakerVolume_{255};
    std::atomic<int> micVolume_{255};
    SpeechLevel inputLevel_;
    PcmFileRecorder micRecorder_;

    std::mutex soundMutex_;  // local sounds and the local DTMF tone
    LocalSound sounds_[kSoundSlots];
    DtmfTone localTone_;
};

}  // namespace orvale::voice

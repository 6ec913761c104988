// SPDX-License-Identifier: GPL-3.0-or-later
// The media engine: the one object through which the core drives audio. It owns the voice
// engine, creates, starts and deletes one voice channel per call, and forwards codecs, volumes,
// devices, processing switches, telephone events and hold. Results are the voice engine's
// (0, or -1 / a negative channel); the queries return 0 (or false) when the engine fails.
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/call_recording.h"
#include "media/my_encryption.h"
#include "media/my_transport.h"
#include "voice/audio_device_config.h"
#include "voice/voice_engine.h"
#include "voice/voice_types.h"

namespace orvale {

class TonePlayer;
class WavPlayer;

// Hold modes of a channel: what stops while it is held.
inline constexpr int kHoldSendAndPlayout = 0;
inline constexpr int kHoldSend = 1;
inline constexpr int kHoldPlayout = 2;

class MediaEngine : public voice::VoiceEngineObserver, public voice::RtpObserver {
public:
    // Creates the voice engine on the audio devices of `devices` (default: PulseAudio, else the
    // null device).
    explicit MediaEngine(const voice::AudioDeviceConfig& devices = voice::AudioDeviceConfig{});
    // Runs over `voice` (a voice engine not yet initialised), which it owns from now on.
    MediaEngine(std::unique_ptr<voice::VoiceEngine> voice, const voice::AudioDeviceConfig& devices);

    // Voice engine error callback: ignored.
    void CallbackOnError(int channel, int errCode) override;
    ~MediaEngine() override;

    MediaEngine(const MediaEngine&) = delete;
    MediaEngine& operator=(const MediaEngine&) = delete;

    virtual int CreateAudioChannel();
    virtual int DeleteAudioChannel(int channel);
    virtual int StartAudioChannel(int channel, int localPort, const char* remoteIp, int remotePort,
                                  int payloadType, int external);
    virtual int SetEchoCancellation(int enable, int mode);
    virtual int SetAutoGain(int enable, int mode);
    virtual int SetNoiseSuppression(int enable, int mode);
    virtual int GetCodecCount();
    // One engine-wide descriptor, zeroed and refilled by every call; nullptr for a bad index.
    virtual const voice::CodecInst* GetCodecByIndex(int index);
    virtual int SetSpeakerVolume(int volume);
    virtual int SetMicVolume(int volume);
    virtual int GetSpeakerVolume();
    virtual int GetMicVolume();
    virtual int GetSpeechInputLevel();
    virtual int GetSpeechOutputLevel(int channel);
    virtual int SendTelephoneEvent(int channel, int event, int outOfBand, int playLocally);
    virtual int SetExternalTransport(int channel, MediaSendFunction sendRtp,
                                     MediaSendFunction sendRtcp, void* userValue);
    // `mode` names what is held: kHoldSendAndPlayout, kHoldSend or kHoldPlayout.
    virtual int SetHold(int channel, int enable, int mode);
    virtual int GetHold(int channel, int* enabled, int* mode);
    virtual int ReservedA();
    virtual int ReservedB();
    virtual int StartVideoChannel(int channel, int localPort, const char* remoteIp, int remotePort,
                                  int payloadType, int external);
    virtual int SetVideoSendBitrate(int channel, int value);
    virtual int SetVideoFrameRate(int channel, int value);
    virtual int SetVideoExternalTransport(int channel, MediaSendFunction sendRtp,
                                          MediaSendFunction sendRtcp, void* userValue);
    virtual int ReservedC();
    virtual int ReservedD();
    virtual int ReservedE();
    virtual int GetPlayoutDeviceCount();
    virtual int GetRecordingDeviceCount();
    // `name` and `guid`: 128-byte UTF-8 buffers; `guid` may be nullptr.
    virtual int GetRecordingDeviceName(int index, char* name, char* guid);
    virtual int GetPlayoutDeviceName(int index, char* name, char* guid);
    virtual int GetPlayoutDeviceStatus(bool* available);
    virtual int GetRecordingDeviceStatus(bool* available);
    virtual int SetPlayoutDevice(int index);
    virtual int SetRecordingDevice(int index);
    virtual int SetInputMute(int channel, int mute);
    virtual int SetOutputMute(int channel, int mute);
    virtual int SetEncryption(int on);

    // One payload of a call: the number it carries on this call and the codec list's own number
    // of the same codec.
    struct CallPayload {
        int number;
        int enginePayload;
    };
    // The payload numbers negotiated for the channel's call. The channel then receives and sends
    // under these numbers only, and StartAudioChannel's payload number is one of them. Returns
    // -1 when a codec is not in the list or a number is out of range.
    int SetCallPayloads(int channel, const std::vector<CallPayload>& payloads);

    // RTP observer face: contributing and synchronisation source changes are ignored.
    void OnIncomingCSRCChanged(int channel, unsigned int csrc, bool added) override;
    void OnIncomingSSRCChanged(int channel, unsigned int ssrc) override;

    // RTCP statistics of the channel's call; -1 without a voice engine or for a bad channel.
    int GetCallStatistics(int channel, voice::CallStatistics& stats);
    // The codec the channel sends with.
    int GetSendCodec(int channel, voice::CodecInst& codec);
    // Telephone events the channel receives go to `observer` until it is deregistered.
    int RegisterTelephoneEventObserver(int channel, voice::TelephoneEventObserver& observer);
    int DeRegisterTelephoneEventObserver(int channel);
    // Packets of a channel that runs over an external transport, as they arrive from it; called
    // on the transport's own thread.
    int ReceivedRtpPacket(int channel, const void* data, unsigned length);
    int ReceivedRtcpPacket(int channel, const void* data, unsigned length);
    // Recording of the channel's call into `recorder` (see CallRecording::Start and Stop).
    int StartRecording(CallRecording& recorder, int channel, const std::string& folder,
                       const std::string& number, std::time_t created, int nameMode);
    int StopRecording(CallRecording& recorder, int channel);
    // Players of sound files and built-in sounds on this engine's devices.
    std::unique_ptr<WavPlayer> CreateWavPlayer();
    std::unique_ptr<TonePlayer> CreateTonePlayer();

    bool encryptionEnabled() const { return encryptionEnabled_; }

private:
    std::unique_ptr<voice::VoiceEngine> voice_;
    std::unique_ptr<MyTransport> transport_;
    std::unique_ptr<MyEncryption> encryption_;
    bool encryptionEnabled_ = false;
    voice::CodecInst codec_{};
    // Per channel: the call's payloads as descriptors carrying the call's numbers.
    std::map<int, std::vector<voice::CodecInst>> callPayloads_;
};

}  // namespace orvale

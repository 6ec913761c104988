// SPDX-License-Identifier: GPL-3.0-or-later
// The voice engine: voice channels over RTP/RTCP with codecs, jitter buffer, echo/gain/noise
// processing, telephone events, hold, volumes, levels, recording and one audio device pair.
// Operations return 0 (or a value) on success and -1 on failure; LastError() tells why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "voice/audio_device_config.h"
#include "voice/voice_types.h"

namespace orvale::voice {

class VoiceEngine {
public:
    static std::unique_ptr<VoiceEngine> Create();
    virtual ~VoiceEngine() = default;

    // --- base ---
    virtual int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) = 0;
    virtual int DeRegisterVoiceEngineObserver() = 0;
    // Opens the audio device layer (see AudioDeviceConfig). Calling it again re-opens it.
    virtual int Init(const AudioDeviceConfig& devices = AudioDeviceConfig{}) = 0;
    // Stops every channel and the devices; channels are deleted.
    virtual int Terminate() = 0;
    virtual int LastError() const = 0;
    // Kind of the device layer in use: "pulse", "null" or "file" (empty before Init).
    virtual const char* DeviceKind() const = 0;

    virtual int CreateChannel() = 0;
    virtual int DeleteChannel(int channel) = 0;
    // Local RTP port (RTCP on `rtcpPort`, -1 = port + 1) on `ip` (nullptr = all addresses).
    virtual int SetLocalReceiver(int channel, int port, int rtcpPort = -1,
                                 const char* ip = nullptr) = 0;
    // Port actually bound for RTP (useful after binding port 0), -1 when none.
    virtual int GetLocalReceiverPort(int channel) = 0;
    // Remote RTP address; RTCP goes to `rtcpPort` (-1 = port + 1); `sourcePort` -1 sends from
    // the local receive port when there is one.
    virtual int SetSendDestination(int channel, int port, const char* ip, int sourcePort = -1,
                                   int rtcpPort = -1) = 0;
    virtual int StartReceive(int channel) = 0;
    virtual int StopReceive(int channel) = 0;
    virtual int StartPlayout(int channel) = 0;
    virtual int StopPlayout(int channel) = 0;
    virtual int StartSend(int channel) = 0;
    virtual int StopSend(int channel) = 0;
    // Hold modes: 0 send and playout, 1 send only, 2 playout only. Releasing with mode 0
    // clears both.
    virtual int SetOnHoldStatus(int channel, bool enable, int mode = 0) = 0;
    virtual int GetOnHoldStatus(int channel, bool& enabled, int& mode) = 0;

    // --- codecs ---
    virtual int NumOfCodecs() = 0;
    virtual int GetCodec(int index, CodecInst& codec) = 0;
    // The codec of the list with `codec`'s name and frequency, sent under `codec.pltype`.
    virtual int SetSendCodec(int channel, const CodecInst& codec) = 0;
    // The payload numbers of the channel's call (see Channel::SetPayloadTypes): received packets
    // are read by these numbers only, telephone events go out under the telephone-event entry's.
    virtual int SetPayloadTypes(int channel, const std::vector<CodecInst>& payloads) = 0;
    virtual int GetSendCodec(int channel, CodecInst& codec) = 0;
    // Codec of the last audio packet received, -1 before any.
    virtual int GetRecCodec(int channel, CodecInst& codec) = 0;

    // --- volume and levels ---
    virtual int SetSpeakerVolume(unsigned int volume) = 0;  // 0..255
    virtual int GetSpeakerVolume(unsigned int& volume) = 0;
    virtual int SetMicVolume(unsigned int volume) = 0;  // 0..255
    virtual int GetMicVolume(unsigned int& volume) = 0;
    virtual int SetInputMute(int channel, bool enable) = 0;
    virtual int GetInputMute(int channel, bool& enabled) = 0;
    virtual int SetChannelOutputVolumeScaling(int channel, float scaling) = 0;  // 0..10
    virtual int GetChannelOutputVolumeScaling(int channel, float& scaling) = 0;
    virtual int GetSpeechInputLevel(unsigned int& level) = 0;  // 0..9
    virtual int GetSpeechOutputLevel(int channel, unsigned int& level) = 0;

    // --- hardware ---
    virtual int GetNumOfRecordingDevices(int& devices) = 0;
    virtual int GetNumOfPlayoutDevices(int& devices) = 0;
    // `name` and `guid` are 128-byte buffers (UTF-8); guid may be nullptr.
    virtual int GetRecordingDeviceName(int index, char name[128], char guid[128]) = 0;
    virtual int GetPlayoutDeviceName(int index, char name[128], char guid[128]) = 0;
    virtual int SetRecordingDevice(int index) = 0;  // -1 = system default
    virtual int SetPlayoutDevice(int index) = 0;
    virtual int GetRecordingDeviceStatus(bool& available) = 0;
    virtual int GetPlayoutDeviceStatus(bool& available) = 0;

    // --- audio processing (modes in audio_processing.h) ---
    virtual int SetEcStatus(bool enable, int mode = 0) = 0;
    virtual int GetEcStatus(bool& enabled, int& mode) = 0;
    virtual int SetAgcStatus(bool enable, int mode = 0) = 0;
    virtual int GetAgcStatus(bool& enabled, int& mode) = 0;
    virtual int SetNsStatus(bool enable, int mode = 0) = 0;
    virtual int GetNsStatus(bool& enabled, int& mode) = 0;

    // --- telephone events (RFC 4733) ---
    // Out of band: event packets under the call's telephone-event number replace the audio for
    // `lengthMs` (refused when the call carries no events);
    // in band: the DTMF tone is mixed into the sent audio.
    virtual int SendTelephoneEvent(int channel, int event, bool outOfBand = true,
                                   int lengthMs = 160, int attenuationDb = 10) = 0;
    // Plays the DTMF tone of `event` on the playout device.
    virtual int PlayDtmfTone(int event, int lengthMs = 160, int attenuationDb = 10) = 0;
    virtual int RegisterTelephoneEventObserver(int channel, TelephoneEventObserver& observer) = 0;
    virtual int DeRegisterTelephoneEventObserver(int channel) = 0;

    // --- network ---
    virtual int RegisterExternalTransport(int channel, Transport& transport) = 0;
    virtual int DeRegisterExternalTransport(int channel) = 0;
    virtual int ReceivedRTPPacket(int channel, const void* data, unsigned int length) = 0;
    virtual int ReceivedRTCPPacket(int channel, const void* data, unsigned int length) = 0;

    // --- encryption ---
    virtual int RegisterExternalEncryption(int channel, Encryption& encryption) = 0;
    virtual int DeRegisterExternalEncryption(int channel) = 0;

    // --- RTP/RTCP ---
    virtual int RegisterRTPObserver(int channel, RtpObserver& observer) = 0;
    virtual int DeRegisterRTPObserver(int channel) = 0;
    virtual int GetRTCPStatistics(int channel, CallStatistics& stats) = 0;
    // Report interval (RFC 3550 gives 5 s); randomised by ±50 % around it.
    virtual int SetRTCPInterval(int channel, int milliseconds) = 0;
    virtual int SetInitTimestamp(int channel, unsigned int timestamp) = 0;
    virtual int SetInitSequenceNumber(int channel, int sequence) = 0;
    // Playout delay the jitter buffer currently holds, in ms.
    virtual int GetPlayoutDelayMs(int channel, int& delayMs) = 0;

    // --- files: raw 16-bit mono PCM at 16 kHz without header ---
    // Microphone after processing (what is sent). `maxSizeBytes` -1 = no limit.
    virtual int StartRecordingMicrophone(const char* path, int maxSizeBytes = -1) = 0;
    virtual int StopRecordingMicrophone() = 0;
    virtual int StartRecordingPlayout(int channel, const char* path, int maxSizeBytes = -1) = 0;
    virtual int StopRecordingPlayout(int channel) = 0;

    // --- local sounds: slots played on the playout device beside the channels ---
    // `pcm` is 16 kHz mono; a new sound in a slot replaces the one playing there.
    static constexpr int kSoundSlots = 2;
    virtual int PlayLocalSound(int slot, const int16_t* pcm, size_t samples, bool loop) = 0;
    virtual int StopLocalSound(int slot) = 0;
    virtual bool IsLocalSoundPlaying(int slot) = 0;
};

}  // namespace orvale::voice

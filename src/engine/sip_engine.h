// SPDX-License-Identifier: GPL-3.0-or-later
// The engine facade the application drives (SipEngine), the observer it is told through
// (SipEngineStateObserver), the plain records both exchange, and the factory.
//
// The order of the virtual operations is part of the interface: keep it.
#pragma once

#include <cstdint>

#include "engine/engine_registration.h"

namespace orvale {

// One completed call, handed to OnCallLogUpdated; valid only during the callback.
struct CallRecord {
    char from[128];       // user part of the From address ("" when it has none)
    char to[128];         // user part of the To address
    int32_t status;       // 0 success, 1 aborted, 2 missed, 3 declined
    int32_t direction;    // 0 outgoing, 1 incoming
    int32_t duration;     // seconds
    char start_date[32];  // local time "%Y-%m-%d %H:%M"
    char record_file[2048];
    intptr_t tag;  // application tag of the call, 0 when none
};

// A codec of the engine's audio or video list.
struct CodecInfo {
    int reserved;    // not touched by the engine
    char name[32];   // MIME name
    int clock_rate;  // Hz
    int channels;
    int bitrate;  // normal bit rate, bit/s
    int kind;     // 0 audio, 1 video
    uint8_t enabled;
};

// RTCP statistics of the current call's voice channel.
struct EngineCallStatistics {
    uint16_t fraction_lost;  // of 256
    uint32_t cumulative_lost;
    uint32_t extended_max_sequence;
    uint32_t jitter_samples;
    int32_t rtt_ms;
    uint32_t bytes_sent;
    uint32_t packets_sent;
    uint32_t bytes_received;
    uint32_t packets_received;
};

// OnCallFailed code of a call the engine ended because nothing (neither RTP nor RTCP) arrived
// from the peer for the media time-out (the setting media_timeout, 30 s by default).
inline constexpr int kCallFailedMediaTimeout = 1001;

// Engine states reported by OnEngineState.
inline constexpr int kEngineStarting = 0;
inline constexpr int kEngineReady = 1;
inline constexpr int kEngineFailed = 2;
inline constexpr int kEngineReleased = 3;

// Transfer states reported by OnTransferState.
inline constexpr int kTransferStateAccepted = 0;   // the transferee accepted the REFER
inline constexpr int kTransferStateProgress = 1;   // the target is being called (1xx)
inline constexpr int kTransferStateSucceeded = 2;  // the target answered; our call is ended
inline constexpr int kTransferStateFailed = 3;     // refused, or the target did not answer

class SipEngineStateObserver {
public:
    virtual void OnEngineState(int state) = 0;
    virtual void OnRegistrationState(int state, int code) = 0;
    virtual void OnNewCall(int direction, const char* peer, bool video) = 0;
    virtual void OnCallProgress() = 0;
    virtual void OnCallRinging() = 0;
    virtual void OnCallConnected() = 0;
    virtual void OnCallPaused() = 0;
    virtual void OnCallResuming() = 0;
    virtual void OnCallEnded() = 0;
    virtual void OnCallFailed(int code) = 0;
    virtual void OnNetworkQuality(int rtt_ms) = 0;
    virtual void OnDtmfReceived(char digit) = 0;
    virtual void OnCallLogUpdated(const CallRecord* record) = 0;
    virtual void OnReserved(int a, int b) = 0;
    virtual ~SipEngineStateObserver() = default;
    // How a transfer asked for by TransferCall goes (RFC 3515): one of the kTransfer* states and
    // the SIP status behind it (the answer to the REFER, or the target's answer the transferee
    // reported; 0 when there is none). Added after the others, so it has an empty default.
    virtual void OnTransferState(int /*state*/, int /*code*/) {}
};

// Module handle of PlayWaveResource*: names the set of built-in sounds (null = the program's).
using ModuleHandle = const void*;

class SipEngine {
public:
    virtual int Init() = 0;
    virtual int Release() = 0;
    virtual bool IsInitialized() = 0;
    virtual void SetObserver(SipEngineStateObserver* observer) = 0;
    virtual void ClearObserver() = 0;
    virtual int Register(const char* user, const char* password, const char* reserved,
                         const char* server) = 0;
    virtual int Unregister() = 0;
    virtual bool IsRegistered() = 0;
    virtual int MakeTaggedCall(const char* number, const char* reserved, intptr_t tag) = 0;
    virtual int MakeCall(const char* number, const char* reserved) = 0;
    virtual int CallAddress(const char* address, bool video) = 0;
    virtual int SetCallTag(intptr_t tag) = 0;
    virtual int AnswerCall() = 0;
    virtual int HangupAll() = 0;
    virtual int TransferCall(const char* number) = 0;
    virtual bool IsIncomingCall() = 0;
    virtual bool HasCall() = 0;
    virtual int GetCallDuration() = 0;
    virtual int Reserved1(int value) = 0;
    virtual int Reserved2() = 0;
    virtual bool PlayWaveFile(const char* path) = 0;
    virtual bool PlayWaveResourceLooped(ModuleHandle module, int resource) = 0;
    virtual bool IsWavePlaying() = 0;
    virtual int StopAllSounds() = 0;
    virtual int Reserved3(int value) = 0;
    virtual int StartWaveFile(const char* path) = 0;
    virtual int PlayWaveResource(ModuleHandle module, int resource) = 0;
    virtual int StopWaveFile() = 0;
    virtual int StartRecording(const char* folder, int naming_mode) = 0;
    virtual bool IsRecording() = 0;
    virtual int StopRecording() = 0;
    virtual int SendDtmf(const char* digits) = 0;
    virtual int HoldCall() = 0;
    virtual int ResumeCall() = 0;
    virtual int MuteMicrophone(int flag) = 0;
    virtual int MuteSpeaker(int flag) = 0;
    virtual int SetMicrophoneVolume(int level) = 0;
    virtual int SetSpeakerVolume(int level) = 0;
    virtual int GetMicrophoneVolume() = 0;
    virtual int GetSpeakerVolume() = 0;
    virtual int GetInputLevel() = 0;
    virtual int GetOutputLevel() = 0;
    virtual int Iterate() = 0;
    virtual int SetDtmfMode(int mode) = 0;
    virtual int SetVideoFlag(int flag) = 0;
    virtual int SetVideoParameter(int value) = 0;
    virtual int Reserved4() = 0;
    virtual int GetDeviceName(int index, char* name) = 0;
    virtual int CheckDevice(int index) = 0;
    virtual int GetVideoCodecCount() = 0;
    virtual int GetVideoCodecInfo(int index, CodecInfo* info) = 0;
    virtual int SetVideoCodecs(const char* names) = 0;
    virtual int SetVideoSize(int index) = 0;
    virtual int GetVideoSize(int* index) = 0;
    virtual int SetAvMode(int mode) = 0;
    virtual int GetPlayoutDeviceCount() = 0;
    virtual int GetPlayoutDeviceName(int index, char* name, char* id) = 0;
    virtual int GetRecordingDeviceCount() = 0;
    virtual int GetRecordingDeviceName(int index, char* name, char* id) = 0;
    virtual int GetRecordingDeviceStatus(int* available) = 0;
    virtual int GetPlayoutDeviceStatus(int* available) = 0;
    virtual int SetRecordingDevice(int index) = 0;
    virtual int SetPlayoutDevice(int index) = 0;
    virtual int GetAudioCodecCount() = 0;
    virtual int GetAudioCodecInfo(int index, CodecInfo* info) = 0;
    virtual int SetAudioCodecs(const char* names) = 0;
    virtual int EnableEchoCancellation(bool flag) = 0;
    virtual int EnableAutoGainControl(bool flag) = 0;
    virtual int EnableNoiseSuppression(bool flag) = 0;
    virtual bool IsEchoCancellationEnabled() = 0;
    virtual bool IsAutoGainControlEnabled() = 0;
    virtual bool IsNoiseSuppressionEnabled() = 0;
    virtual int SetBandwidthLimits(int upload_kbps, int download_kbps) = 0;
    virtual int EnableStun(bool flag) = 0;
    virtual int SetStunServer(const char* server) = 0;
    virtual int EnableIce(bool flag) = 0;
    virtual int SetIceServers(const char* first, const char* second, const char* third,
                              const char* fourth, int value) = 0;
    virtual int SetScrambling(int sip, int rtp) = 0;
    virtual int SetScramblingKey(const char* key, int length) = 0;
    virtual int GetCallStatistics(EngineCallStatistics* stats) = 0;
    virtual int KeepAlive() = 0;
    virtual int RebindSipPort(int transport) = 0;
    virtual ~SipEngine() = default;
};

// The factory: a new engine (null on failure), and its destruction through the caller's pointer
// (false when the pointer is null; the pointer is cleared otherwise).
SipEngine* CreateSipEngine();
bool DestroySipEngine(SipEngine** engine);
// Engines created and not yet destroyed.
int LiveSipEngineCount();

}  // namespace orvale

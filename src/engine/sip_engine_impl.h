// SPDX-License-Identifier: GPL-3.0-or-later
// SipEngineImpl: the facade over the user-agent core. Its parts: lifecycle and loop
// (sip_engine_impl.cpp), observer bridge, calls, audio and devices, settings (engine_*.cpp).
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_loop.h"
#include "engine/sip_engine.h"
#include "engine/video_size.h"

namespace orvale {

// The header only holds pointers to these types, so forward declarations are enough.
struct Call;
struct CallLog;
struct UaCore;
class TonePlayer;
class WavPlayer;

// The class implements both the application interface and the loop interface, and EngineLoopOf
// reaches the loop side through dynamic_cast.
class SipEngineImpl final : public SipEngine, public EngineLoop {
public:
    SipEngineImpl();
    ~SipEngineImpl() override;
    // The core keeps this object's address as its user data, so the engine must not be copied; its
    // owned core and players could not be copied either.
    SipEngineImpl(const SipEngineImpl&) = delete;
    SipEngineImpl& operator=(const SipEngineImpl&) = delete;

    // Init and Release pair up, and the destructor calls Release when Init succeeded.
    int Init() override;
    int Release() override;
    bool IsInitialized() override;
    void SetObserver(SipEngineStateObserver* observer) override;
    void ClearObserver() override;
    int Register(const char* user, const char* password, const char* reserved,
                 const char* server) override;
    int Unregister() override;
    bool IsRegistered() override;
    int MakeTaggedCall(const char* number, const char* reserved, intptr_t tag) override;
    int MakeCall(const char* number, const char* reserved) override;
    int CallAddress(const char* address, bool video) override;
    int SetCallTag(intptr_t tag) override;
    int AnswerCall() override;
    int HangupAll() override;
    int TransferCall(const char* number) override;
    bool IsIncomingCall() override;
    bool HasCall() override;
    int GetCallDuration() override;
    int Reserved1(int value) override;
    int Reserved2() override;
    bool PlayWaveFile(const char* path) override;
    bool PlayWaveResourceLooped(ModuleHandle module, int resource) override;
    bool IsWavePlaying() override;
    int StopAllSounds() override;
    int Reserved3(int value) override;
    int StartWaveFile(const char* path) override;
    int PlayWaveResource(ModuleHandle module, int resource) override;
    int StopWaveFile() override;
    int StartRecording(const char* folder, int naming_mode) override;
    bool IsRecording() override;
    int StopRecording() override;
    int SendDtmf(const char* digits) override;
    int HoldCall() override;
    int ResumeCall() override;
    int MuteMicrophone(int flag) override;
    int MuteSpeaker(int flag) override;
    int SetMicrophoneVolume(int level) override;
    int SetSpeakerVolume(int level) override;
    int GetMicrophoneVolume() override;
    int GetSpeakerVolume() override;
    int GetInputLevel() override;
    int GetOutputLevel() override;
    // The program's loop must call Iterate, and NextIterateMs and EventFd tell it when.
    int Iterate() override;
    int SetDtmfMode(int mode) override;
    int SetVideoFlag(int flag) override;
    int SetVideoParameter(int value) override;
    int Reserved4() override;
    int GetDeviceName(int index, char* name) override;
    int CheckDevice(int index) override;
    int GetVideoCodecCount() override;
    int GetVideoCodecInfo(int index, CodecInfo* info) override;
    int SetVideoCodecs(const char* names) override;
    int SetVideoSize(int index) override;
    int GetVideoSize(int* index) override;
    int SetAvMode(int mode) override;
    int GetPlayoutDeviceCount() override;
    int GetPlayoutDeviceName(int index, char* name, char* id) override;
    int GetRecordingDeviceCount() override;
    int GetRecordingDeviceName(int index, char* name, char* id) override;
    int GetRecordingDeviceStatus(int* available) override;
    int GetPlayoutDeviceStatus(int* available) override;
    int SetRecordingDevice(int index) override;
    int SetPlayoutDevice(int index) override;
    int GetAudioCodecCount() override;
    int GetAudioCodecInfo(int index, CodecInfo* info) override;
    int SetAudioCodecs(const char* names) override;
    int EnableEchoCancellation(bool flag) override;
    int EnableAutoGainControl(bool flag) override;
    int EnableNoiseSuppression(bool flag) override;
    bool IsEchoCancellationEnabled() override;
    bool IsAutoGainControlEnabled() override;
    bool IsNoiseSuppressionEnabled() override;
    int SetBandwidthLimits(int upload_kbps, int download_kbps) override;
    int EnableStun(bool flag) override;
    int SetStunServer(const char* server) override;
    int EnableIce(bool flag) override;
    int SetIceServers(const char* first, const char* second, const char* third, const char* fourth,
                      int value) override;
    int SetScrambling(int sip, int rtp) override;
    int SetScramblingKey(const char* key, int length) override;
    int GetCallStatistics(EngineCallStatistics* stats) override;
    int KeepAlive() override;
    int RebindSipPort(int transport) override;

    // The loop face (see engine_loop.h).
    int SetSipPort(int port) override;
    int EventFd() const override;
    int NextIterateMs() override;
    int SipPort() const override;
    std::vector<std::string> IceStreamStates() const override;
    bool NetworkUp() const override;
    std::string LocalAddress() const override;
    void SetKnownServers(const std::vector<std::string>& servers) override;
    void SetSessionTimers(int expires_s, int min_se_s) override;

    // Reporting from the core's callback table.
    SipEngineStateObserver* ActiveObserver() const { return observer_; }
    // Forgets the held call when it is the call that ended.
    void ClearHeldCall(const Call* ended);
    // Reached through the core's call-log callback. It copies the entry into a stack CallRecord
    // for the observer and does nothing without an observer or with a null entry.
    void OnCallLogCompleted(const CallLog* entry);

private:
    int DialNumber(const char* number, intptr_t tag, bool tagged, bool transfer);
    // Null when there is no call, and Release hangs up only when it is not.
    Call* CurrentCall() const;

    // Not owned. Each report checks it for null, so nothing is reported while none is set.
    SipEngineStateObserver* observer_ = nullptr;
    // Set last in Init and cleared last in Release. The loop methods check it before they use the
    // core.
    bool initialised_ = false;
    // In seconds. It stays 0 until Init sets it to 15.
    int keepalive_interval_ = 0;
    long long last_keepalive_ms_ = 0;  // monotonic tick of the last keep-alive ping
    // False until the first ping, which makes the next ping due at once. Init resets it.
    bool keepalive_sent_ = false;
    // Null before Init and after Release, and every method that uses it checks it first.
    std::unique_ptr<UaCore> core_;
    // Both players are created from the core's media engine in Init and reset in Release before
    // the core is destroyed.
    std::unique_ptr<WavPlayer> wav_player_;
    std::unique_ptr<TonePlayer> tone_player_;
    // The one call HoldCall parked (cleared when any call ends) and the video size index.
    Call* held_call_ = nullptr;
    // Keeps the last index given to SetVideoSize, whether or not it names a supported size.
    int video_size_index_ = kDefaultVideoSizeIndex;
};

// Fills a CallRecord from a completed call-log entry.
void fill_call_record(const CallLog& entry, CallRecord* record);

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// The engine facade: lifecycle, accounts and calls over the core, the core's callback table
// turned into observer callbacks.
#include "engine/sip_engine_impl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/log.h"
#include "core/call.h"
#include "core/call_ice.h"
#include "core/net_probe.h"
#include "core/sip_address.h"
#include "core/ua_core.h"
#include "engine/observer_dispatch.h"
#include "engine/video_size.h"
#include "media/media_engine.h"
#include "media/tone_player.h"
#include "media/wav_player.h"
#include "scramble/scramble.h"
#include "signalling/signalling.h"

namespace orvale {
namespace {

constexpr int kFirstSipPort = 8090;
constexpr int kFacadeRingTimeout = 15;
constexpr int kKeepAliveInterval = 15;

std::atomic<int> g_live_engines{0};
// The one call HoldCall parked, and the video size index: process-wide, as the application
// has one engine.
Call* g_held_call = nullptr;
int g_video_size = kDefaultVideoSizeIndex;

SipEngineImpl* FacadeOf(UaCore* core)
{
    return static_cast<SipEngineImpl*>(core->user_data);
}

void CopyText(char* out, size_t size, const std::string& text)
{
    snprintf(out, size, "%s", text.c_str());
}

void OnRegistrationState(UaCore* core, ProxyConfig* /*config*/, int state, const char* /*msg*/,
                         int code)
{
    SipEngineStateObserver* observer = FacadeOf(core)->ActiveObserver();
    if (observer == nullptr || !observer_reports_registration(state)) {
        return;
    }
    int reported = code;
    if (state == kRegistrationProgress) {
        reported = 100;
    } else if (state == kRegistrationOk) {
        reported = 200;
    } else if (state == kRegistrationCleared) {
        reported = 99;
    }
    observer->OnRegistrationState(state, reported);
}

void OnCallState(UaCore* core, Call* call, int state, const char* /*msg*/, int code)
{
    SipEngineImpl* facade = FacadeOf(core);
    const ObserverCall what = observer_call_for_state(static_cast<CallState>(state));
    SipEngineStateObserver* observer = facade->ActiveObserver();
    if (observer != nullptr) {
        switch (what) {
            case ObserverCall::NewCallIncoming:
            case ObserverCall::NewCallOutgoing: {
                const std::string peer = call_remote_name(call);
                observer->OnNewCall(what == ObserverCall::NewCallIncoming ? 1 : 0,
                                    peer.empty() ? nullptr : peer.c_str(),
                                    core->video_capture || core->video_display);
                break;
            }
            case ObserverCall::CallProgress:
                observer->OnCallProgress();
                break;
            case ObserverCall::CallRinging:
                observer->OnCallRinging();
                break;
            case ObserverCall::CallConnected:
                observer->OnCallConnected();
                break;
            case ObserverCall::CallPaused:
                observer->OnCallPaused();
                break;
            case ObserverCall::CallResuming:
                observer->OnCallResuming();
                break;
            case ObserverCall::CallEnded:
                observer->OnCallEnded();
                break;
            case ObserverCall::CallFailed:
                observer->OnCallFailed(code);
                break;
            case ObserverCall::None:
                break;
        }
    }
    // The held call goes with any call that ends, observer or not, so it never dangles.
    if (what == ObserverCall::CallEnded || what == ObserverCall::CallFailed) {
        facade->ClearHeldCallIf(call);
    }
}

void OnCallLog(UaCore* core, CallLog* entry)
{
    FacadeOf(core)->OnCallLogCompleted(entry);
}

void OnDtmf(UaCore* core, Call* /*call*/, int digit)
{
    if (SipEngineStateObserver* observer = FacadeOf(core)->ActiveObserver()) {
        observer->OnDtmfReceived(static_cast<char>(digit));
    }
}

void OnDisplayStatus(UaCore* core, const char* text)
{
    if (FacadeOf(core)->ActiveObserver() == nullptr) {
        return;
    }
    LogDebug("status: %s", text != nullptr ? text : "");
}

void OnNetworkQuality(UaCore* core, int ms)
{
    if (SipEngineStateObserver* observer = FacadeOf(core)->ActiveObserver()) {
        observer->OnNetworkQuality(ms);
    }
}

void Noop(UaCore*) {}

CoreCallbacks FacadeCallbacks()
{
    CoreCallbacks table{};
    table.global_state_changed = [](UaCore*, int, const char*) {};
    table.registration_state_changed = OnRegistrationState;
    table.call_state_changed = OnCallState;
    table.notify_presence_received = [](UaCore*, Friend*) {};
    table.new_unknown_subscriber = [](UaCore*, Friend*, const char*) {};
    table.auth_info_requested = [](UaCore*, const char*, const char*) {};
    table.call_log_updated = OnCallLog;
    table.text_received = [](UaCore*, const char*, const char*, const char*) {};
    table.dtmf_received = OnDtmf;
    table.refer_received = [](UaCore*, const char*) {};
    table.buddy_info_updated = [](UaCore*, Friend*) {};
    table.notify_received = [](UaCore*, Call*, const char*, const char*) {};
    table.display_status = OnDisplayStatus;
    table.display_message = [](UaCore*, const char*) {};
    table.display_warning = [](UaCore*, const char*) {};
    table.display_url = nullptr;
    table.show = Noop;
    table.network_quality = OnNetworkQuality;
    return table;
}

void FillCodecInfo(const PayloadType& codec, int kind, CodecInfo* info)
{
    CopyText(info->name, sizeof(info->name), codec.mime_type);
    info->clock_rate = codec.clock_rate;
    info->channels = codec.channels;
    info->bitrate = codec.normal_bitrate;
    info->kind = kind;
    info->enabled = (codec.flags & kPayloadTypeEnabled) != 0 ? 1 : 0;
}

}  // namespace

void fill_call_record(const CallLog& entry, CallRecord* record)
{
    std::memset(record, 0, sizeof(*record));
    CopyText(record->from, sizeof(record->from), sip_address_user(entry.from));
    CopyText(record->to, sizeof(record->to), sip_address_user(entry.to));
    record->status = entry.status;
    record->direction = entry.direction;
    record->duration = entry.duration;
    CopyText(record->start_date, sizeof(record->start_date), entry.start_date);
    CopyText(record->record_file, sizeof(record->record_file), entry.record_file);
    record->tag = entry.tag;
}

SipEngine* CreateSipEngine()
{
    auto* engine = new (std::nothrow) SipEngineImpl();
    if (engine != nullptr) {
        ++g_live_engines;
    }
    return engine;
}

bool DestroySipEngine(SipEngine** engine)
{
    if (engine == nullptr || *engine == nullptr) {
        return false;
    }
    delete *engine;
    --g_live_engines;
    *engine = nullptr;
    return true;
}

int LiveSipEngineCount()
{
    return g_live_engines.load();
}

SipEngineImpl::SipEngineImpl() = default;

SipEngineImpl::~SipEngineImpl()
{
    if (initialised_) {
        Release();
    }
}

void SipEngineImpl::ClearHeldCallIf(Call* /*call*/)
{
    // Any call that ends clears the held call (also when it was another one).
    g_held_call = nullptr;
}

void SipEngineImpl::OnCallLogCompleted(const CallLog* entry)
{
    SipEngineStateObserver* observer = ActiveObserver();
    if (observer == nullptr || entry == nullptr) {
        return;
    }
    CallRecord record;
    fill_call_record(*entry, &record);
    observer->OnCallLogUpdated(&record);
}

Call* SipEngineImpl::CurrentCall() const
{
    return core_ ? core_->current_call : nullptr;
}

std::vector<std::string> SipEngineImpl::IceStreamStates() const
{
    std::vector<std::string> states;
    if (const Call* call = CurrentCall()) {
        IceState found[kMaxIceBindings];
        const int count = call_ice_states(call, found);
        for (int i = 0; i < count; ++i) {
            states.emplace_back(IceStateName(found[i]));
        }
    }
    return states;
}

int SipEngineImpl::Init()
{
    SetLogMask(kLogMaskAfterInit);
    if (SipEngineStateObserver* observer = ActiveObserver()) {
        observer->OnEngineState(kEngineStarting);
    }
    if (initialised_) {
        if (SipEngineStateObserver* observer = ActiveObserver()) {
            observer->OnEngineState(kEngineFailed);
        }
        return -1;
    }
    const CoreCallbacks callbacks = FacadeCallbacks();
    auto core = std::make_unique<UaCore>();
    if (ua_core_create(core.get(), &callbacks, this) != 0) {
        if (SipEngineStateObserver* observer = ActiveObserver()) {
            observer->OnEngineState(kEngineFailed);
        }
        return -2;
    }
    core_ = std::move(core);
    const int port = find_free_udp_port(kFirstSipPort);
    ua_core_set_sip_ports(core_.get(), port > 0 ? port : 0, 0, 0, 0);
    ua_core_clear_auth_infos(core_.get());
    core_->ring_timeout = kFacadeRingTimeout;
    voice::VoiceEngine* voice = core_->media->voiceEngine();
    wav_player_ = std::make_unique<WavPlayer>(voice);
    tone_player_ = std::make_unique<TonePlayer>(voice);
    if (SipEngineStateObserver* observer = ActiveObserver()) {
        observer->OnEngineState(kEngineReady);
    }
    keepalive_interval_ = kKeepAliveInterval;
    keepalive_sent_ = false;
    initialised_ = true;
    return 0;
}

int SipEngineImpl::Release()
{
    if (!initialised_) {
        return -1;
    }
    if (CurrentCall() != nullptr) {
        HangupAll();
    }
    LogMessage("kavelo_core_destroy");
    if (wav_player_) {
        wav_player_->StopAllSounds();
    }
    wav_player_.reset();
    tone_player_.reset();
    ua_core_destroy(core_.get());
    core_.reset();
    g_held_call = nullptr;
    if (SipEngineStateObserver* observer = ActiveObserver()) {
        observer->OnEngineState(kEngineReleased);
    }
    initialised_ = false;
    return 0;
}

bool SipEngineImpl::IsInitialized()
{
    return initialised_;
}

void SipEngineImpl::SetObserver(SipEngineStateObserver* observer)
{
    observer_ = observer;
    observer_set_ = true;
}

void SipEngineImpl::ClearObserver()
{
    observer_set_ = false;
    observer_ = nullptr;
}

int SipEngineImpl::Register(const char* user, const char* password, const char* /*reserved*/,
                            const char* server)
{
    if (user == nullptr || password == nullptr || server == nullptr || !core_) {
        return -1;
    }
    char identity[256];
    snprintf(identity, sizeof(identity), "sip:%s@%s", user, server);
    ProxyConfig* current = ua_core_get_default_proxy(core_.get());
    if (current != nullptr) {
        if (proxy_config_is_registered(current)) {
            return -2;
        }
    }
    ua_core_remove_all_proxies(core_.get());
    auto* config = new ProxyConfig();
    config->expires = kDefaultRegisterExpiry;
    auto address = SipAddress::Parse(identity);
    if (address) {
        AuthInfo info;
        info.username = address->user;
        info.password = password;
        ua_core_add_auth_info(core_.get(), info);
    } else {
        LogMessage("Cannot create KaveloAddress, bad uri [%s]", identity);
    }
    proxy_config_set_identity(*config, identity);
    std::string serverText = server;
    if (serverText.rfind("sip:", 0) != 0) {
        serverText = "sip:" + serverText;
    }
    proxy_config_set_server_addr(*config, serverText);
    config->reg_sendregister = true;
    config->dial_escape_plus = true;
    if (ua_core_add_proxy(core_.get(), config) != 0) {
        delete config;
        return 0;
    }
    ua_core_set_default_proxy(core_.get(), config);
    return 0;
}

int SipEngineImpl::Unregister()
{
    if (core_) {
        ua_core_remove_all_proxies(core_.get());
    }
    return 0;
}

bool SipEngineImpl::IsRegistered()
{
    return core_ && proxy_config_is_registered(ua_core_get_default_proxy(core_.get()));
}

int SipEngineImpl::DialNumber(const char* number, intptr_t tag, bool tagged, bool transfer)
{
    if (number == nullptr || !core_) {
        return -1;
    }
    if (!transfer) {
        ua_core_pause_all_calls(core_.get());
    }
    ProxyConfig* proxy = ua_core_get_default_proxy(core_.get());
    if (proxy == nullptr) {
        return transfer ? -1 : 0;
    }
    auto identity = SipAddress::Parse(proxy->identity);
    if (!identity) {
        return 0;
    }
    identity->user = proxy_config_normalize_number(*proxy, number, 384);
    const std::string target = identity->ToString();
    if (transfer) {
        ua_core_refer(core_.get(), target.c_str(), CurrentCall());
        return 0;
    }
    Call* call =
        ua_core_invite_address(core_.get(), target, ua_core_default_call_params(core_.get()));
    if (call != nullptr && tagged) {
        call->tag = tag;
        if (call->log) {
            call->log->tag = tag;
        }
    }
    return 0;
}

int SipEngineImpl::MakeTaggedCall(const char* number, const char* /*reserved*/, intptr_t tag)
{
    return DialNumber(number, tag, true, false);
}

int SipEngineImpl::MakeCall(const char* number, const char* /*reserved*/)
{
    return DialNumber(number, 0, false, false);
}

int SipEngineImpl::CallAddress(const char* address, bool video)
{
    if (address == nullptr || !core_) {
        return -1;
    }
    core_->video_capture = video;
    core_->video_display = video;
    ua_core_invite(core_.get(), address);
    return 0;
}

int SipEngineImpl::SetCallTag(intptr_t tag)
{
    if (Call* call = CurrentCall()) {
        call->tag = tag;
        if (call->log) {
            call->log->tag = tag;
        }
    }
    return 0;
}

int SipEngineImpl::AnswerCall()
{
    if (!core_) {
        return -1;
    }
    return ua_core_accept_call(core_.get(), CurrentCall());
}

int SipEngineImpl::HangupAll()
{
    if (core_) {
        ua_core_terminate_all_calls(core_.get());
    }
    return 0;
}

int SipEngineImpl::TransferCall(const char* number)
{
    if (!core_ || ua_core_get_default_proxy(core_.get()) == nullptr) {
        return -1;
    }
    DialNumber(number, 0, false, true);
    return 0;
}

bool SipEngineImpl::IsIncomingCall()
{
    Call* call = CurrentCall();
    return call != nullptr && call->direction == kCallDirectionIncoming;
}

bool SipEngineImpl::HasCall()
{
    return CurrentCall() != nullptr;
}

int SipEngineImpl::GetCallDuration()
{
    Call* call = CurrentCall();
    if (call == nullptr) {
        return -1;
    }
    if (call->connect_time == 0) {
        return 0;
    }
    return static_cast<int>(ua_core_now(core_.get()) - call->connect_time);
}

int SipEngineImpl::Reserved1(int /*value*/)
{
    return 0;
}

int SipEngineImpl::Reserved2()
{
    return 0;
}

bool SipEngineImpl::PlayWaveFile(const char* path)
{
    if (wav_player_ && path != nullptr) {
        wav_player_->PlayWaveFile(path);
    }
    return false;
}

bool SipEngineImpl::PlayWaveResourceLooped(ModuleHandle /*module*/, int resource)
{
    if (tone_player_) {
        tone_player_->PlayWaveResourceLooped(resource);
    }
    return true;
}

bool SipEngineImpl::IsWavePlaying()
{
    return wav_player_ && wav_player_->IsWavePlaying();
}

int SipEngineImpl::StopAllSounds()
{
    if (wav_player_) {
        wav_player_->StopAllSounds();
    }
    if (tone_player_) {
        tone_player_->StopBuiltinSounds();
    }
    return 0;
}

int SipEngineImpl::Reserved3(int /*value*/)
{
    return 0;
}

int SipEngineImpl::StartWaveFile(const char* path)
{
    PlayWaveFile(path);
    return 0;
}

int SipEngineImpl::PlayWaveResource(ModuleHandle /*module*/, int resource)
{
    return tone_player_ ? tone_player_->PlayWaveResource(resource) : -1;
}

int SipEngineImpl::StopWaveFile()
{
    if (wav_player_) {
        wav_player_->StopWaveFile();
    }
    return 0;
}

int SipEngineImpl::StartRecording(const char* folder, int naming_mode)
{
    call_start_recording(CurrentCall(), folder, naming_mode);
    return 0;
}

bool SipEngineImpl::IsRecording()
{
    Call* call = CurrentCall();
    return call != nullptr && call->recorder.IsRecording();
}

int SipEngineImpl::StopRecording()
{
    call_stop_recording(CurrentCall());
    return -1;
}

int SipEngineImpl::SendDtmf(const char* digits)
{
    if (digits == nullptr || digits[0] == 0 || !core_) {
        return 0;
    }
    const char c = digits[0];
    int event = -1;
    if (c >= '0' && c <= '9') {
        event = c - '0';
    } else if (c == '*') {
        event = 10;
    } else if (c == '#') {
        event = 11;
    }
    ua_core_send_dtmf(core_.get(), c, event);
    return 0;
}

int SipEngineImpl::HoldCall()
{
    if (g_held_call != nullptr) {
        return -1;
    }
    g_held_call = CurrentCall();
    if (g_held_call != nullptr) {
        ua_core_pause_call(core_.get(), g_held_call);
    }
    return 0;
}

int SipEngineImpl::ResumeCall()
{
    if (g_held_call == nullptr) {
        return -1;
    }
    Call* call = g_held_call;
    g_held_call = nullptr;
    ua_core_resume_call(core_.get(), call);
    return 0;
}

int SipEngineImpl::MuteMicrophone(int flag)
{
    if (core_) {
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
    if (call->audio_channel >= 0) {
        core_->media->SetOutputMute(call->audio_channel, flag == 1 ? 1 : 0);
    }
    return 0;
}

int SipEngineImpl::SetMicrophoneVolume(int level)
{
    if (core_) {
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
    if (ua_core_is_mic_muted(core_.get())) {
        return 0;
    }
    return core_->media->GetSpeechInputLevel() * 10;
}

int SipEngineImpl::GetOutputLevel()
{
    Call* call = CurrentCall();
    if (call == nullptr || call->audio_channel < 0) {
        return 0;
    }
    return core_->media->GetSpeechOutputLevel(call->audio_channel) * 10;
}

int SipEngineImpl::Iterate()
{
    if (!initialised_) {
        return -1;
    }
    if (!core_) {
        return -2;
    }
    ua_core_iterate(core_.get());
    return 0;
}

int SipEngineImpl::EventFd() const
{
    return initialised_ && core_ ? ua_core_event_fd(core_.get()) : -1;
}

int SipEngineImpl::NextIterateMs()
{
    if (!initialised_ || !core_) {
        return -1;
    }
    long long next = ua_core_next_tick_ms(core_.get());
    // The keep-alive ping is due every interval while an account exists and no call runs.
    if (ua_core_get_default_proxy(core_.get()) != nullptr && !HasCall()) {
        const long long now = static_cast<long long>(signalling_tick_ms());
        const long long ping =
            keepalive_sent_ ? std::max(0LL, last_keepalive_ms_ + keepalive_interval_ * 1000LL - now)
                            : 0;
        next = next < 0 ? ping : std::min(next, ping);
    }
    return static_cast<int>(std::min<long long>(next, std::numeric_limits<int>::max()));
}

int SipEngineImpl::SipPort() const
{
    return initialised_ && core_ && core_->sal != nullptr && core_->sal->running
               ? core_->sal->stack.ListenPort()
               : 0;
}

int SipEngineImpl::SetDtmfMode(int /*mode*/)
{
    return 0;
}

int SipEngineImpl::SetVideoFlag(int flag)
{
    if (core_) {
        core_->video_flag = flag;
    }
    return 0;
}

int SipEngineImpl::SetVideoParameter(int value)
{
    if (core_) {
        core_->video_parameter = value;
    }
    return 0;
}

int SipEngineImpl::Reserved4()
{
    return 0;
}

int SipEngineImpl::GetDeviceName(int /*index*/, char* /*name*/)
{
    return -1;
}

int SipEngineImpl::CheckDevice(int /*index*/)
{
    return -1;
}

int SipEngineImpl::GetVideoCodecCount()
{
    return core_ ? static_cast<int>(core_->video_codecs.size()) : 0;
}

int SipEngineImpl::GetVideoCodecInfo(int index, CodecInfo* info)
{
    if (!core_ || info == nullptr || index < 0 ||
        index >= static_cast<int>(core_->video_codecs.size())) {
        return -1;
    }
    FillCodecInfo(core_->video_codecs[static_cast<size_t>(index)], 1, info);
    return 0;
}

int SipEngineImpl::SetVideoCodecs(const char* names)
{
    if (names == nullptr || !core_) {
        return -1;
    }
    codec_list_reorder(core_->video_codecs, names);
    return 0;
}

int SipEngineImpl::SetVideoSize(int index)
{
    auto size = video_size_for_index(index);
    if (size && !video_size_supported(*size)) {
        LogMessage("Video resolution %ix%i is not supported in kavelo.", size->width, size->height);
    } else if (!size) {
        LogMessage("Video size index %i has no size.", index);
    }
    g_video_size = index;
    return 0;
}

int SipEngineImpl::GetVideoSize(int* index)
{
    if (index != nullptr) {
        *index = g_video_size;
    }
    return 0;
}

int SipEngineImpl::SetAvMode(int mode)
{
    if (!core_ || mode < 0 || mode > 3) {
        return 0;
    }
    core_->video_capture = mode == 1 || mode == 3;
    core_->video_display = mode == 2 || mode == 3;
    return 0;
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
    if (!core_ || info == nullptr || index < 0 ||
        index >= static_cast<int>(core_->audio_codecs.size())) {
        return -1;
    }
    FillCodecInfo(core_->audio_codecs[static_cast<size_t>(index)], 0, info);
    return 0;
}

int SipEngineImpl::SetAudioCodecs(const char* names)
{
    if (names == nullptr || !core_) {
        return -1;
    }
    codec_list_reorder(core_->audio_codecs, names);
    return 0;
}

int SipEngineImpl::EnableEchoCancellation(bool flag)
{
    if (core_) {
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

int SipEngineImpl::SetBandwidthLimits(int upload_kbps, int download_kbps)
{
    if (core_) {
        ua_core_set_bandwidth_limits(core_.get(), upload_kbps, download_kbps);
    }
    return 0;
}

int SipEngineImpl::EnableStun(bool flag)
{
    if (core_) {
        ua_core_set_firewall_policy(core_.get(), flag ? kFirewallUseStun : kFirewallNone);
    }
    return 0;
}

int SipEngineImpl::SetStunServer(const char* server)
{
    if (core_) {
        core_->stun_server = server != nullptr ? server : "";
        core_->ice_texts[3] = core_->stun_server;
    }
    return 0;
}

int SipEngineImpl::EnableIce(bool flag)
{
    if (core_) {
        core_->ice_enabled = flag;
    }
    return 0;
}

int SipEngineImpl::SetIceServers(const char* first, const char* second, const char* third,
                                 const char* fourth, int value)
{
    if (core_) {
        const char* texts[4] = {first, second, third, fourth};
        for (int i = 0; i < 4; ++i) {
            core_->ice_texts[i] = texts[i] != nullptr ? texts[i] : "";
        }
        core_->stun_server = core_->ice_texts[3];
        core_->ice_value = value;
    }
    return 0;
}

int SipEngineImpl::SetScrambling(int sip, int rtp)
{
    SetSipScrambling(sip != 0 ? 1 : 0);
    SetRtpScrambling(rtp != 0 ? 1 : 0);
    if (core_ && core_->media != nullptr) {
        core_->media->SetEncryption(rtp != 0 ? 1 : 0);
    }
    return 0;
}

int SipEngineImpl::SetScramblingKey(const char* key, int length)
{
    SetScrambleKey(key, length);
    return 0;
}

int SipEngineImpl::GetCallStatistics(EngineCallStatistics* stats)
{
    Call* call = CurrentCall();
    if (call == nullptr || stats == nullptr) {
        return -1;
    }
    voice::VoiceEngine* voice = core_->media->voiceEngine();
    if (voice == nullptr || call->audio_channel < 0) {
        return -1;
    }
    voice::CallStatistics s{};
    const int result = voice->GetRTCPStatistics(call->audio_channel, s);
    stats->fraction_lost = s.fractionLost;
    stats->cumulative_lost = s.cumulativeLost;
    stats->extended_max_sequence = s.extendedMax;
    stats->jitter_samples = s.jitterSamples;
    stats->rtt_ms = s.rttMs;
    stats->bytes_sent = s.bytesSent;
    stats->packets_sent = s.packetsSent;
    stats->bytes_received = s.bytesReceived;
    stats->packets_received = s.packetsReceived;
    return result;
}

int SipEngineImpl::KeepAlive()
{
    if (!core_ || ua_core_get_default_proxy(core_.get()) == nullptr) {
        return 0;
    }
    const long long now = static_cast<long long>(signalling_tick_ms());
    if (keepalive_sent_ && now - last_keepalive_ms_ < keepalive_interval_ * 1000LL) {
        return 0;
    }
    {
        sip::SipStackLock lock(core_->sal->stack);
        ua_core_send_quality_ping(core_.get());
    }
    last_keepalive_ms_ = now;
    keepalive_sent_ = true;
    return 0;
}

int SipEngineImpl::RebindSipPort(int transport)
{
    if (!core_) {
        return 0;
    }
    const int port = find_free_udp_port(kFirstSipPort);
    const int found = port > 0 ? port : 0;
    if (transport == 0) {
        ua_core_set_sip_ports(core_.get(), found, 0, 0, 0);
    } else if (transport == 1) {
        ua_core_set_sip_ports(core_.get(), 0, found, 0, 0);
    } else {
        ua_core_set_sip_ports(core_.get(), 0, 0, 0, 0);
    }
    return 0;
}

int SipEngineImpl::SetSipPort(int port)
{
    if (!core_) {
        return -1;
    }
    return ua_core_set_sip_ports(core_.get(), port, 0, 0, 0);
}

}  // namespace orvale

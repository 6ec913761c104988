// SPDX-License-Identifier: GPL-3.0-or-later
// The engine facade's accounts and calls: registration, dialling, answer, hang-up, transfer,
// hold, DTMF, recording and call statistics.
#include "engine/sip_engine_impl.h"

#include <cstdio>

#include "common/log.h"
#include "core/call.h"
#include "core/sip_address.h"
#include "core/ua_core.h"
#include "media/media_engine.h"

namespace orvale {
namespace {

// The tag goes to the call and to its call-log entry, which reports it when the call ends.
void TagCall(Call* call, intptr_t tag)
{
    // The tag is copied to the call-log entry only when the call has one.
    call->tag = tag;
    if (call->log) {
        call->log->tag = tag;
    }
}

}  // namespace

Call* SipEngineImpl::CurrentCall() const
{
    // Every call-related method goes through this, so without a core there is never a current
    // call.
    return core_ ? core_->current_call : nullptr;
}

int SipEngineImpl::Register(const char* user, const char* password, const char* /*reserved*/,
                            const char* server)
{
    if (user == nullptr || password == nullptr || server == nullptr || !core_) {
        return -1;
    }
    char identity[256];
    // snprintf truncates identities longer than 255 bytes instead of writing past the buffer.
    snprintf(identity, sizeof(identity), "sip:%s@%s", user, server);
    ProxyConfig* current = ua_core_get_default_proxy(core_.get());
    if (current != nullptr) {
        // An account that is already registered is left in place and -2 is returned; an
        // unregistered one is replaced.
        if (proxy_config_is_registered(current)) {
            return -2;
        }
    }
    // All accounts are dropped before the new one is added, so the engine ends up with only this
    // account.
    ua_core_remove_all_proxies(core_.get());
    auto config = std::make_unique<ProxyConfig>();
    config->expires = kDefaultRegisterExpiry;
    auto address = SipAddress::Parse(identity);
    // A URI that fails to parse yields no credentials, but the account is still added with that
    // identity.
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
    ProxyConfig* added = ua_core_add_proxy(core_.get(), std::move(config));
    // The new account becomes the default only if the core accepted it.
    if (added != nullptr) {
        ua_core_set_default_proxy(core_.get(), added);
    }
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
        // Other calls are paused before a new call is placed, even when dialling then stops for
        // lack of an account. A transfer leaves the current call untouched.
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
    // The target reuses the account identity with its user part replaced by the normalised number,
    // so the call goes to the account's own domain.
    identity->user = proxy_config_normalize_number(*proxy, number, 384);
    const std::string target = identity->ToString();
    if (transfer) {
        // A transfer hands the target to ua_core_refer with the current call instead of placing a
        // new call.
        ua_core_refer(core_.get(), target.c_str(), CurrentCall());
        return 0;
    }
    Call* call =
        ua_core_invite_address(core_.get(), target, ua_core_default_call_params(core_.get()));
    // The tag is set only once the INVITE has produced a call, and it also reaches that call's log
    // entry.
    if (call != nullptr && tagged) {
        TagCall(call, tag);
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
    // The one flag enables both video capture and display; it stays stored in the core after this
    // call.
    core_->video_capture = video;
    core_->video_display = video;
    ua_core_invite(core_.get(), address);
    return 0;
}

int SipEngineImpl::SetCallTag(intptr_t tag)
{
    if (Call* call = CurrentCall()) {
        TagCall(call, tag);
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
    // Without an account the transfer is refused here; otherwise DialNumber's result is ignored
    // and 0 is returned.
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
    // A call that has not connected has connect_time 0 and reports 0. Otherwise the result is the
    // difference from ua_core_now: connected at 100 and now 145 gives 45.
    if (call->connect_time == 0) {
        return 0;
    }
    return static_cast<int>(ua_core_now(core_.get()) - call->connect_time);
}

int SipEngineImpl::HoldCall()
{
    // Only one call can be held through this pair: a second HoldCall fails with -1 until
    // ResumeCall runs.
    if (held_call_ != nullptr) {
        return -1;
    }
    // Without a current call the slot stays empty and 0 is still returned.
    held_call_ = CurrentCall();
    if (held_call_ != nullptr) {
        ua_core_pause_call(core_.get(), held_call_);
    }
    return 0;
}

int SipEngineImpl::ResumeCall()
{
    if (held_call_ == nullptr) {
        return -1;
    }
    Call* call = held_call_;
    // The slot is cleared before resuming, so the next HoldCall is accepted.
    held_call_ = nullptr;
    ua_core_resume_call(core_.get(), call);
    return 0;
}

int SipEngineImpl::SendDtmf(const char* digits)
{
    if (digits == nullptr || digits[0] == 0 || !core_) {
        return 0;
    }
    // Only the first character is sent. Digits map to events 0–9, '*' to 10 and '#' to 11; any
    // other character goes with event -1.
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

int SipEngineImpl::StartRecording(const char* folder, int naming_mode)
{
    // CurrentCall may be null here, and it is passed on as is.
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

int SipEngineImpl::GetCallStatistics(EngineCallStatistics* stats)
{
    Call* call = CurrentCall();
    if (call == nullptr || stats == nullptr) {
        return -1;
    }
    // Value-initialised, so any field the media engine does not set reads as zero.
    voice::CallStatistics s{};
    const int result = core_->media->GetCallStatistics(call->audio_channel, s);
    if (result != 0) {
        return -1;
    }
    // Each field is copied across by hand from the media layer's names to the facade's names.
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

}  // namespace orvale

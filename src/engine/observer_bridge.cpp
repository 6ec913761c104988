// SPDX-License-Identifier: GPL-3.0-or-later
// The engine facade's observer bridge: the core's callback table turned into observer
// callbacks, call-log entries into call records.
#include "engine/observer_bridge.h"

#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "core/call.h"
#include "core/sip_address.h"
#include "core/ua_core.h"
#include "engine/observer_dispatch.h"
#include "engine/sip_engine_impl.h"

namespace orvale {

// OnCallFailed receives the core's code unchanged, so the media time-out code must be the same
// number on both sides.
static_assert(kCallFailedMediaTimeout == kCallFailureMediaTimeout,
              "the facade reports the core's failure code as it stands");

namespace {

// Transfer states go to OnTransferState without translation, so each facade constant must equal
// the core's.
static_assert(kTransferStateAccepted == kTransferAccepted &&
                  kTransferStateProgress == kTransferProgress &&
                  kTransferStateSucceeded == kTransferSucceeded &&
                  kTransferStateFailed == kTransferFailed,
              "the facade passes the core's transfer states on unchanged");
// The facade reports the core's registration states as they are: both lists must agree.
static_assert(static_cast<int>(EngineRegistration::None) == kRegistrationNone);
static_assert(static_cast<int>(EngineRegistration::Progress) == kRegistrationProgress);
static_assert(static_cast<int>(EngineRegistration::Ok) == kRegistrationOk);
static_assert(static_cast<int>(EngineRegistration::Cleared) == kRegistrationCleared);
static_assert(static_cast<int>(EngineRegistration::Failed) == kRegistrationFailed);

// Init creates the core with the facade as its user data, so this cast gives back the engine the
// callback belongs to.
SipEngineImpl* FacadeOf(UaCore* core)
{
    return static_cast<SipEngineImpl*>(core->user_data);
}

void OnRegistrationState(UaCore* core, ProxyConfig* /*config*/, int state, const char* /*msg*/,
                         int code)
{
    // States outside 1..4 are dropped. Progress is reported as 100, ok as 200 and cleared as 99,
    // while any other passed state keeps the core's code. For example, a successful registration
    // reaches the observer as (Ok, 200) whatever code the core gave.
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
    // The mapping is done whether or not an observer is set, because the held-call check at the
    // end needs it too.
    const ObserverCall what = observer_call_for_state(static_cast<CallState>(state));
    SipEngineStateObserver* observer = facade->ActiveObserver();
    if (observer != nullptr) {
        switch (what) {
            case ObserverCall::NewCallIncoming:
            case ObserverCall::NewCallOutgoing: {
                // An empty remote name is passed as null. The video flag reflects whether the core
                // captures or displays video, read from the core's settings rather than from this
                // call.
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
            // Call states with no observer callback land here and report nothing.
            case ObserverCall::None:
                break;
        }
    }
    // The held call goes when it ends, observer or not, so it never dangles. Another call that
    // ends (a transfer's new call) leaves it: the user can still resume it.
    if (what == ObserverCall::CallEnded || what == ObserverCall::CallFailed) {
        facade->ClearHeldCall(call);
    }
}

void OnCallLog(UaCore* core, CallLog* entry)
{
    // The facade builds the CallRecord and drops the entry when no observer is set or the entry is
    // null.
    FacadeOf(core)->OnCallLogCompleted(entry);
}

void OnDtmf(UaCore* core, Call* /*call*/, int digit)
{
    if (SipEngineStateObserver* observer = FacadeOf(core)->ActiveObserver()) {
        // The core's int digit is narrowed to char before it is passed on.
        observer->OnDtmfReceived(static_cast<char>(digit));
    }
}

void OnDisplayStatus(UaCore* core, const char* text)
{
    // The status text only goes to the debug log, and only while an observer is set. A null text
    // is logged as empty.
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

void OnTransferState(UaCore* core, Call* /*call*/, int state, int status)
{
    if (SipEngineStateObserver* observer = FacadeOf(core)->ActiveObserver()) {
        observer->OnTransferState(state, status);
    }
}

// Fills the show entry, whose signature takes only the core.
void Noop(UaCore*) {}

}  // namespace

CoreCallbacks FacadeCallbacks()
{
    // The table is value-initialised, so an entry left unset would be null. Ignored events get
    // empty captureless lambdas, which convert to plain function pointers; display_url is the one
    // entry left null.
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
    table.transfer_state_changed = OnTransferState;
    return table;
}

void CopyText(char* out, size_t size, const std::string& text)
{
    // snprintf cuts the text to size - 1 bytes and terminates it. For example, a 40-byte name
    // copied into name[32] keeps 31 bytes.
    snprintf(out, size, "%s", text.c_str());
}

int FillCodecInfo(const CodecList& codecs, int index, int kind, CodecInfo* info)
{
    // All checks come before any write, so info is untouched when -1 is returned. kind is copied
    // as given.
    if (info == nullptr || index < 0 || index >= static_cast<int>(codecs.size())) {
        return -1;
    }
    const PayloadType& codec = codecs[static_cast<size_t>(index)];
    CopyText(info->name, sizeof(info->name), codec.mime_type);
    info->clock_rate = codec.clock_rate;
    info->channels = codec.channels;
    info->bitrate = codec.normal_bitrate;
    info->kind = kind;
    // enabled is 1 only when the kPayloadTypeEnabled bit is set in the codec's flags.
    info->enabled = (codec.flags & kPayloadTypeEnabled) != 0 ? 1 : 0;
    return 0;
}

void fill_call_record(const CallLog& entry, CallRecord* record)
{
    // The record is zeroed first, so padding and any field not set below read as 0. From and To
    // keep only the user part of the address, and each text is cut to its buffer by CopyText.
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

void SipEngineImpl::ClearHeldCall(const Call* ended)
{
    // Only the pointers are compared and the ended call is never read, so a pointer to a call that
    // is finishing can be passed.
    if (held_call_ == ended) {
        held_call_ = nullptr;
    }
}

void SipEngineImpl::OnCallLogCompleted(const CallLog* entry)
{
    SipEngineStateObserver* observer = ActiveObserver();
    if (observer == nullptr || entry == nullptr) {
        return;
    }
    // The record lives on this stack frame, so the observer may use it only during
    // OnCallLogUpdated.
    CallRecord record;
    fill_call_record(*entry, &record);
    observer->OnCallLogUpdated(&record);
}

const char* EngineRegistrationName(EngineRegistration state)
{
    // Each enumerator returns inside the switch. The fallback after it covers values outside the
    // enum, which read as "none".
    switch (state) {
        case EngineRegistration::None:
            return "none";
        case EngineRegistration::Progress:
            return "progress";
        case EngineRegistration::Ok:
            return "ok";
        case EngineRegistration::Cleared:
            return "cleared";
        case EngineRegistration::Failed:
            return "failed";
    }
    return "none";
}

}  // namespace orvale

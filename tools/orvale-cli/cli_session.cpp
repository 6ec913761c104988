// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli session: engine set-up, commands, observer lines.
#include "cli_session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "common/log.h"
#include "common/settings.h"
#include "data/app_settings.h"
#include "data/folders.h"

namespace orvale::cli {
namespace {

// Digits are sent one at a time, each after the previous event ended.
constexpr long long kDtmfSpacingMs = 250;

// steady_clock keeps DTMF pacing and failover deadlines from jumping when the wall clock is
// changed.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Strips spaces, tabs, CR and LF at both ends. Empty or all-blank text gives an empty string. For
// example, "  dtmf 12\r" becomes "dtmf 12".
std::string Trim(const std::string& text)
{
    const size_t a = text.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) {
        return {};
    }
    const size_t b = text.find_last_not_of(" \t\r\n");
    return text.substr(a, b - a + 1);
}

}  // namespace

// The service commands print through this session's Print, so their lines are buffered like the
// engine's while Start holds output.
CliSession::CliSession(const CliOptions& options, std::FILE* out)
    : options_(options),
      out_(out),
      service_(std::make_unique<ServiceCommands>(options, [this](const std::string& line) {
          Print(line);
      }))
{
}

CliSession::~CliSession()
{
    // Stop runs in the body; the members, including service_ and failover_, are destroyed only
    // after it returns.
    Stop();
}

void CliSession::Print(const std::string& line)
{
    // While holding_ is set, lines wait in held_. Otherwise each line is written and flushed at
    // once, so a script reading the pipe sees it immediately.
    if (holding_) {
        held_.push_back(line);
        return;
    }
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

void CliSession::Error(const std::string& text)
{
    Print("error " + text);
}

void CliSession::ReleaseHeldLines()
{
    // holding_ is cleared first so that the Print calls below write instead of buffering again.
    // The swap empties held_ before the lines are replayed.
    holding_ = false;
    std::vector<std::string> lines;
    lines.swap(held_);
    for (const std::string& line : lines) {
        Print(line);
    }
}

bool CliSession::Start()
{
    // The engine's first lines wait until the socket is bound, so that "listening PORT" comes
    // before anything a script could take as the signal to start.
    holding_ = true;
    // The settings of the data folder, as the desktop client keeps them: the stored server list
    // survives a restart.
    CreateStartupFolders();
    AppSettings::Instance().Open(GetConfigFilePath());
    const bool started = StartEngine();
    // SipPort is positive only once a socket is bound. holding_ is dropped just for this line so
    // "listening" is written ahead of the buffered lines. On failure or with no port, the buffered
    // lines are still released below.
    if (started && impl_->SipPort() > 0) {
        holding_ = false;
        Print("listening " + std::to_string(impl_->SipPort()));
    }
    ReleaseHeldLines();
    return started;
}

bool CliSession::StartEngine()
{
    // An empty result means the --audio text could not be parsed; the engine is then never
    // created.
    auto audio = ParseAudioOption(options_.audio);
    if (!audio) {
        Error("bad audio option");
        return false;
    }
    // The voice engine picks its devices from these when it starts.
    setenv("ORVALE_AUDIO", audio->kind.c_str(), 1);
    // Only the file kind reads separate input and output paths.
    if (audio->kind == "file") {
        setenv("ORVALE_AUDIO_IN", audio->input.c_str(), 1);
        setenv("ORVALE_AUDIO_OUT", audio->output.c_str(), 1);
    }
    engine_ = CreateSipEngine();
    if (engine_ == nullptr) {
        Error("cannot create the engine");
        return false;
    }
    // impl_ is taken before Init because the port, session timers, event fd and state queries
    // below and in the loop go through it.
    impl_ = EngineLoopOf(engine_);
    engine_->SetObserver(this);
    if (engine_->Init() != 0) {
        Error("cannot start the engine");
        return false;
    }
    // A port that cannot be set prints an error, but start-up goes on and still returns true.
    if (options_.port > 0 && impl_->SetSipPort(options_.port) != 0) {
        Error("cannot listen on port " + std::to_string(options_.port));
    }
    impl_->SetSessionTimers(options_.session_expires, options_.min_se);
    engine_->SetScrambling(options_.scramble ? 1 : 0, options_.scramble ? 1 : 0);
    engine_->EnableIce(options_.ice);
    engine_->SetStunServer(options_.stun.c_str());
    engine_->SetIceServers(options_.turn_user.c_str(), options_.turn_password.c_str(),
                           options_.turn.c_str(), options_.stun.c_str(),
                           options_.turn_tcp ? 1 : 0);
    // The key is passed with its length as an int, not as a terminated string.
    const std::string key = GetSetting(Setting::ServiceKey);
    engine_->SetScramblingKey(key.c_str(), static_cast<int>(key.size()));
    if (audio->kind == "pulse" && !audio->device.empty()) {
        // Both buffers are filled for each device, and the option matches either the name or the
        // id. Every matching index is selected in turn, so the last match wins.
        char name[128];
        char id[128];
        for (int i = 0; i < engine_->GetPlayoutDeviceCount(); ++i) {
            engine_->GetPlayoutDeviceName(i, name, id);
            if (audio->device == name || audio->device == id) {
                engine_->SetPlayoutDevice(i);
            }
        }
        for (int i = 0; i < engine_->GetRecordingDeviceCount(); ++i) {
            engine_->GetRecordingDeviceName(i, name, id);
            if (audio->device == name || audio->device == id) {
                engine_->SetRecordingDevice(i);
            }
        }
    }
    return true;
}

void CliSession::Stop()
{
    if (engine_ != nullptr) {
        engine_->Release();
        DestroySipEngine(&engine_);
        // impl_ is cleared so EventFd returns -1 afterwards, and a second Stop finds nothing to
        // release.
        impl_ = nullptr;
    }
}

bool CliSession::Register()
{
    if (options_.server.empty() || options_.user.empty()) {
        Error("register needs --server and --user");
        return false;
    }
    const int result = engine_->Register(options_.user.c_str(), options_.password.c_str(), nullptr,
                                         options_.server.c_str());
    // Only -2 is treated as a refusal. Any other result counts as a request in progress, and its
    // outcome arrives through OnRegistrationState.
    if (result == -2) {
        Error("already registered");
        return false;
    }
    registering_ = true;
    if (!failover_) {
        // Failover tracking is created on the first accepted registration and kept for later ones,
        // including those made after a server move.
        failover_ = std::make_unique<ServerFailover>(options_.user);
    }
    return true;
}

bool CliSession::HandleLine(const std::string& raw)
{
    const std::string line = Trim(raw);
    if (line.empty()) {
        return true;
    }
    // The first word is the command; the rest of the line, trimmed, is its argument.
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string arg;
    std::getline(in, arg);
    arg = Trim(arg);

    // "quit" is checked before the engine test, so it works even when Start failed.
    if (command == "quit") {
        return false;
    }
    if (engine_ == nullptr) {
        Error("engine not started");
        return true;
    }
    if (command == "register") {
        Register();
    } else if (command == "unregister") {
        engine_->Unregister();
    } else if (command == "call") {
        if (arg.empty()) {
            Error("call needs a number or an address");
        } else if (arg.find("sip:") != std::string::npos || arg.find('@') != std::string::npos) {
            engine_->CallAddress(arg.c_str(), false);
        } else if (!engine_->IsRegistered()) {
            Error("not registered: a number needs an account");
        } else {
            engine_->MakeCall(arg.c_str(), nullptr);
        }
    } else if (command == "answer") {
        if (!engine_->HasCall()) {
            Error("no call to answer");
        } else if (engine_->AnswerCall() != 0) {
            Error("cannot answer");
        }
    } else if (command == "hangup") {
        engine_->HangupAll();
    } else if (command == "dtmf") {
        if (arg.empty()) {
            Error("dtmf needs digits");
        } else if (!engine_->HasCall()) {
            Error("no call");
        } else {
            // Spaces are dropped and the digits queued; Tick sends them one per kDtmfSpacingMs.
            // For example, "dtmf 1 2 3" queues 1, 2, 3.
            for (char c : arg) {
                if (c != ' ') {
                    dtmf_queue_.push_back(c);
                }
            }
        }
    } else if (command == "hold") {
        if (engine_->HoldCall() != 0) {
            Error("a call is already held");
        }
    } else if (command == "resume") {
        if (engine_->ResumeCall() != 0) {
            Error("no held call");
        }
    } else if (command == "mute") {
        if (arg != "on" && arg != "off") {
            Error("mute takes on or off");
        } else {
            engine_->MuteMicrophone(arg == "on" ? 1 : 0);
        }
    } else if (command == "transfer") {
        if (arg.empty()) {
            Error("transfer needs a number");
        } else if (engine_->TransferCall(arg.c_str()) != 0) {
            Error("not registered: a transfer needs an account");
        }
    } else if (command == "record") {
        std::istringstream words(arg);
        std::string what;
        std::string folder;
        // "record start [folder]" uses "." when no folder is given.
        words >> what >> folder;
        if (what == "start") {
            if (!engine_->HasCall()) {
                Error("no call");
            } else {
                engine_->StartRecording(folder.empty() ? "." : folder.c_str(), 0);
            }
        } else if (what == "stop") {
            if (!engine_->IsRecording()) {
                Error("not recording");
            } else {
                engine_->StopRecording();
            }
        } else {
            Error("record takes start or stop");
        }
    } else if (command == "stats") {
        // Value-initialised, so every field reads zero if the engine leaves one unset.
        EngineCallStatistics s{};
        if (engine_->GetCallStatistics(&s) != 0) {
            Error("no call statistics");
        } else {
            std::ostringstream text;
            text << "stats fraction_lost=" << s.fraction_lost
                 << " cumulative_lost=" << s.cumulative_lost
                 << " extended_max=" << s.extended_max_sequence << " jitter=" << s.jitter_samples
                 << " rtt=" << s.rtt_ms << " bytes_sent=" << s.bytes_sent
                 << " packets_sent=" << s.packets_sent << " bytes_received=" << s.bytes_received
                 << " packets_received=" << s.packets_received;
            Print(text.str());
        }
    } else if (!service_->Handle(command)) {
        Error("unknown command " + command);
    }
    return true;
}

void CliSession::Pump()
{
    if (engine_ == nullptr) {
        return;
    }
    engine_->Iterate();
    // OnNewCall only sets the flag inside Iterate; the answer happens after Iterate returns.
    // HasCall and IsIncomingCall are checked again because the call may already be gone.
    if (answer_pending_) {
        answer_pending_ = false;
        if (engine_->HasCall() && engine_->IsIncomingCall()) {
            engine_->AnswerCall();
        }
    }
    PrintIceStates();
    PrintNetworkState();
}

void CliSession::PrintNetworkState()
{
    const int up = impl_->NetworkUp() ? 1 : 0;
    // network_printed_ starts at -1, so the first pass always prints up or down. After that, only
    // changes are printed.
    if (up != network_printed_) {
        network_printed_ = up;
        Print(up == 1 ? "network up" : "network down");
    }
    const std::string address = impl_->LocalAddress();
    if (!address.empty() && address != local_address_printed_) {
        local_address_printed_ = address;
        Print("local-address " + address);
    }
}

void CliSession::PrintIceStates()
{
    // One line per stream and step: gathered, then negotiated or failed. A step passed between
    // two looks (a call answered at once) is still printed.
    const std::vector<std::string> states = impl_->IceStreamStates();
    // resize keeps the steps already printed; new streams start at 0.
    ice_printed_.resize(states.size(), 0);
    for (size_t i = 0; i < states.size(); ++i) {
        const std::string& state = states[i];
        // gathering maps to 0, negotiated to 2 and failed to 3; any other state counts as gathered
        // (1).
        const int step = state == "failed"       ? 3
                         : state == "negotiated" ? 2
                         : state == "gathering"  ? 0
                                                 : 1;
        // Failure is printed once per stream and skips the lines for steps never reached.
        if (step == 3 && ice_printed_[i] < 3) {
            ice_printed_[i] = 3;
            Print("ice failed");
            continue;
        }
        // Every step passed since the last look is printed in order. For example, with 0 printed
        // and "negotiated" now, this prints "ice gathered" and then "ice negotiated".
        for (int next = ice_printed_[i] + 1; next <= step; ++next) {
            Print(next == 1 ? "ice gathered" : "ice negotiated");
        }
        ice_printed_[i] = std::max(ice_printed_[i], step);
    }
    // With no streams left, the record resets so the next call's streams start from nothing
    // printed.
    if (states.empty()) {
        ice_printed_.clear();
    }
}

int CliSession::EventFd() const
{
    return impl_ != nullptr ? impl_->EventFd() : -1;
}

int CliSession::NextWakeMs()
{
    if (engine_ == nullptr) {
        return -1;
    }
    if (answer_pending_) {
        // A pending auto-answer asks for an immediate pass so Tick's Pump answers without waiting.
        return 0;
    }
    int next = impl_->NextIterateMs();
    if (service_->Pending()) {
        // Service results come from worker threads: look for them every few milliseconds.
        next = next < 0 ? 10 : std::min(next, 10);
    }
    if (!dtmf_queue_.empty()) {
        // The wait until the next digit is due, clamped at 0. For example, with next_dtmf_ms_ at
        // 1000 and now at 900, the wait is 100; if that time is already past, the wait is 0.
        const int dtmf = static_cast<int>(std::max(0LL, next_dtmf_ms_ - NowMs()));
        next = next < 0 ? dtmf : std::min(next, dtmf);
    }
    // Each source is folded in as a minimum, and -1 from a source means it adds no deadline.
    if (const int failover = failover_ ? failover_->NextWakeMs(NowMs()) : -1; failover >= 0) {
        next = next < 0 ? failover : std::min(next, failover);
    }
    return next;
}

void CliSession::Tick()
{
    if (engine_ == nullptr) {
        return;
    }
    Pump();
    service_->Poll();
    // At most one digit per pass. next_dtmf_ms_ starts at 0, so the first digit goes out on the
    // first pass.
    if (!dtmf_queue_.empty() && NowMs() >= next_dtmf_ms_) {
        const char digit[2] = {dtmf_queue_.front(), 0};
        dtmf_queue_.pop_front();
        engine_->SendDtmf(digit);
        next_dtmf_ms_ = NowMs() + kDtmfSpacingMs;
    }
    // Keep-alive and server failover run only while there is no call.
    if (!engine_->HasCall()) {
        engine_->KeepAlive();
        if (auto server = failover_ ? failover_->Poll(NowMs()) : std::nullopt) {
            // The login's server stayed lost: the best server of the list that answers takes it.
            Print("server-moved " + *server);
            // The new server replaces options_.server, so Register uses it and a later success
            // reports it to the failover.
            options_.server = *server;
            Register();
        }
    }
}

void CliSession::OnEngineState(int state)
{
    Print("engine " + std::to_string(state));
}

void CliSession::OnRegistrationState(int state, int code)
{
    Print("registration " + std::to_string(state) + " " + std::to_string(code));
    // State 2 is taken as registered. State 4 with 408 (the SIP request timeout) starts the
    // failover's loss timing.
    if (failover_ && state == 2) {
        failover_->Registered(options_.server);
    } else if (failover_ && state == 4 && code == 408) {
        failover_->Lost(NowMs());
    }
    // An error line is printed only for a registration this session asked for. The flag is cleared
    // on either outcome, so a later drop prints no error. 403 is the SIP refusal.
    if (state == 4 && registering_) {
        registering_ = false;
        if (code == 403) {
            Error("registration refused");
        } else {
            Error("server unreachable or registration failed (" + std::to_string(code) + ")");
        }
    } else if (state == 2) {
        registering_ = false;
    }
}

void CliSession::OnNewCall(int direction, const char* peer, bool /*video*/)
{
    // A missing peer prints as "-".
    Print("new-call " + std::to_string(direction) + " " + (peer != nullptr ? peer : "-"));
    // Only direction 1 is auto-answered, and the answer is deferred to Pump.
    if (direction == 1 && options_.auto_answer) {
        answer_pending_ = true;
    }
}

void CliSession::OnCallProgress()
{
    Print("call-progress");
}

void CliSession::OnCallRinging()
{
    Print("call-ringing");
}

void CliSession::OnCallConnected()
{
    Print("call-connected");
}

void CliSession::OnCallPaused()
{
    Print("call-paused");
}

void CliSession::OnCallResuming()
{
    Print("call-resuming");
}

void CliSession::OnCallEnded()
{
    // Digits still queued are dropped so they are not sent into the next call.
    dtmf_queue_.clear();
    Print("call-ended");
}

void CliSession::OnCallFailed(int code)
{
    dtmf_queue_.clear();
    Print("call-failed " + std::to_string(code));
}

void CliSession::OnNetworkQuality(int rtt_ms)
{
    Print("network-quality " + std::to_string(rtt_ms));
}

void CliSession::OnDtmfReceived(char digit)
{
    Print(std::string("dtmf ") + digit);
}

void CliSession::OnCallLogUpdated(const CallRecord* r)
{
    Print(std::string("call-record from=") + r->from + " to=" + r->to +
          " status=" + std::to_string(r->status) + " direction=" + std::to_string(r->direction) +
          " duration=" + std::to_string(r->duration) + " start=" + r->start_date +
          " file=" + r->record_file);
}

void CliSession::OnReserved(int /*a*/, int /*b*/) {}

void CliSession::OnTransferState(int state, int code)
{
    static const char* const kNames[] = {"transfer-accepted", "transfer-progress",
                                         "transfer-succeeded", "transfer-failed"};
    // Only states 0 to 3 have a name; any other state prints nothing.
    if (state < 0 || state >= static_cast<int>(std::size(kNames))) {
        return;
    }
    Print(std::string(kNames[state]) + " " + std::to_string(code));
}

}  // namespace orvale::cli

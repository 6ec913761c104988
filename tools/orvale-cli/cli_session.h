// SPDX-License-Identifier: GPL-3.0-or-later
// One orvale-cli session: the engine, its observer printing one line per callback, and the
// commands read from standard input.
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cli_options.h"
#include "cli_service_commands.h"
#include "engine/engine_loop.h"
#include "engine/sip_engine.h"
#include "service/server_failover.h"

namespace orvale::cli {

class CliSession final : public SipEngineStateObserver {
public:
    CliSession(const CliOptions& options, std::FILE* out);
    ~CliSession() override;
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    // Creates and starts the engine; false (with an error line) when it cannot. Once the SIP
    // socket is bound it prints "listening PORT", before the engine's other lines.
    bool Start();
    // Handles one command line; false after "quit".
    bool HandleLine(const std::string& line);
    // One pass: takes the events that arrived and runs what is due (engine timers, DTMF
    // pacing, keep-alive ping).
    void Tick();
    // Milliseconds until Tick has timed work, -1 when none: the loop sleeps that long unless
    // input or an engine event comes first.
    int NextWakeMs();
    // Takes the SIP events that arrived since the last pass (and answers a call when asked to)
    // without the timer's other work.
    void Pump();
    // Prints "ice STATE" lines for the current call's streams as they progress.
    void PrintIceStates();
    // Prints "network up" or "network down", and "local-address ADDRESS", when they change.
    void PrintNetworkState();
    // Readable while SIP events wait for Tick; -1 before Start.
    int EventFd() const;
    // Releases the engine.
    void Stop();

    void OnEngineState(int state) override;
    void OnRegistrationState(int state, int code) override;
    void OnNewCall(int direction, const char* peer, bool video) override;
    void OnCallProgress() override;
    void OnCallRinging() override;
    void OnCallConnected() override;
    void OnCallPaused() override;
    void OnCallResuming() override;
    void OnCallEnded() override;
    void OnCallFailed(int code) override;
    void OnNetworkQuality(int rtt_ms) override;
    void OnDtmfReceived(char digit) override;
    void OnCallLogUpdated(const CallRecord* record) override;
    void OnReserved(int a, int b) override;
    void OnTransferState(int state, int code) override;

private:
    void Print(const std::string& line);
    bool StartEngine();
    void ReleaseHeldLines();
    void Error(const std::string& text);
    bool Register();

    CliOptions options_;
    std::FILE* out_;
    SipEngine* engine_ = nullptr;
    EngineLoop* impl_ = nullptr;
    bool answer_pending_ = false;
    bool registering_ = false;
    std::deque<char> dtmf_queue_;
    long long next_dtmf_ms_ = 0;
    std::unique_ptr<ServiceCommands> service_;
    std::unique_ptr<ServerFailover> failover_;
    bool holding_ = false;
    std::vector<std::string> held_;
    std::vector<int> ice_printed_;  // per stream: 0 none, 1 gathered, 2 negotiated, 3 failed
    int network_printed_ = -1;      // -1 not yet, 0 down, 1 up
    std::string local_address_printed_;
};

}  // namespace orvale::cli

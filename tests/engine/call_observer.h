// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: an engine observer that keeps the new calls, connections, ends, failure codes,
// received DTMF and the call records.
#pragma once

#include <string>
#include <vector>

#include "engine/sip_engine.h"

namespace orvale::test {

class CallObserver final : public SipEngineStateObserver {
public:
    void OnEngineState(int) override {}
    void OnRegistrationState(int, int) override {}
    void OnNewCall(int direction, const char*, bool) override { new_calls.push_back(direction); }
    void OnCallProgress() override {}
    void OnCallRinging() override {}
    void OnCallConnected() override { ++connected; }
    void OnCallPaused() override {}
    void OnCallResuming() override {}
    void OnCallEnded() override { ++ended; }
    void OnCallFailed(int code) override { failed.push_back(code); }
    void OnNetworkQuality(int) override {}
    void OnDtmfReceived(char digit) override { dtmf += digit; }
    void OnCallLogUpdated(const CallRecord* record) override { records.push_back(*record); }
    void OnReserved(int, int) override {}

    std::vector<int> new_calls;
    int connected = 0;
    int ended = 0;
    std::vector<int> failed;
    std::string dtmf;
    std::vector<CallRecord> records;
};

}  // namespace orvale::test

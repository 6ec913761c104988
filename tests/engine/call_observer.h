// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: an engine observer that keeps the new calls, the ended count and the call records.
#pragma once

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
    void OnCallConnected() override {}
    void OnCallPaused() override {}
    void OnCallResuming() override {}
    void OnCallEnded() override { ++ended; }
    void OnCallFailed(int) override {}
    void OnNetworkQuality(int) override {}
    void OnDtmfReceived(char) override {}
    void OnCallLogUpdated(const CallRecord* record) override { records.push_back(*record); }
    void OnReserved(int, int) override {}

    std::vector<int> new_calls;
    int ended = 0;
    std::vector<CallRecord> records;
};

}  // namespace orvale::test

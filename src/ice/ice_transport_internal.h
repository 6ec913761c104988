// SPDX-License-Identifier: GPL-3.0-or-later
// The transport object over libnice, shared by the files of this folder only.
#pragma once

#include <agent.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ice/ice_transport.h"

namespace orvale {

// Status of the last ICE operation.
enum class IceStatus { none, pending, success, failure };

struct IceRemoteCandidate {
    NiceCandidateType type = NICE_CANDIDATE_TYPE_HOST;
    int component = 0;
    std::string foundation;
    unsigned priority = 0;
    std::string address;
    int port = 0;
};

struct IceRemoteInfo {
    std::string ufrag;
    std::string pwd;
    std::vector<IceRemoteCandidate> candidates;
    int component_count = 0;  // highest component number seen
    std::string default_address[2];
    int default_port[2] = {0, 0};
};

struct IceTransport {
    IceTransportConfig config;
    IceServer stun;
    IceServer turn;

    // The worker thread runs this context's main loop; the agent lives on it.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread worker;

    IceReceiveFunction on_rtp = nullptr;
    IceReceiveFunction on_rtcp = nullptr;
    IceCompletionFunction on_completion = nullptr;
    void* user = nullptr;

    // Guards everything below; never held while calling into the agent or a callback.
    std::mutex mutex;
    std::condition_variable changed;
    NiceAgent* agent = nullptr;  // the ICE instance, nullptr when absent
    unsigned stream_id = 0;
    IceStatus status = IceStatus::none;
    bool gathering_done = false;
    bool session = false;
    bool controlling = false;
    bool negotiating = false;
    bool negotiated = false;
    bool failed = false;
    std::vector<bool> component_ready;
    int pending_closes = 0;  // closed agents whose TURN allocations are still being released
    std::string local_ufrag;
    std::string local_pwd;
    IceRemoteInfo remote;
};

// Writes one line of the transport's log.
void ice_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Summary of the transport (component count, state, role, local credentials' user fragment,
// remote candidates); passwords are never written.
void ice_log_summary(IceTransport* t);
const char* ice_candidate_type_name(NiceCandidateType type);

}  // namespace orvale

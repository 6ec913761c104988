// SPDX-License-Identifier: GPL-3.0-or-later
// Moving a login to another server of the list when its server stays lost.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "service/server_list.h"

namespace orvale {

class ServerFailover {
public:
    explicit ServerFailover(std::string account) : account_(std::move(account)) {}
    ~ServerFailover();
    ServerFailover(const ServerFailover&) = delete;
    ServerFailover& operator=(const ServerFailover&) = delete;

    // The login got through (again) on `server` ("host:port").
    void Registered(const std::string& server);
    // The login's server stopped answering at `now_ms` (the first report counts).
    void Lost(long long now_ms);
    // Milliseconds until Poll has work; -1 when none.
    int NextWakeMs(long long now_ms) const;
    // After kServerFailoverMs of silence, probes the list again (the service's, else the stored
    // one); returns the best server that answers once the probes are done, when it is another
    // one. A list with no better server waits the time again.
    std::optional<std::string> Poll(long long now_ms);

private:
    std::string account_;
    std::string server_;
    long long lost_since_ms_ = -1;
    std::unique_ptr<ServerList> list_;
    std::atomic<bool> done_{false};
};

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Moving a login to another server of the list when its server stays lost.
#include "service/server_failover.h"

#include <algorithm>

#include "common/log.h"

namespace orvale {

ServerFailover::~ServerFailover()
{
    if (list_) {
        list_->Free();  // the probes end before the list goes
    }
}

void ServerFailover::Registered(const std::string& server)
{
    server_ = server;
    lost_since_ms_ = -1;
}

void ServerFailover::Lost(long long now_ms)
{
    if (!server_.empty() && lost_since_ms_ < 0) {
        lost_since_ms_ = now_ms;
    }
}

int ServerFailover::NextWakeMs(long long now_ms) const
{
    if (lost_since_ms_ < 0) {
        return -1;
    }
    if (list_) {
        return 10;  // the probes report on worker threads
    }
    return static_cast<int>(std::max(0LL, lost_since_ms_ + kServerFailoverMs - now_ms));
}

std::optional<std::string> ServerFailover::Poll(long long now_ms)
{
    if (lost_since_ms_ < 0 || now_ms - lost_since_ms_ < kServerFailoverMs) {
        return std::nullopt;
    }
    if (!list_) {
        LogMessage("The server %s stays lost: probing the server list again", server_.c_str());
        done_ = false;
        list_ = std::make_unique<ServerList>();
        list_->Load(account_, [this] { done_ = true; });
        return std::nullopt;
    }
    if (!done_) {
        return std::nullopt;
    }
    list_->Sort();
    const ServerEntryPtr best = FirstAnsweringServer(list_->Entries());
    list_->Free();
    list_.reset();
    if (!best || ServerText(*best) == server_) {
        lost_since_ms_ = now_ms;  // nothing better now: look again after the same time
        return std::nullopt;
    }
    lost_since_ms_ = -1;
    server_ = ServerText(*best);
    return server_;
}

}  // namespace orvale

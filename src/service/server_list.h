// SPDX-License-Identifier: GPL-3.0-or-later
// The server list: fetched from the service (or its stored copy), every server probed on its own
// thread, ordered by priority and measured delay; the first entry is the server to log in to.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/server_probe.h"

namespace orvale {

// User part of the probe's addresses.
inline constexpr const char* kProbeUser = "205";
// Name of every entry (spelled so by the service).
inline constexpr const char* kServerEntryName = "defalut";
// Application setting that keeps the last list text fetched.
inline constexpr const char* kStoredServerListSetting = "srv_list";
// Pause between the starts of two probe threads.
inline constexpr int kProbeSpacingMs = 10;

struct ServerEntry {
    std::string name = kServerEntryName;
    std::string host;
    int port = 0;
    int priority = 0;  // higher is preferred
    int index = 0;     // position in the list text, empty pieces counted
    // Written once by the entry's probe thread, read by the list's owner.
    std::atomic<int> delay{kNoDelay};
};
using ServerEntryPtr = std::shared_ptr<const ServerEntry>;

// Where the list text comes from and where the last good one is kept.
struct ServerListSource {
    // The service's answer for the account; empty when there was none. A fetch still running
    // when the list is freed is asked to end through `cancel`.
    std::function<std::string(std::string_view account, const std::atomic<bool>& cancel)> fetch;
    // The stored copy, with its default when nothing was stored.
    std::function<std::string()> load_stored;
    std::function<void(const std::string& text)> store;
};
// The service's server-list script and the application setting "srv_list".
ServerListSource DefaultServerListSource();

class ServerList {
public:
    // Called once per load, on a worker thread, when the probe of the last entry has ended (other
    // probes may still run); with nothing to probe, as soon as the list is known. It must not
    // block: post to the owner's thread and call Sort there.
    using Completion = std::function<void()>;

    explicit ServerList(ServerListSource source = DefaultServerListSource());
    ~ServerList();
    ServerList(const ServerList&) = delete;
    ServerList& operator=(const ServerList&) = delete;

    // Frees the current list, then fetches, stores and builds the new one and starts the probes
    // 10 ms apart, all on worker threads: returns at once. The account name may be empty.
    void Load(std::string_view account, Completion done);
    // Orders the entries: higher priority first, then smaller delay; among equals the entry
    // further down the list text comes first. Probes that end later still write their delay but
    // do not reorder the list.
    void Sort();
    // The first entry, or none.
    ServerEntryPtr Best() const;
    int Count() const;
    std::vector<ServerEntryPtr> Entries() const;
    // Stops the probes still running, waits for every worker of the list to end and empties it.
    void Free();

private:
    struct Run;
    void Build(Run& run, const std::string& account);

    ServerListSource source_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ServerEntry>> entries_;
    std::unique_ptr<Run> run_;
};

// The first of `entries` (in their order) whose probe was answered; none when no probe was.
ServerEntryPtr FirstAnsweringServer(const std::vector<ServerEntryPtr>& entries);
// An entry as "host:port".
std::string ServerText(const ServerEntry& entry);

// How long a login's server may stay silent before the list is probed again for another one.
inline constexpr int kServerFailoverMs = 60000;

// The process-wide list of the login window.
void LoadServerList(std::string_view account, ServerList::Completion done);
void SortServerList();
ServerEntryPtr BestServer();
int ServerCount();
// The entries in their current order.
std::vector<ServerEntryPtr> ServerEntries();
void FreeServerList();
// The server to log in to: the best entry as "host:port", or the fallback server when the list is
// empty.
std::string LoginServerText();

}  // namespace orvale

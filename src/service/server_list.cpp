// SPDX-License-Identifier: GPL-3.0-or-later
// Server list loading, probing and ordering.
#include "service/server_list.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "common/settings.h"
#include "data/app_settings.h"
#include "service/server_list_text.h"
#include "service/web_requests.h"

namespace orvale {

// The workers of one load. The loader fetches and builds the list, then starts one probe thread
// per entry; all of them end when `cancel` is set.
struct ServerList::Run {
    std::atomic<bool> cancel{false};
    Completion done;
    std::thread loader;
    std::vector<std::thread> probes;  // touched by the loader only until it has ended

    void Join()
    {
        cancel = true;
        if (loader.joinable()) {
            loader.join();
        }
        for (std::thread& t : probes) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
};

ServerListSource DefaultServerListSource()
{
    ServerListSource source;
    source.fetch = [](std::string_view account, const std::atomic<bool>& cancel) {
        return FetchServerList(account, &cancel);
    };
    source.load_stored = [] {
        return AppSettings::Instance().GetString(kStoredServerListSetting, DefaultServerListText());
    };
    source.store = [](const std::string& text) {
        AppSettings::Instance().SetString(kStoredServerListSetting, text.c_str());
    };
    return source;
}

ServerList::ServerList(ServerListSource source) : source_(std::move(source)) {}

ServerList::~ServerList()
{
    Free();
}

void ServerList::Load(std::string_view account, Completion done)
{
    Free();
    run_ = std::make_unique<Run>();
    run_->done = std::move(done);
    Run* run = run_.get();
    run->loader = std::thread([this, run, name = std::string(account)] { Build(*run, name); });
}

void ServerList::Build(Run& run, const std::string& account)
{
    std::string text = source_.fetch ? source_.fetch(account, run.cancel) : std::string();
    if (run.cancel) {
        return;
    }
    // The answer is a C text: nothing after a NUL byte counts.
    text.resize(std::strlen(text.c_str()));
    if (!text.empty() && text[0] != '<') {
        if (source_.store) {
            source_.store(text);
        }
    } else {
        // No answer, or an HTML page such as an error page: the stored copy.
        text = source_.load_stored ? source_.load_stored() : DefaultServerListText();
    }

    const std::vector<std::string_view> pieces = SplitGbk(text, ';');
    std::vector<std::shared_ptr<ServerEntry>> made;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].empty()) {
            continue;
        }
        std::optional<ServerFields> fields = ParseServerPiece(pieces[i]);
        if (!fields) {
            continue;
        }
        auto entry = std::make_shared<ServerEntry>();
        entry->host = std::move(fields->host);
        entry->port = fields->port;
        entry->priority = fields->priority;
        entry->index = static_cast<int>(i);
        made.push_back(std::move(entry));
    }
    if (made.empty()) {
        // Nothing to probe: the list is known now.
        if (!run.cancel && run.done) {
            run.done();
        }
        return;
    }

    // Completion comes from the probe of the last entry made; when the text's last piece is
    // empty or unusable that is an earlier index, so it is still signalled.
    const ServerEntry* last = made.back().get();
    for (size_t k = 0; k < made.size() && !run.cancel; ++k) {
        std::shared_ptr<ServerEntry> entry = made[k];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back(entry);
        }
        run.probes.emplace_back([&run, entry, last] {
            entry->delay = ProbeServer(kProbeUser, entry->host, entry->port,
                                       entry->port + entry->index + 10, run.cancel);
            if (entry.get() == last && !run.cancel && run.done) {
                run.done();
            }
        });
        if (k + 1 < made.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kProbeSpacingMs));
        }
    }
}

void ServerList::Sort()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<ServerEntry>> sorted;
    sorted.reserve(entries_.size());
    for (const std::shared_ptr<ServerEntry>& entry : entries_) {
        const int priority = entry->priority;
        const int delay = entry->delay;
        // Before the first element it does not rank below: lower priority, or equal priority
        // and a longer delay, ranks below. Equal entries put the later one first.
        auto at = sorted.begin();
        while (at != sorted.end() && (priority < (*at)->priority ||
                                      (priority == (*at)->priority && delay > (*at)->delay))) {
            ++at;
        }
        sorted.insert(at, entry);
    }
    entries_ = std::move(sorted);
}

ServerEntryPtr FirstAnsweringServer(const std::vector<ServerEntryPtr>& entries)
{
    for (const ServerEntryPtr& entry : entries) {
        if (entry->delay.load() < kNoDelay) {
            return entry;
        }
    }
    return nullptr;
}

std::string ServerText(const ServerEntry& entry)
{
    return entry.host + ":" + std::to_string(entry.port);
}

ServerEntryPtr ServerList::Best() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.empty() ? nullptr : entries_.front();
}

int ServerList::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(entries_.size());
}

std::vector<ServerEntryPtr> ServerList::Entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

void ServerList::Free()
{
    if (run_) {
        run_->Join();
        run_.reset();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

namespace {

ServerList& ProcessServerList()
{
    // The settings store the stored copy goes to must outlive the list's workers at exit.
    AppSettings::Instance();
    static ServerList list;
    return list;
}

}  // namespace

void LoadServerList(std::string_view account, ServerList::Completion done)
{
    ProcessServerList().Load(account, std::move(done));
}

void SortServerList()
{
    ProcessServerList().Sort();
}

ServerEntryPtr BestServer()
{
    return ProcessServerList().Best();
}

int ServerCount()
{
    return ProcessServerList().Count();
}

std::vector<ServerEntryPtr> ServerEntries()
{
    return ProcessServerList().Entries();
}

void FreeServerList()
{
    ProcessServerList().Free();
}

std::string LoginServerText()
{
    if (ServerEntryPtr best = BestServer()) {
        return ServerText(*best);
    }
    return GetSetting(Setting::FallbackServer);
}

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli service commands.
#include "cli_service_commands.h"

#include <chrono>

#include "service/server_list.h"

namespace orvale::cli {
namespace {

// True only when the future holds a result that has already arrived. The zero wait never blocks. A
// future that was never started, or whose result get has already taken, counts as not ready, so
// Poll reads each result once.
template <typename T>
bool Ready(const std::future<T>& f)
{
    return f.valid() && f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

ServiceCommands::ServiceCommands(const CliOptions& options, PrintLine print)
    : options_(options), print_(std::move(print))
{
}

ServiceCommands::~ServiceCommands()
{
    // The probes end before the session goes; the futures wait for their requests.
    FreeServerList();
}

// Each service command runs at most once at a time. A second request while one runs prints an
// error line and still returns true, because the command was recognised.
bool ServiceCommands::Handle(const std::string& command)
{
    if (command == "servers") {
        if (servers_running_) {
            print_("error servers already running");
            return true;
        }
        // servers_done_ is atomic because the completion callback sets it from the list loading's
        // side, while servers_running_ is read and written only here and in Poll.
        servers_running_ = true;
        servers_done_ = false;
        LoadServerList(options_.user, [this] { servers_done_ = true; });
    } else if (command == "balance") {
        if (options_.user.empty()) {
            print_("error balance needs --user and --password");
        } else if (balance_.valid()) {
            print_("error balance already running");
        } else {
            // balance_ stays valid until Poll takes its result with get, which is what the
            // "already running" check above relies on.
            balance_ =
                std::async(std::launch::async, FetchBalance, options_.user, options_.password);
        }
    } else if (command == "ad") {
        if (ad_.valid()) {
            print_("error ad already running");
        } else {
            ad_ = std::async(std::launch::async, FetchAdvertisement, options_.user);
        }
    } else {
        return false;
    }
    return true;
}

void ServiceCommands::Poll()
{
    if (servers_running_ && servers_done_) {
        // Clearing the flag before printing lets the next "servers" command start a fresh run.
        servers_running_ = false;
        SortServerList();
        // One line per entry in order, then the choice.
        for (const ServerEntryPtr& e : ServerEntries()) {
            print_("server " + e->host + ":" + std::to_string(e->port) + " priority=" +
                   std::to_string(e->priority) + " delay=" + std::to_string(e->delay.load()));
        }
        const ServerEntryPtr best = BestServer();
        print_(best ? "best " + best->host + ":" + std::to_string(best->port) : "best none");
    }
    if (Ready(balance_)) {
        // get leaves balance_ invalid, so Pending stops counting it and a new "balance" is
        // accepted.
        print_("balance " + FormatBalance(balance_.get()));
    }
    if (Ready(ad_)) {
        const std::optional<Advertisement> ad = ad_.get();
        print_(ad ? "ad " + ad->title + "|" + ad->buttons + "|" + ad->url : "ad none");
    }
}

bool ServiceCommands::Pending() const
{
    // A future counts as pending from its start until Poll has read it, not only while its thread
    // works.
    return servers_running_ || balance_.valid() || ad_.valid();
}

std::optional<std::string> ApplyWebOption(const CliOptions& options)
{
    // No --web gives nullopt, meaning no error. Otherwise the text returned by
    // RebaseServiceAddresses, when present, is what main reports before exiting.
    if (options.web.empty()) {
        return std::nullopt;
    }
    return RebaseServiceAddresses(options.web);
}

}  // namespace orvale::cli

// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli's service commands: "servers" (fetch, probe, order), "balance" and "ad". Each runs
// on worker threads; its lines are printed from the session's thread once it has finished.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "cli_options.h"
#include "service/web_requests.h"

namespace orvale::cli {

class ServiceCommands {
public:
    using PrintLine = std::function<void(const std::string&)>;
    ServiceCommands(const CliOptions& options, PrintLine print);
    ~ServiceCommands();
    ServiceCommands(const ServiceCommands&) = delete;
    ServiceCommands& operator=(const ServiceCommands&) = delete;

    // Starts `command` when it is one of the service commands; false for any other command.
    bool Handle(const std::string& command);
    // Prints the results that have come in.
    void Poll();
    // Whether a result is still to come: the loop must then call Poll soon.
    bool Pending() const;

private:
    CliOptions options_;
    PrintLine print_;
    bool servers_running_ = false;
    std::atomic<bool> servers_done_{false};
    std::future<double> balance_;
    std::future<std::optional<Advertisement>> ad_;
};

// Applies --web: the base address of the service replaces the web site and the addresses under it.
std::optional<std::string> ApplyWebOption(const CliOptions& options);

}  // namespace orvale::cli

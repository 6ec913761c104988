// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli: a headless client over the engine facade. Commands come one per line on standard
// input; every observer callback prints one line on standard output.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_options.h"
#include "cli_session.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/version.h"

namespace {

// The desktop application ticks the engine every 40 ms; the headless client ticks every 10 ms,
// which shortens each hop of a call set-up (events wait for the next tick at both ends).
constexpr int kTickMs = 10;

}  // namespace

int main(int argc, char** argv)
{
    using namespace orvale;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const cli::ParseResult parsed = cli::ParseCliOptions(args);
    if (parsed.error) {
        std::fprintf(stderr, "orvale-cli: %s\n%s", parsed.error->c_str(), cli::CliUsage());
        return 2;
    }
    const cli::CliOptions& options = parsed.options;
    if (options.help) {
        std::printf("%s", cli::CliUsage());
        return 0;
    }
    if (options.version) {
        std::printf("orvale-cli %s\n", kVersion);
        return 0;
    }
    if (!options.log_file.empty() && !SetLogFile(options.log_file)) {
        std::fprintf(stderr, "orvale-cli: cannot open log file %s\n", options.log_file.c_str());
        return 2;
    }
    if (auto error = LoadProvisioning(options.provision)) {
        std::fprintf(stderr, "orvale-cli: %s\n", error->c_str());
        return 2;
    }

    cli::CliSession session(options, stdout);
    if (!session.Start()) {
        return 1;
    }
    std::string pending;
    bool running = true;
    auto nextTick = std::chrono::steady_clock::now();
    while (running) {
        const auto now = std::chrono::steady_clock::now();
        const int wait = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count());
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, wait > 0 ? wait : 0) > 0) {
            char buffer[1024];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n <= 0) {
                // End of input is "quit".
                if (!pending.empty()) {
                    session.HandleLine(pending);
                }
                running = false;
                break;
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t newline = 0;
            while (running && (newline = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                running = session.HandleLine(line);
            }
        }
        if (std::chrono::steady_clock::now() >= nextTick) {
            session.Tick();
            nextTick += std::chrono::milliseconds(kTickMs);
            if (nextTick < std::chrono::steady_clock::now()) {
                nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTickMs);
            }
        }
    }
    session.Stop();
    return 0;
}

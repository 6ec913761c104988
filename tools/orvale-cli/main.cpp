// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli: a headless client over the engine facade. Commands come one per line on standard
// input; every observer callback prints one line on standard output.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_options.h"
#include "cli_service_commands.h"
#include "cli_session.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/version.h"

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
    if (!options.log_file.empty()) {
        if (!SetLogFile(options.log_file)) {
            std::fprintf(stderr, "orvale-cli: cannot open log file %s\n", options.log_file.c_str());
            return 2;
        }
        // The log goes to the file alone: one write per line instead of two.
        SetLogToStderr(false);
    }
    if (auto error = LoadProvisioning(options.provision)) {
        std::fprintf(stderr, "orvale-cli: %s\n", error->c_str());
        return 2;
    }
    if (auto error = cli::ApplyWebOption(options)) {
        std::fprintf(stderr, "orvale-cli: %s\n", error->c_str());
        return 2;
    }

    cli::CliSession session(options, stdout);
    if (!session.Start()) {
        return 1;
    }
    std::string pending;
    bool running = true;
    while (running) {
        // Sleeps until a command, a SIP or media event, or the engine's next timer (-1: none).
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {session.EventFd(), POLLIN, 0}};
        const int nfds = fds[1].fd >= 0 ? 2 : 1;
        if (poll(fds, nfds, session.NextWakeMs()) <= 0) {
            fds[0].revents = 0;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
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
        // Whatever woke the loop, one pass takes the events and runs what is due.
        if (running) {
            session.Tick();
        }
    }
    session.Stop();
    return 0;
}

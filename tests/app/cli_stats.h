// SPDX-License-Identifier: GPL-3.0-or-later
// What an orvale-cli's call has received, asked with its "stats" command.
#pragma once

#include <regex>
#include <string>

#include "tools/cli_process.h"

namespace orvale::test {

// The RTP packets the call of `cli` has received so far, from its "stats" answer (the voice engine
// counts them as they arrive; fifty make a second of sound); -1 when it gave none.
inline long PacketsReceived(CliProcess& cli)
{
    cli.Send("stats");
    const std::string line = cli.WaitLine("stats .*|error no call statistics", 5000);
    static const std::regex re(".* packets_received=(\\d+)");
    std::smatch m;
    return std::regex_match(line, m, re) ? std::stol(m[1]) : -1;
}

}  // namespace orvale::test

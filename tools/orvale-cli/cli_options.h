// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line options of orvale-cli.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvale::cli {

struct CliOptions {
    std::string server;  // HOST:PORT
    std::string user;
    std::string password;
    bool scramble = true;
    std::string provision;
    std::string audio = "null";  // null | file:IN.wav,OUT.wav | pulse[:DEVICE]
    int port = 0;                // 0: the engine's own search from 8090
    bool auto_answer = false;
    // Session timers (RFC 4028): the interval asked for (0: none) and the smallest accepted.
    int session_expires = 1800;
    int min_se = 90;
    std::string log_file;
    std::string web;  // base address of the service, overriding web_site
    // ICE for calls (RFC 8445): STUN and TURN servers as HOST[:PORT], port 3478 by default.
    bool ice = false;
    std::string stun;
    std::string turn;
    bool turn_tcp = false;
    std::string turn_user;
    std::string turn_password;
    bool help = false;
    bool version = false;
};

// Parses argv[1..]; the error text names the bad option.
struct ParseResult {
    CliOptions options;
    std::optional<std::string> error;
};
ParseResult ParseCliOptions(const std::vector<std::string>& args);

// How the audio option selects the voice engine's devices.
struct AudioChoice {
    std::string kind;  // "null", "file" or "pulse"
    std::string input;
    std::string output;
    std::string device;  // pulse device name, empty for the default
};
std::optional<AudioChoice> ParseAudioOption(const std::string& text);

const char* CliUsage();

}  // namespace orvale::cli

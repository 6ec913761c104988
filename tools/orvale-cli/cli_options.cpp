// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-cli option parsing.
#include "cli_options.h"

#include <cstdlib>

namespace orvale::cli {

// Returns a single string literal, so the pointer stays valid for the whole run of the program.
const char* CliUsage()
{
    return "usage: orvale-cli [options]   (commands on standard input, one per line)\n"
           "  The first line is \"listening PORT\" once the SIP socket is bound; commands may\n"
           "  follow it.\n"
           "  --server HOST:PORT   registrar and proxy\n"
           "  --user NAME          account name\n"
           "  --password TEXT      account password\n"
           "  --scramble on|off    scramble SIP and RTP (default on)\n"
           "  --provision FILE     settings of the implementation (key=value lines)\n"
           "  --audio null|file:IN.wav,OUT.wav|pulse[:DEVICE]   audio devices (default null)\n"
           "  --port N             SIP UDP port (default: first free from 8090)\n"
           "  --auto-answer        answer incoming calls at once\n"
           "  --session-expires N  session interval asked for in calls, seconds (default 1800,\n"
           "                       0 asks for none)\n"
           "  --min-se N           smallest session interval accepted (default 90, the RFC's\n"
           "                       floor; less only for tests)\n"
           "  --log FILE           write the engine log to FILE instead of standard error\n"
           "  --web URL            base address of the service's web scripts and pages\n"
           "  --ice on|off         ICE for calls (default off); a line \"ice STATE\" per stream\n"
           "  --stun HOST[:PORT]   STUN server for ICE (port 3478 by default)\n"
           "  --turn HOST[:PORT]   TURN server for ICE (port 3478 by default)\n"
           "  --turn-tcp           reach the TURN server over TCP\n"
           "  --turn-user NAME, --turn-password TEXT   TURN credentials\n"
           "  --help, --version\n"
           "commands: register | unregister | call NUMBER-or-ADDRESS | answer | hangup |\n"
           "  dtmf DIGITS | hold | resume | mute on|off | transfer NUMBER |\n"
           "  record start [FOLDER] | record stop | stats | quit |\n"
           "  servers | balance | ad   (the service's server list, balance, advertisement)\n";
}

// Splits an --audio value into an AudioChoice, or returns nullopt when the value fits none of the
// three forms. ParseCliOptions uses it only to check the value.
std::optional<AudioChoice> ParseAudioOption(const std::string& text)
{
    AudioChoice choice;
    if (text == "null") {
        choice.kind = "null";
        return choice;
    }
    // "pulse" and "pulse:" both leave device empty, which selects the default; "pulse:xyz" gives
    // device xyz because 6 is the length of "pulse:". A word like "pulsex" matches neither form
    // and falls through to nullopt.
    if (text == "pulse" || text.rfind("pulse:", 0) == 0) {
        choice.kind = "pulse";
        if (text.size() > 6) {
            choice.device = text.substr(6);
        }
        return choice;
    }
    if (text.rfind("file:", 0) == 0) {
        const std::string rest = text.substr(5);
        // Only the first comma splits the value, so "file:a.wav,b,c.wav" gives input a.wav and
        // output b,c.wav.
        const size_t comma = rest.find(',');
        if (comma == std::string::npos) {
            return std::nullopt;
        }
        choice.kind = "file";
        choice.input = rest.substr(0, comma);
        choice.output = rest.substr(comma + 1);
        // One side may be empty, as in "file:,out.wav", but not both.
        if (choice.input.empty() && choice.output.empty()) {
            return std::nullopt;
        }
        return choice;
    }
    return std::nullopt;
}

// Walks the arguments once and stops at the first error, with the message set and the options read
// so far kept. A repeated option overwrites the earlier value, and --help does not end parsing, so
// later errors are still reported.
ParseResult ParseCliOptions(const std::vector<std::string>& args)
{
    ParseResult result;
    CliOptions& o = result.options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument as this option's value and advances i so the loop skips it. The
        // value is taken as it is, so "--server --user" makes "--user" the server.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                result.error = "option " + arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string text;
        // Flags take no value, and -h is the only short alias.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--auto-answer") {
            o.auto_answer = true;
        } else if (arg == "--server") {
            if (!value(o.server)) {
                return result;
            }
        } else if (arg == "--user") {
            if (!value(o.user)) {
                return result;
            }
        } else if (arg == "--password") {
            if (!value(o.password)) {
                return result;
            }
        } else if (arg == "--provision") {
            if (!value(o.provision)) {
                return result;
            }
        } else if (arg == "--log") {
            if (!value(o.log_file)) {
                return result;
            }
        } else if (arg == "--web") {
            if (!value(o.web)) {
                return result;
            }
        } else if (arg == "--ice") {
            if (!value(text)) {
                return result;
            }
            if (text != "on" && text != "off") {
                result.error = "--ice takes on or off";
                return result;
            }
            o.ice = text == "on";
        } else if (arg == "--turn-tcp") {
            o.turn_tcp = true;
        } else if (arg == "--stun" || arg == "--turn" || arg == "--turn-user" ||
                   arg == "--turn-password") {
            // These four options share one path; the chained conditional picks the field that
            // receives the value.
            std::string& out = arg == "--stun"        ? o.stun
                               : arg == "--turn"      ? o.turn
                               : arg == "--turn-user" ? o.turn_user
                                                      : o.turn_password;
            if (!value(out)) {
                return result;
            }
        } else if (arg == "--scramble") {
            if (!value(text)) {
                return result;
            }
            if (text != "on" && text != "off") {
                result.error = "--scramble takes on or off";
                return result;
            }
            o.scramble = text == "on";
        } else if (arg == "--audio") {
            if (!value(o.audio)) {
                return result;
            }
            // o.audio keeps the raw text, and the parsed AudioChoice is discarded here.
            if (!ParseAudioOption(o.audio)) {
                result.error = "--audio takes null, file:IN.wav,OUT.wav or pulse[:DEVICE]";
                return result;
            }
        } else if (arg == "--session-expires" || arg == "--min-se") {
            if (!value(text)) {
                return result;
            }
            const bool expires = arg == "--session-expires";
            char* end = nullptr;
            // strtol leaves end at the start when it reads no digit, and *end != 0 rejects
            // trailing text, so "90s" and an empty value fail while " 90" and "+90" pass. Numbers
            // too large for long clamp to LONG_MAX and then fail the upper bound.
            const long seconds = std::strtol(text.c_str(), &end, 10);
            // --session-expires accepts 0 (ask for no interval), while --min-se starts at 1; for
            // example, "--min-se 0" fails with "--min-se takes seconds from 1 to 86400".
            if (end == text.c_str() || *end != 0 || seconds < (expires ? 0 : 1) ||
                seconds > 86400) {
                result.error = arg + (expires ? " takes seconds from 0" : " takes seconds from 1") +
                               " to 86400";
                return result;
            }
            (expires ? o.session_expires : o.min_se) = static_cast<int>(seconds);
        } else if (arg == "--port") {
            if (!value(text)) {
                return result;
            }
            char* end = nullptr;
            const long port = std::strtol(text.c_str(), &end, 10);
            // Since 0 is rejected here, a port of 0 can only come from the default, which leaves
            // the search to the engine.
            if (end == text.c_str() || *end != 0 || port < 1 || port > 65535) {
                result.error = "--port takes a number from 1 to 65535";
                return result;
            }
            o.port = static_cast<int>(port);
        } else {
            // Any other argument, including a bare word with no option before it, ends parsing
            // with an error.
            result.error = "unknown option " + arg;
            return result;
        }
    }
    return result;
}

}  // namespace orvale::cli

// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-service option parsing.
#include "service_options.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace orvale::service_tool {
namespace {

// A whole decimal number from low to high, or nothing.
std::optional<int> IntIn(const std::string& text, long low, long high)
{
    // strtol skips leading blanks and takes a sign, so " 80" and "+80" are accepted. An
    // out-of-range value saturates and is then refused by the bounds check.
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The empty check is needed because strtol on "" returns 0 with end at the terminator, which
    // would otherwise pass. *end != 0 refuses trailing text such as "80x".
    if (text.empty() || *end != 0 || value < low || value > high) {
        return std::nullopt;
    }
    // Every bound passed here fits in int, so the cast cannot truncate.
    return static_cast<int>(value);
}

// A port number 0..65535 (0: a free port), or nothing.
std::optional<int> Port(const std::string& text)
{
    return IntIn(text, 0, 65535);
}

}  // namespace

const char* ServiceUsage()
{
    // main prints this text both for --help and after a parse error.
    return "usage: orvale-service [options]\n"
           "A local stand-in for the ORVALE service: the web scripts over HTTP, kamailio as SIP\n"
           "registrar and proxy, and scrambling UDP relays in front of it. Prints\n"
           "\"ready http=PORT relay=PORT[,PORT...]\" once everything listens; ends on "
           "SIGINT/SIGTERM.\n"
           "  --host ADDRESS         IPv4 address the web scripts and relays serve on\n"
           "                         (default 127.0.0.1)\n"
           "  --http-port N          web scripts and pages (default 8080; 0: a free port)\n"
           "  --relay-port N[:PRIO]  a scrambling relay and its priority in the server list\n"
           "                         (repeatable; default 65061:1; 0: a free port)\n"
           "  --sip-port N           kamailio's own port on 127.0.0.1 (default 0: a free port)\n"
           "  --max-expires N        longest registration granted in seconds (default 3600);\n"
           "                         a client refreshes 15 s before it runs out\n"
           "  --accounts FILE        user:password:balance lines (default: the demo accounts)\n"
           "  --provision FILE       settings of the implementation (service key, addresses)\n"
           "  --ad TEXT              advertisement answer \"title#buttons#url\" (\"\": none)\n"
           "  --help\n";
}

ServiceParse ParseServiceOptions(const std::vector<std::string>& args)
{
    ServiceParse result;
    ServiceOptions& o = result.options;
    // Options apply in order. A repeated single-valued option keeps its last value, while
    // --relay-port adds one relay each time.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // --help does not stop parsing. "--help --bogus" still yields an error, and main checks
        // errors first, so it exits with 2.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        // Every option except help takes the next argument as its value; the "--name=value" form
        // counts as unknown.
        static const char* const kTakesValue[] = {"--http-port",   "--sip-port",  "--relay-port",
                                                  "--accounts",    "--provision", "--ad",
                                                  "--max-expires", "--host"};
        bool known = false;
        for (const char* name : kTakesValue) {
            known = known || arg == name;
        }
        if (!known) {
            result.error = "unknown option " + arg;
            return result;
        }
        if (i + 1 >= args.size()) {
            result.error = "option " + arg + " needs a value";
            return result;
        }
        // The value is taken verbatim even if it starts with "--": "--accounts --help" sets the
        // accounts file to "--help".
        const std::string& value = args[++i];
        if (arg == "--http-port" || arg == "--sip-port") {
            const std::optional<int> port = Port(value);
            if (!port) {
                result.error = arg + " takes a port number from 0 to 65535";
                return result;
            }
            (arg == "--http-port" ? o.http_port : o.sip_port) = *port;
        } else if (arg == "--max-expires") {
            // kamailio's registrar grants nothing shorter than its min_expires of 10 s.
            const std::optional<int> seconds = IntIn(value, 10, 86400);
            if (!seconds) {
                result.error = "--max-expires takes seconds from 10 to 86400";
                return result;
            }
            o.max_expires = *seconds;
        } else if (arg == "--relay-port") {
            // Splits at the first colon. "5060:2" gives port 5060 and priority 2; without a colon,
            // substr takes the whole text as the port.
            const size_t colon = value.find(':');
            const std::optional<int> port = Port(value.substr(0, colon));
            Relay relay;
            if (colon != std::string::npos) {
                char* end = nullptr;
                const std::string p = value.substr(colon + 1);
                // The priority has no range check. "5060:" and "5060:x" are refused by the empty
                // and trailing-text tests.
                relay.priority = static_cast<int>(std::strtol(p.c_str(), &end, 10));
                if (p.empty() || *end != 0) {
                    result.error = "--relay-port takes PORT or PORT:PRIORITY";
                    return result;
                }
            }
            // The port is checked after the priority, so a bad port and a bad priority give the
            // same message.
            if (!port) {
                result.error = "--relay-port takes PORT or PORT:PRIORITY";
                return result;
            }
            relay.port = *port;
            o.relays.push_back(relay);
        } else if (arg == "--host") {
            in_addr parsed{};
            // Only numeric addresses are accepted here, matching what ScramblingRelay::Create can
            // bind.
            if (inet_pton(AF_INET, value.c_str(), &parsed) != 1) {
                result.error = "--host takes a numeric IPv4 address";
                return result;
            }
            o.host = value;
        } else if (arg == "--accounts") {
            o.accounts = value;
        } else if (arg == "--provision") {
            o.provision = value;
        } else {
            // Only --ad is left at this point. An empty value is kept as a present but empty
            // advertisement, whereas an absent one makes main build its default text.
            o.advertisement = value;
        }
    }
    // The default relay is added only when no --relay-port was given; any given relay replaces it.
    if (o.relays.empty()) {
        o.relays.push_back(Relay{65061, 1});
    }
    return result;
}

}  // namespace orvale::service_tool

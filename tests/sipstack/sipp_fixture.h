// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: one sipp run (one call) on a free loopback port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sipstack/peer_process.h"
#include "sipstack/sip_message.h"

namespace orvale::sip::test {

inline std::string PeerFile(const std::string& name)
{
    return std::string(ORVALE_SOURCE_DIR) + "/tests/sipstack/peers/" + name;
}

class Sipp {
public:
    // `scenario` is "uas", "uac" (built-in) or a path; `target` is "host:port" for a caller.
    Sipp(const std::string& scenario, const std::string& target = "",
         std::vector<std::string> extra = {})
        : port_(FreeUdpPort()), dir_(TempDir("sipp"))
    {
        std::vector<std::string> args = {"sipp"};
        if (scenario == "uas" || scenario == "uac") {
            args.insert(args.end(), {"-sn", scenario});
        } else {
            args.insert(args.end(), {"-sf", scenario});
        }
        if (!target.empty())
            args.push_back(target);
        args.insert(args.end(), {"-i", "127.0.0.1", "-p", std::to_string(port_), "-m", "1",
                                 "-nostdin", "-timeout", "25", "-timeout_error", "-s", "service",
                                 "-trace_msg", "-message_file", (dir_ / "messages.log").string()});
        args.insert(args.end(), extra.begin(), extra.end());
        process_ = std::make_unique<PeerProcess>(args, dir_ / "sipp.log", 40, dir_);
        for (int i = 0; i < 100 && !UdpPortBusy(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Sipp()
    {
        process_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    int port() const { return port_; }
    std::string uri(const std::string& user = "service") const
    {
        return "sip:" + user + "@127.0.0.1:" + std::to_string(port_);
    }
    // Exit status of sipp (0: the call went as the scenario says), -1 when it did not end in time.
    int Wait(int timeout_ms = 20000) { return process_->Wait(timeout_ms); }
    std::string Log() const
    {
        return ReadFile(dir_ / "sipp.log") + ReadFile(dir_ / "messages.log");
    }
    std::string Messages() const { return ReadFile(dir_ / "messages.log"); }

private:
    int port_;
    std::filesystem::path dir_;
    std::unique_ptr<PeerProcess> process_;
};

// One message of sipp's message log (-trace_msg), and whether sipp received it (the side under
// test sent it).
struct Logged {
    bool from_us = false;
    SipMessage msg;
};

// The messages of a sipp message log, in order.
inline std::vector<Logged> SippMessages(const std::string& log)
{
    std::vector<Logged> out;
    const std::string mark = "-----------------------------------------------";
    size_t at = log.find(mark);
    while (at != std::string::npos) {
        const size_t next = log.find(mark, at + mark.size());
        const std::string entry = log.substr(at, next == std::string::npos ? next : next - at);
        at = next;
        const size_t text = entry.find("\n\n");
        if (text == std::string::npos)
            continue;
        Logged logged;
        logged.from_us = entry.find("message received") != std::string::npos;
        logged.msg = SipMessage::Parse(entry.substr(text + 2));
        if (logged.msg)
            out.push_back(std::move(logged));
    }
    return out;
}

}  // namespace orvale::sip::test

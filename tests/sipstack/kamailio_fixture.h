// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: kamailio as registrar and proxy on a free loopback port.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "sipstack/peer_process.h"

namespace orvale::sip::test {

class Kamailio {
public:
    // Starts kamailio with the users of `config` (a template under tests/, "@PORT@" replaced)
    // in `dir` (a fresh temporary folder, removed afterwards, when empty); `ok()` tells whether
    // it listens. It is killed after `limit_s` seconds at the latest.
    explicit Kamailio(const std::string& config = "tests/sipstack/peers/kamailio.cfg.in",
                      const std::filesystem::path& dir = {}, int limit_s = 90)
        : port_(FreeUdpPort()),
          dir_(dir.empty() ? TempDir("kamailio") : dir / "kamailio"),
          owned_(dir.empty())
    {
        std::filesystem::create_directories(dir_);
        std::string cfg = ReadFile(std::string(ORVALE_SOURCE_DIR) + "/" + config);
        for (size_t pos; (pos = cfg.find("@PORT@")) != std::string::npos;) {
            cfg.replace(pos, 6, std::to_string(port_));
        }
        std::ofstream(dir_ / "kamailio.cfg") << cfg;
        process_ = std::make_unique<PeerProcess>(
            std::vector<std::string>{"kamailio", "-DD", "-E", "-f",
                                     (dir_ / "kamailio.cfg").string(), "-m", "32", "-M", "4", "-Y",
                                     dir_.string(), "-P", (dir_ / "kamailio.pid").string()},
            dir_ / "kamailio.log", limit_s);
        for (int i = 0; i < 100 && !UdpPortBusy(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ok_ = UdpPortBusy(port_);
    }
    ~Kamailio()
    {
        process_.reset();
        if (owned_) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    Kamailio(const Kamailio&) = delete;
    Kamailio& operator=(const Kamailio&) = delete;

    bool ok() const { return ok_; }
    int port() const { return port_; }
    std::string uri() const { return "sip:127.0.0.1:" + std::to_string(port_); }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Log() const { return ReadFile(dir_ / "kamailio.log"); }

private:
    int port_;
    std::filesystem::path dir_;
    bool owned_;
    std::unique_ptr<PeerProcess> process_;
    bool ok_ = false;
};

}  // namespace orvale::sip::test

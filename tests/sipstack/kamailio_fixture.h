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
    // Starts kamailio; `ok()` tells whether it listens.
    Kamailio() : port_(FreeUdpPort()), dir_(TempDir("kamailio")) {
        std::string cfg = ReadFile(std::string(ORVALE_SOURCE_DIR) + "/tests/sipstack/peers/kamailio.cfg.in");
        for (size_t pos; (pos = cfg.find("@PORT@")) != std::string::npos;) {
            cfg.replace(pos, 6, std::to_string(port_));
        }
        std::ofstream(dir_ / "kamailio.cfg") << cfg;
        process_ = std::make_unique<PeerProcess>(
            std::vector<std::string>{"kamailio", "-DD", "-E", "-f", (dir_ / "kamailio.cfg").string(), "-m", "32",
                                     "-M", "4", "-Y", dir_.string(), "-P", (dir_ / "kamailio.pid").string()},
            dir_ / "kamailio.log", 90);
        for (int i = 0; i < 100 && !UdpPortBusy(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ok_ = UdpPortBusy(port_);
    }
    ~Kamailio() {
        process_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    std::string uri() const { return "sip:127.0.0.1:" + std::to_string(port_); }
    std::string Log() const { return ReadFile(dir_ / "kamailio.log"); }

private:
    int port_;
    std::filesystem::path dir_;
    std::unique_ptr<PeerProcess> process_;
    bool ok_ = false;
};

}  // namespace orvale::sip::test

// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: a coturn STUN/TURN server on free loopback ports, with one long-term user, run
// for the life of the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sipstack/peer_process.h"

namespace orvale::test {

// turnserver's command line: STUN and TURN (UDP and TCP, no TLS) on `address`:`port`, relays
// from `relay_min`-`relay_max` on the same address, one long-term user, files in `dir`. Its log
// goes to standard output.
inline std::vector<std::string> CoturnArgs(const std::string& address, int port, int relay_min,
                                           int relay_max, const std::string& user,
                                           const std::string& password,
                                           const std::filesystem::path& dir, bool loopback_peers)
{
    // Listening and relaying share one address. The pid file and the user database go under `dir`,
    // so each fixture keeps its own files.
    std::vector<std::string> args = {"turnserver",
                                     "-n",
                                     "--listening-ip",
                                     address,
                                     "--relay-ip",
                                     address,
                                     "--listening-port",
                                     std::to_string(port),
                                     "--min-port",
                                     std::to_string(relay_min),
                                     "--max-port",
                                     std::to_string(relay_max),
                                     "--lt-cred-mech",
                                     "--user",
                                     user + ":" + password,
                                     "--realm",
                                     "orvale.test",
                                     "--no-tls",
                                     "--no-dtls",
                                     "--no-cli",
                                     "--pidfile",
                                     (dir / "turn.pid").string(),
                                     "--db",
                                     (dir / "turndb").string(),
                                     "--log-file",
                                     "stdout"};
    // Peer loopback addresses are allowed only on request; Coturn asks for it because every peer
    // here is on 127.0.0.1.
    if (loopback_peers) {
        args.push_back("--allow-loopback-peers");
    }
    return args;
}

class Coturn {
public:
    static constexpr const char* kUser = "orvale";
    static constexpr const char* kPassword = "turn-secret";

    // port_ and dir_ are set in declaration order. The relay range starts at a port that was free
    // and spans 41 ports, clamped to 65535. For example, relay_min 65500 gives a max of 65535, not
    // 65540. Only the first port of the range was checked.
    Coturn() : port_(sip::test::FreeUdpPort()), dir_(sip::test::TempDir("coturn"))
    {
        const int relay_min = sip::test::FreeUdpPort();
        const int relay_max = relay_min + 40 <= 65535 ? relay_min + 40 : 65535;
        process_ = std::make_unique<sip::test::PeerProcess>(
            CoturnArgs("127.0.0.1", port_, relay_min, relay_max, kUser, kPassword, dir_, true),
            dir_ / "turnserver.log", 120);
        // Ready when both the UDP and the TCP listener are up.
        for (int i = 0; i < 250 && !(sip::test::UdpPortBusy(port_) && TcpListening()); ++i) {
            // Waits at most 250 × 20 ms, about 5 s. The constructor returns even if the server
            // never came up, so callers check Ready.
            usleep(20000);
        }
    }
    ~Coturn()
    {
        // The server is stopped before its directory is removed, so nothing still writes there.
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        process_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    Coturn(const Coturn&) = delete;
    Coturn& operator=(const Coturn&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The same check the constructor waits on: the UDP port is taken and a TCP connect succeeds.
    bool Ready() { return sip::test::UdpPortBusy(port_) && TcpListening(); }
    std::string Log() const { return sip::test::ReadFile(dir_ / "turnserver.log"); }

private:
    // Each call opens a new TCP socket and closes it again. It reports true only when a connect to
    // the server's port succeeds. If socket fails, the connect fails too and the result is false.
    bool TcpListening() const
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        return ok;
    }

    int port_;
    std::filesystem::path dir_;
    std::unique_ptr<sip::test::PeerProcess> process_;
};

}  // namespace orvale::test

// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: baresip 1.0 as a far end on loopback. Headless, it sends a 1000 Hz sine (ausine
// needs 48 kHz stereo), plays into aubridge, keeps what it sent and decoded in WAV dumps
// (sndfile), and takes commands over ctrl_tcp (netstring JSON).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "sipstack/peer_process.h"

namespace orvale::test {

class BaresipPeer {
public:
    // `account`: the line of the accounts file, e.g. "<sip:1004@SERVER>;auth_pass=pw;..." .
    // `sip_trace`: every SIP message baresip sends and reads goes into its log as it is.
    BaresipPeer(const std::filesystem::path& dir, const std::string& account,
                bool sip_trace = false)
        : port_(sip::test::FreeUdpPort()), ctrl_(FreeTcpPort()), dir_(dir)
    {
        std::filesystem::create_directories(dir_);
        // RTP ports of two instances must lie at least 2 apart: each takes its own range.
        const int rtp = 20000 + (port_ % 20000);
        std::ofstream(dir_ / "config")
            << "poll_method epoll\n"
            << "sip_listen 127.0.0.1:" << port_ << "\n"
            << "net_interface 127.0.0.1\n"
            << "audio_player aubridge,nil\naudio_source ausine,1000\naudio_alert aubridge,nil\n"
            << "ausrc_srate 48000\nausrc_channels 2\nauplay_srate 48000\nauplay_channels 2\n"
            << "rtp_ports " << rtp << "-" << rtp + 40 << "\n"
            << "module_path /usr/lib/baresip/modules\n"
            << "module g711.so\nmodule g722.so\nmodule gsm.so\nmodule opus.so\n"
            << "module ausine.so\nmodule aubridge.so\nmodule sndfile.so\n"
            << "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
            << "ctrl_tcp_listen 127.0.0.1:" << ctrl_ << "\n"
            << "snd_path " << dir_.string() << "\n";
        std::ofstream(dir_ / "accounts") << account << "\n";
        std::vector<std::string> args = {"baresip", "-f", dir_.string()};
        if (sip_trace) {
            args.push_back("-s");
        }
        process_ = std::make_unique<sip::test::PeerProcess>(args, dir_ / "baresip.log", 120);
    }
    ~BaresipPeer()
    {
        if (ctrlFd_ >= 0) {
            close(ctrlFd_);
        }
    }
    BaresipPeer(const BaresipPeer&) = delete;
    BaresipPeer& operator=(const BaresipPeer&) = delete;

    int port() const { return port_; }

    // Waits until the log shows `text` (e.g. the registration's "200 OK").
    bool WaitLog(const std::string& text, int timeout_ms = 5000) const
    {
        for (int waited = 0; waited < timeout_ms; waited += 50) {
            if (Log().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // A ctrl_tcp command ("dial", "sndcode", "hangup", ...); false when baresip cannot be reached.
    bool Command(const std::string& command, const std::string& params)
    {
        for (int i = 0; ctrlFd_ < 0 && i < 50; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(ctrl_));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
                ctrlFd_ = fd;
                break;
            }
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (ctrlFd_ < 0) {
            return false;
        }
        const std::string body =
            "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
        const std::string netstring = std::to_string(body.size()) + ":" + body + ",";
        return send(ctrlFd_, netstring.data(), netstring.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(netstring.size());
    }

    void Stop() { process_->Stop(); }

    // The dump of what baresip decoded, empty when there is none.
    std::string ReceivedWav() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name.find("-dec.wav") != std::string::npos) {
                return entry.path().string();
            }
        }
        return {};
    }
    std::string Log() const { return sip::test::ReadFile(dir_ / "baresip.log"); }

private:
    static int FreeTcpPort()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        close(fd);
        return ntohs(addr.sin_port);
    }

    int port_;
    int ctrl_;
    int ctrlFd_ = -1;
    std::filesystem::path dir_;
    std::unique_ptr<sip::test::PeerProcess> process_;
};

}  // namespace orvale::test

// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers: free loopback ports and external peers (kamailio, sipp) run under a time limit and
// always stopped.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sipstack/test_peer.h"

namespace orvale::sip::test {

// A UDP port on 127.0.0.1 that was free a moment ago.
inline int FreeUdpPort()
{
    int port = 0;
    close(BindLoopbackUdp(&port));
    return port;
}

// Whether something listens on UDP 127.0.0.1:port.
inline bool UdpPortBusy(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool busy = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    close(fd);
    return busy;
}

inline std::filesystem::path TempDir(const std::string& name)
{
    auto dir =
        std::filesystem::temp_directory_path() /
        ("orvale-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A child process run through timeout(1), its output in a log file; stopped on destruction.
class PeerProcess {
public:
    PeerProcess(std::vector<std::string> args, const std::filesystem::path& log, int limit_s = 60,
                const std::filesystem::path& cwd = {})
    {
        std::vector<std::string> full = {"timeout", "-s", "KILL", std::to_string(limit_s)};
        full.insert(full.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0)
                dup2(devnull, 0);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv;
            for (auto& a : full)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Waits for the process to end by itself; returns its exit status or -1 on time-out.
    int Wait(int timeout_ms)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGTERM);
        if (Wait(3000) == -1 && pid_ > 0) {
            kill(-pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

}  // namespace orvale::sip::test

// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: orvale-service as a child process on free ports; its "ready" line gives the HTTP
// and relay ports. SIGTERM on destruction, run under timeout(1) so it never outlives the test.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvale::test {

inline std::string ServicePath()
{
    return std::string(ORVALE_BINARY_DIR) + "/tools/orvale-service/orvale-service";
}

class ServiceProcess {
public:
    // Starts the service (`program`: another build or an installed copy) with `args` and waits
    // up to 15 s for its "ready" line (or its exit).
    explicit ServiceProcess(std::vector<std::string> args, const std::string& path_env = {},
                            const std::string& program = ServicePath())
    {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            return;
        }
        std::vector<std::string> full = {"timeout", "-s", "KILL", "170", program};
        full.insert(full.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]);
            close(err[0]);
            if (!path_env.empty()) {
                setenv("PATH", path_env.c_str(), 1);
            }
            std::vector<char*> argv;
            for (auto& a : full) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            // timeout(1) itself is looked up before PATH changes matter.
            execv("/usr/bin/timeout", argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[256];
                const ssize_t n = read(out_, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                text.append(buffer, static_cast<size_t>(n));
                std::smatch m;
                static const std::regex ready("ready http=(\\d+) relay=([\\d,]+)\n");
                if (std::regex_search(text, m, ready)) {
                    http_port_ = std::stoi(m[1]);
                    std::stringstream relays(m[2]);
                    std::string port;
                    while (std::getline(relays, port, ',')) {
                        relay_ports_.push_back(std::stoi(port));
                    }
                    return;
                }
            }
        }
    }
    ~ServiceProcess()
    {
        Terminate(10000);
        if (out_ >= 0) {
            close(out_);
        }
        if (err_ >= 0) {
            close(err_);
        }
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool ready() const { return http_port_ > 0; }
    int http_port() const { return http_port_; }
    const std::vector<int>& relay_ports() const { return relay_ports_; }
    std::string web() const { return "http://127.0.0.1:" + std::to_string(http_port_) + "/"; }
    pid_t pid() const { return pid_; }

    // Sends SIGTERM to the service (not to its children) and waits for its exit status.
    int Terminate(int timeout_ms)
    {
        if (pid_ <= 0) {
            return status_;
        }
        // The service runs under timeout(1): signal the service itself.
        for (pid_t child : ChildrenOf(pid_)) {
            kill(child, SIGTERM);
        }
        return Wait(timeout_ms);
    }

    // Exit status, -1 when it has not ended within the time.
    int Wait(int timeout_ms)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {
            // The service first: killing timeout(1) alone would leave it running. kamailio ends
            // with the service.
            for (pid_t child : ChildrenOf(pid_)) {
                kill(child, SIGKILL);
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return -1;
    }

    // What the service wrote on standard error (after it ended).
    std::string Errors()
    {
        std::string text;
        char buffer[1024];
        ssize_t n = 0;
        fcntl(err_, F_SETFL, O_NONBLOCK);
        while ((n = read(err_, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

    // Processes whose parent is `parent`.
    static std::vector<pid_t> ChildrenOf(pid_t parent)
    {
        std::vector<pid_t> children;
        DIR* proc = opendir("/proc");
        if (proc == nullptr) {
            return children;
        }
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) {
                continue;
            }
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string line;
            std::getline(stat, line);
            // "pid (comm) state ppid ...": the name may hold spaces, so read after the last ')'.
            const size_t close = line.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid == parent) {
                children.push_back(pid);
            }
        }
        closedir(proc);
        return children;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int status_ = -1;
    int http_port_ = 0;
    std::vector<int> relay_ports_;
};

}  // namespace orvale::test

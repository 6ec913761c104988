// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: an orvale-cli process with its standard input and output on pipes. Every output
// line is collected by a reader thread; tests wait for lines with a time limit. The process is
// run under timeout(1) and always stopped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace orvale::test {

inline std::string CliPath()
{
    return std::string(ORVALE_BINARY_DIR) + "/tools/orvale-cli/orvale-cli";
}

class CliProcess {
public:
    CliProcess(const std::vector<std::string>& args, const std::string& log_path, int limit_s = 150)
    {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        std::vector<std::string> full = {"timeout", "-s",    "KILL",  std::to_string(limit_s),
                                         CliPath(), "--log", log_path};
        full.insert(full.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            // The client keeps its settings in a data folder: beside its log, never the home's.
            if (std::getenv("ORVALE_HOME") == nullptr) {
                const std::string home = log_path.substr(0, log_path.rfind('/') + 1) + "cli-home";
                setenv("ORVALE_HOME", home.c_str(), 1);
            }
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 2);
            }
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            for (auto& a : full) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        reader_ = std::thread([this] { Read(); });
    }

    ~CliProcess()
    {
        Stop();
        if (reader_.joinable()) {
            reader_.join();
        }
        if (stdout_ >= 0) {
            close(stdout_);
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (stdin_ >= 0) {
            ssize_t n = write(stdin_, text.data(), text.size());
            (void)n;
        }
    }

    // Waits for a line matching `pattern` (ECMAScript regex, whole line) that comes after the
    // lines already matched by earlier waits; returns it, or an empty string on time-out.
    std::string WaitLine(const std::string& pattern, int timeout_ms = 10000)
    {
        const std::regex re(pattern);
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            for (size_t i = cursor_; i < lines_.size(); ++i) {
                if (std::regex_match(lines_[i], re)) {
                    cursor_ = i + 1;
                    return lines_[i];
                }
            }
            if (closed_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
                for (size_t i = cursor_; i < lines_.size(); ++i) {
                    if (std::regex_match(lines_[i], re)) {
                        cursor_ = i + 1;
                        return lines_[i];
                    }
                }
                return {};
            }
        }
    }

    // Waits for the "listening PORT" line the client prints once its SIP socket is bound, and
    // returns the port; -1 on time-out. Nothing should be sent to the client before it.
    int WaitListening(int timeout_ms = 10000)
    {
        const std::string line = WaitLine("listening [0-9]+", timeout_ms);
        return line.empty() ? -1 : std::stoi(line.substr(10));
    }

    // Whether any line so far matches.
    bool HasLine(const std::string& pattern)
    {
        const std::regex re(pattern);
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_) {
            if (std::regex_match(line, re)) {
                return true;
            }
        }
        return false;
    }

    std::string Output()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const auto& line : lines_) {
            all += line + "\n";
        }
        return all;
    }

    // Sends "quit" (closing the input) and waits for the exit status; -1 on time-out.
    int Quit(int timeout_ms = 15000)
    {
        Send("quit");
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
        return Wait(timeout_ms);
    }

    int Wait(int timeout_ms)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    pid_t pid() const { return pid_; }

    void Stop()
    {
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
        if (pid_ <= 0) {
            return;
        }
        if (Wait(5000) == -1 && pid_ > 0) {
            kill(-pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    void Read()
    {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(stdout_, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t newline = 0;
            while ((newline = pending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(pending.substr(0, newline));
                pending.erase(0, newline + 1);
                cv_.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    size_t cursor_ = 0;
    bool closed_ = false;
};

}  // namespace orvale::test

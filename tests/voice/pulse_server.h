// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: a private PulseAudio daemon with one null sink ("orvale_test_sink", described as
// "Orvale-Test-Sink") whose monitor returns what was played. It runs in a scratch folder of its
// own (home, runtime folder, socket), so no system or user daemon is touched, also as root. The
// test process is pointed at it through PULSE_SERVER with autospawn off; pactl reaches it the
// same way.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/wait_until.h"
#include "sipstack/peer_process.h"

namespace orvale::testing {

class PulseServer {
public:
    static constexpr const char* kSink = "orvale_test_sink";
    static constexpr const char* kSinkDescription = "Orvale-Test-Sink";

    static bool Installed() { return std::system("command -v pulseaudio >/dev/null 2>&1") == 0; }

    PulseServer() : dir_(sip::test::TempDir("pulse"))
    {
        namespace fs = std::filesystem;
        const fs::path home = dir_ / "home";
        const fs::path run = dir_ / "run";
        fs::create_directories(home);
        fs::create_directories(run);
        // The daemon refuses a runtime folder that others may enter.
        chmod(dir_.c_str(), 0700);
        chmod(run.c_str(), 0700);
        std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
        const std::string socket = (dir_ / "native").string();
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (run / "pulse").c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (dir_ / "client.conf").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        daemon_ = std::make_unique<sip::test::PeerProcess>(
            std::vector<std::string>{
                "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                "--disable-shm=yes", "--use-pid-file=no", "--log-target=stderr", "-L",
                "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                std::string("module-null-sink sink_name=") + kSink +
                    " sink_properties=device.description=" + kSinkDescription},
            dir_ / "pulseaudio.log", 120);
        ready_ = WaitUntil(
            [&] { return Pactl("get-default-sink").find(kSink) != std::string::npos; }, 5000);
    }
    ~PulseServer()
    {
        daemon_.reset();
        unsetenv("PULSE_SERVER");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ready() const { return ready_; }
    // Ends the daemon; the folder stays until destruction, for clients that still look there.
    void Stop() { daemon_.reset(); }
    std::string Log() const { return sip::test::ReadFile(dir_ / "pulseaudio.log"); }

    // Output (and errors) of `pactl <args>`.
    static std::string Pactl(const std::string& args)
    {
        std::string out;
        if (FILE* pipe = popen(("pactl " + args + " 2>&1").c_str(), "r")) {
            std::array<char, 4096> buffer{};
            size_t n = 0;
            while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
                out.append(buffer.data(), n);
            }
            pclose(pipe);
        }
        return out;
    }

    // Loads another null sink; returns its module index for UnloadModule, -1 on failure.
    static int LoadNullSink(const std::string& name, const std::string& description)
    {
        const std::string out = Pactl("load-module module-null-sink sink_name=" + name +
                                      " sink_properties=device.description=" + description);
        char* end = nullptr;
        const long module = std::strtol(out.c_str(), &end, 10);
        return end != out.c_str() ? static_cast<int>(module) : -1;
    }
    static void UnloadModule(int module) { Pactl("unload-module " + std::to_string(module)); }

    // The "Sink Input #…" (or "Source Output #…") blocks of `pactl list sink-inputs` (or
    // source-outputs) whose properties contain `needle`.
    static std::vector<std::string> Streams(const std::string& kind, const std::string& needle)
    {
        const std::string out = Pactl("list " + kind);
        const std::string head = kind == "sink-inputs" ? "Sink Input #" : "Source Output #";
        std::vector<std::string> blocks;
        for (size_t at = out.find(head); at != std::string::npos;) {
            const size_t next = out.find(head, at + head.size());
            std::string block = out.substr(at, next == std::string::npos ? next : next - at);
            if (block.find(needle) != std::string::npos) {
                blocks.push_back(std::move(block));
            }
            at = next;
        }
        return blocks;
    }

    // Name of the sink (or source) a stream block of Streams() is connected to.
    static std::string DeviceOf(const std::string& kind, const std::string& block)
    {
        const std::string key = kind == "sink-inputs" ? "\tSink: " : "\tSource: ";
        const size_t at = block.find(key);
        if (at == std::string::npos) {
            return {};
        }
        const std::string index =
            std::to_string(std::strtol(block.c_str() + at + key.size(), nullptr, 10));
        std::istringstream list(
            Pactl(kind == "sink-inputs" ? "list short sinks" : "list short sources"));
        for (std::string line; std::getline(list, line);) {
            if (line.rfind(index + "\t", 0) == 0) {
                const size_t end = line.find('\t', index.size() + 1);
                return line.substr(index.size() + 1, end - index.size() - 1);
            }
        }
        return {};
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<sip::test::PeerProcess> daemon_;
    bool ready_ = false;
};

}  // namespace orvale::testing

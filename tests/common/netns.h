// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers for network namespaces (needs root): shell commands, entering a named namespace
// for the processes started meanwhile, and removing namespaces a killed run left behind.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace orvale::test {

// Runs a shell command quietly; true when it succeeded.
inline bool Sh(const std::string& command)
{
    const std::string quiet = command + " >/dev/null 2>&1";
    return std::system(quiet.c_str()) == 0;
}

// Whether this run may build namespaces: root, and the ip tool.
inline bool CanBuildNamespaces()
{
    return geteuid() == 0 && Sh("command -v ip");
}

// Runs what is started within it (processes inherit the namespace) inside a named network
// namespace; the thread returns to its own namespace afterwards.
class InNamespace {
public:
    explicit InNamespace(const std::string& name) : own_(open("/proc/thread-self/ns/net", O_RDONLY))
    {
        const int target = open(("/run/netns/" + name).c_str(), O_RDONLY);
        ok_ = own_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) {
            close(target);
        }
    }
    ~InNamespace()
    {
        if (own_ >= 0) {
            setns(own_, CLONE_NEWNET);
            close(own_);
        }
    }
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;
    bool ok() const { return ok_; }

private:
    int own_;
    bool ok_ = false;
};

// Namespaces left by an earlier run that was killed: their names are `prefix`, the dead run's
// pid, and a suffix.
inline void RemoveStaleNamespaces(const std::string& prefix)
{
    const std::filesystem::path dir = "/run/netns";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) {
            continue;
        }
        const int pid = std::atoi(name.c_str() + prefix.size());
        if (pid > 0 && kill(pid, 0) != 0) {
            Sh("ip netns del " + name);
        }
    }
}

}  // namespace orvale::test

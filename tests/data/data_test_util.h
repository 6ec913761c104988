// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the data tests: a temporary folder per test, whole-file reads, running the reference
// format script without a shell.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvale::testing {

class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/orvale-data-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        path_ = buffer.data();
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Root() const { return path_; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path)
{
    std::string bytes;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
            bytes.append(buffer, got);
        }
        std::fclose(in);
    }
    return bytes;
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program with arguments (no shell); standard output goes to `outputPath` when given.
// Returns the exit status, or -1 when it did not exit normally.
inline int RunProgram(const std::vector<std::string>& args, const std::string& outputPath = "")
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (!outputPath.empty()) {
            FILE* out = std::fopen(outputPath.c_str(), "wb");
            if (out == nullptr) {
                _exit(126);
            }
            dup2(fileno(out), STDOUT_FILENO);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The reference implementation of the keyed format, independent of the client's codec.
inline int RunKeyedFormat(const std::vector<std::string>& args, const std::string& outputPath = "")
{
    std::vector<std::string> full = {"python3", ORVALE_SOURCE_DIR "/tests/data/keyed_format.py"};
    full.insert(full.end(), args.begin(), args.end());
    return RunProgram(full, outputPath);
}

}  // namespace orvale::testing

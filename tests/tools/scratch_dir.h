// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: a scratch folder for one test, removed when the test passed and kept (its path
// printed) when it failed, so that the logs and WAV files of a failure can be read.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "sipstack/peer_process.h"

namespace orvale::test {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& name) : path_(sip::test::TempDir(name)) {}
    ~ScratchDir()
    {
        if (::testing::Test::HasFailure()) {
            std::printf("kept test files in %s\n", path_.c_str());
            return;
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace orvale::test

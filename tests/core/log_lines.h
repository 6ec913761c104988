// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: captures the engine log lines for the lifetime of the object.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"

namespace orvale {

// Captures engine log lines for as long as the object lives. The constructor turns stderr output
// off, applies the after-init mask and installs a callback that appends each line to lines_ under
// mutex_. The destructor puts back stderr output, the at-start mask and no capture. Copying is
// deleted because the callback holds this.
class LogLines {
public:
    LogLines()
    {
        SetLogToStderr(false);
        SetLogMask(kLogMaskAfterInit);
        SetLogCapture([this](int, std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines()
    {
        // The capture is cleared first so the log no longer reaches a lambda that points at this
        // object once it is gone.
        SetLogCapture({});
        SetLogToStderr(true);
        SetLogMask(kLogMaskAtStart);
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    bool Contains(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Counts matching lines, not occurrences: a line holding the text twice adds 1.
    int Count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& line : lines_) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// RetiredMemory: the state behind a user hook in the hook-replacement tests. Each call of the
// hook reads it; it is freed when the hook is retired, so a call that runs after the hook was
// replaced reads freed memory (reported by ASan and TSan) and is counted in every build.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace orvale::testing {

class RetiredMemory {
public:
    RetiredMemory() = default;
    RetiredMemory(const RetiredMemory&) = delete;
    RetiredMemory& operator=(const RetiredMemory&) = delete;
    ~RetiredMemory()
    {
        if (!retired_) {
            delete[] buffer_;
        }
    }

    // Called by the test once the replacement has returned.
    void Retire()
    {
        retired_ = true;
        delete[] buffer_;
    }

    // Called by the hook on every call.
    void Touch(int length)
    {
        std::this_thread::yield();  // widen the window between picking the hook and using it
        sum_ += buffer_[static_cast<size_t>(length) % kSize];
        std::this_thread::yield();
        if (retired_) {  // still running after the replacement returned
            ++lateCalls;
        }
        ++calls_;
    }

    int calls() const { return calls_; }
    static inline std::atomic<int> lateCalls{0};

private:
    static constexpr size_t kSize = 1500;
    std::atomic<bool> retired_{false};
    std::atomic<int> calls_{0};
    std::atomic<int> sum_{0};
    unsigned char* const buffer_ = new unsigned char[kSize]();
};

}  // namespace orvale::testing

// SPDX-License-Identifier: GPL-3.0-or-later
// Speech level 0..9 of a signal for level meters: peak of the last ~100 ms, mapped in steps of
// about 1000 (of 32767) with a slow fall.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvale::voice {

class SpeechLevel {
public:
    void Update(const int16_t* pcm, size_t samples)
    {
        int peak = 0;
        for (size_t i = 0; i < samples; ++i) {
            const int value = pcm[i] < 0 ? -pcm[i] : pcm[i];
            peak = value > peak ? value : peak;
        }
        peak_ = peak > peak_ ? peak : peak_;
        if (++count_ >= 10) {
            static constexpr int kMap[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                             7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
            const int position = peak_ / 1000;
            level_ = kMap[position > 32 ? 32 : position];
            count_ = 0;
            peak_ >>= 2;  // decay
        }
    }
    void Clear()
    {
        peak_ = 0;
        count_ = 0;
        level_ = 0;
    }
    unsigned int level() const { return static_cast<unsigned int>(level_.load()); }

private:
    int peak_ = 0;
    int count_ = 0;
    std::atomic<int> level_{0};
};

}  // namespace orvale::voice

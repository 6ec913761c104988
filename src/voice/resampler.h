// SPDX-License-Identifier: GPL-3.0-or-later
// Streaming mono resampler (speexdsp) between two fixed rates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvale::voice {

class Resampler {
public:
    Resampler() = default;
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts `samples` at `inRate` to `outRate` and appends the result to `out`. The rates may
    // change between calls; a change starts a fresh converter. Equal rates copy.
    void Process(const int16_t* in, size_t samples, int inRate, int outRate,
                 std::vector<int16_t>& out);

private:
    void* state_ = nullptr;
    int inRate_ = 0;
    int outRate_ = 0;
};

}  // namespace orvale::voice

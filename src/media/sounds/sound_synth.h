// SPDX-License-Identifier: GPL-3.0-or-later
// Synthesis of the built-in sounds: key tones 200-211 and the chimes, tones and rings 300-305.
#pragma once

#include <cstdint>
#include <vector>

namespace orvale::sounds {

struct SynthSound {
    int id = 0;
    int rate = 0;
    std::vector<int16_t> samples;
};

// Every built-in sound, in id order.
std::vector<SynthSound> SynthesizeAll();

}  // namespace orvale::sounds

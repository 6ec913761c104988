// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in sounds compiled into the program: WAV images named by number (200-211, 300-305).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvale::sounds {

struct BuiltinSound {
    int id;
    const unsigned char* wav;
    size_t size;
};

extern const BuiltinSound kBuiltinSounds[];
extern const size_t kBuiltinSoundCount;

// nullptr when there is no sound of that number.
const BuiltinSound* FindBuiltinSound(int id);

}  // namespace orvale::sounds

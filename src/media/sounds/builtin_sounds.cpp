// SPDX-License-Identifier: GPL-3.0-or-later
// Lookup of the built-in sounds by number.
#include "media/sounds/builtin_sounds.h"

namespace orvale::sounds {

const BuiltinSound* FindBuiltinSound(int id)
{
    for (size_t i = 0; i < kBuiltinSoundCount; ++i) {
        if (kBuiltinSounds[i].id == id) {
            return &kBuiltinSounds[i];
        }
    }
    return nullptr;
}

}  // namespace orvale::sounds

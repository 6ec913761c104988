// SPDX-License-Identifier: GPL-3.0-or-later
// The table of built-in settings as compiled into the program: each text RC4-scrambled under the
// constants key. Written by the generator at build time.
#pragma once

#include <cstddef>

#include "common/settings.h"

namespace orvale::builtin {

struct ScrambledText {
    const unsigned char* bytes;
    size_t length;
};

extern const unsigned char kConstantsKey[];
extern const size_t kConstantsKeyLength;
// Indexed by Setting; the entry of the constants key itself is empty.
extern const ScrambledText kScrambled[kSettingCount];

}  // namespace orvale::builtin

// SPDX-License-Identifier: GPL-3.0-or-later
// G.711 companding (ITU-T G.711): µ-law and A-law, sample by sample.
#pragma once

#include <cstdint>

namespace orvale::voice {

uint8_t LinearToUlaw(int16_t sample);
int16_t UlawToLinear(uint8_t code);
uint8_t LinearToAlaw(int16_t sample);
int16_t AlawToLinear(uint8_t code);

}  // namespace orvale::voice

// SPDX-License-Identifier: GPL-3.0-or-later
// The voice engine's local sound slots used for sounds: one for a user's wave file, one shared by
// all built-in sounds (starting one ends the previous one).
#pragma once

#include <cstdint>
#include <vector>

namespace orvale {

inline constexpr int kWaveFileSlot = 0;
inline constexpr int kBuiltinSoundSlot = 1;

namespace voice {
struct WavData;
}

// Brings decoded WAV samples to the engine's 16 kHz.
bool To16k(const voice::WavData& wav, std::vector<int16_t>& pcm);

// Decodes a 16-bit PCM WAV image and brings it to 16 kHz; false when it is not one.
bool DecodeWavTo16k(const uint8_t* data, size_t length, std::vector<int16_t>& pcm);

}  // namespace orvale

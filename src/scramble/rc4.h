// SPDX-License-Identifier: GPL-3.0-or-later
// The RC4 transform with a fresh key schedule for every buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvale {

// Size of the RC4 state: a permutation of 0..255.
inline constexpr size_t kRc4StateSize = 256;

// Applies RC4 under `key` (1 to 255 bytes) to `length` bytes of `bytes` in place. Each call builds
// its own 256-byte state and starts at the first keystream byte, so every buffer can be
// descrambled on its own whatever was lost or reordered before it. An empty key leaves the buffer
// as it is. The transform is its own inverse.
void Rc4Transform(const uint8_t* key, size_t keyLength, uint8_t* bytes, size_t length);

// The key schedule alone: fills `state` with the permutation that `key` (at least one byte)
// leaves before the first keystream byte.
void Rc4KeySchedule(const uint8_t* key, size_t keyLength, uint8_t state[kRc4StateSize]);

// Runs the keystream from its first byte over `length` bytes in place, starting from a private
// copy of `state` (which is left as it is). With the state of Rc4KeySchedule this is exactly
// Rc4Transform under that key.
void Rc4ApplySchedule(const uint8_t state[kRc4StateSize], uint8_t* bytes, size_t length);

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// The RC4 transform with a fresh key schedule for every buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvale {

// Applies RC4 under `key` (1 to 255 bytes) to `length` bytes of `bytes` in place. Each call builds
// its own 256-byte state and starts at the first keystream byte, so every buffer can be
// descrambled on its own whatever was lost or reordered before it. An empty key leaves the buffer
// as it is. The transform is its own inverse.
void Rc4Transform(const uint8_t* key, size_t keyLength, uint8_t* bytes, size_t length);

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// RC4 key schedule and keystream, one independent state per buffer.
#include "scramble/rc4.h"

#include <bit>
#include <cstring>

namespace orvale {
namespace {

// Word-sized state cells: byte cells would cost a zero-extension and a partial-register merge on
// every step.
using Cells = uint32_t[kRc4StateSize];

void ScheduleCells(const uint8_t* key, size_t keyLength, Cells s)
{
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kRc4StateSize; ++i) {
        s[i] = i;
    }
    // j = j + S[i] + K[i mod L]; the key index wraps instead of dividing.
    uint32_t j = 0;
    size_t k = 0;
#pragma GCC unroll 4
    for (uint32_t i = 0; i < kRc4StateSize; ++i) {
        const uint32_t si = s[i];
        j = (j + si + key[k]) & 0xff;
        if (++k == keyLength) {
            k = 0;
        }
        s[i] = s[j];
        s[j] = si;
    }
}

// Keystream from its first byte, XORed into the buffer; `s` is consumed.
void KeystreamCells(Cells s, uint8_t* bytes, size_t length)
{
    uint32_t x = 0;
    uint32_t y = 0;
    auto next = [&]() -> uint64_t {
        x = (x + 1) & 0xff;
        const uint32_t sx = s[x];
        y = (y + sx) & 0xff;
        const uint32_t sy = s[y];
        s[x] = sy;
        s[y] = sx;
        return s[(sx + sy) & 0xff];
    };
    size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight keystream bytes gathered into one word (byte m at bits 8m, which is bytes[n + m]
        // in little-endian order) and applied with one load and one store.
        for (; n + 8 <= length; n += 8) {
            uint64_t stream = next();
            stream |= next() << 8;
            stream |= next() << 16;
            stream |= next() << 24;
            stream |= next() << 32;
            stream |= next() << 40;
            stream |= next() << 48;
            stream |= next() << 56;
            uint64_t word;
            std::memcpy(&word, bytes + n, sizeof(word));
            word ^= stream;
            std::memcpy(bytes + n, &word, sizeof(word));
        }
    }
    for (; n < length; ++n) {
        bytes[n] ^= static_cast<uint8_t>(next());
    }
}

}  // namespace

void Rc4Transform(const uint8_t* key, size_t keyLength, uint8_t* bytes, size_t length)
{
    if (keyLength == 0 || key == nullptr) {
        return;
    }
    Cells s;
    ScheduleCells(key, keyLength, s);
    KeystreamCells(s, bytes, length);
}

void Rc4KeySchedule(const uint8_t* key, size_t keyLength, uint8_t state[kRc4StateSize])
{
    Cells s;
    ScheduleCells(key, keyLength, s);
    for (size_t i = 0; i < kRc4StateSize; ++i) {
        state[i] = static_cast<uint8_t>(s[i]);
    }
}

void Rc4ApplySchedule(const uint8_t state[kRc4StateSize], uint8_t* bytes, size_t length)
{
    Cells s;
#pragma GCC unroll 16
    for (size_t i = 0; i < kRc4StateSize; ++i) {
        s[i] = state[i];
    }
    KeystreamCells(s, bytes, length);
}

}  // namespace orvale

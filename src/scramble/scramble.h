// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide scrambling key store, the SIP and RTP scrambling flags, and ScrambleBuffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvale {

// Largest key the store holds: 256 bytes with room for the terminating NUL.
inline constexpr int kMaxScrambleKeyLength = 255;

// Stores a new key. An absent or empty key changes nothing. Otherwise the store is cleared and at
// most `length` characters of `key` are copied, stopping early at the key's NUL; a length above
// 255 is cut to 255 so the stored key stays terminated. Readers on other threads see either the
// old key or the new one, never a mix. Returns 0.
int SetScrambleKey(const char* key, int length);

// rtpScrambling = (value > 0); sipScrambling = (value > 0).
void SetRtpScrambling(int value);
void SetSipScrambling(int value);

// Whether RTP/RTCP packets and SIP datagrams are to be scrambled: the flag is on and the store
// holds a key. Scrambling switched on while the key is empty behaves as scrambling off.
bool RtpScramblingActive();
bool SipScramblingActive();

// The raw flags as last set.
bool RtpScramblingFlag();
bool SipScramblingFlag();

// Applies RC4 under the stored key to exactly `length` bytes in place, with a fresh key schedule.
// With an empty store the bytes are left as they are. Returns 0.
int ScrambleBuffer(uint8_t* bytes, int length);
int ScrambleBuffer(char* bytes, int length);

// Copies the current key into `out` (at least 256 bytes) and returns its length (0 when empty).
// The copy is consistent: one whole key.
size_t CopyScrambleKey(uint8_t* out);

}  // namespace orvale

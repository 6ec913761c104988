// SPDX-License-Identifier: GPL-3.0-or-later
// The packet scrambler attached to voice channels: RC4 under the shared key while RTP
// scrambling is on, a plain copy otherwise. The same operation in all four directions.
#pragma once

#include "voice/voice_types.h"

namespace orvale {

class MyEncryption final : public voice::Encryption {
public:
    void encrypt(int channel, unsigned char* in, unsigned char* out, int bytesIn,
                 int* bytesOut) override;
    void decrypt(int channel, unsigned char* in, unsigned char* out, int bytesIn,
                 int* bytesOut) override;
    void encrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int bytesIn,
                      int* bytesOut) override;
    void decrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int bytesIn,
                      int* bytesOut) override;

    // Copies `bytesIn` bytes from `in` to `out`, scrambles `out` when RTP scrambling is active,
    // and sets `bytesOut` to `bytesIn`.
    static void Transform(const unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut);
};

}  // namespace orvale

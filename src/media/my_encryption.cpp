// SPDX-License-Identifier: GPL-3.0-or-later
// RTP/RTCP scrambling: the whole packet, header included, RC4 under the shared key; the output
// is exactly as long as the input and carries no marker.
#include "media/my_encryption.h"

#include <cstring>

#include "scramble/scramble.h"

namespace orvale {

void MyEncryption::Transform(const unsigned char* in, unsigned char* out, int bytesIn,
                             int* bytesOut)
{
    if (bytesIn < 0) {
        bytesIn = 0;
    }
    if (bytesIn > 0 && in != out) {
        std::memmove(out, in, static_cast<size_t>(bytesIn));
    }
    // The flag is read per packet, so switching it takes effect with the next one.
    if (RtpScramblingActive()) {
        ScrambleBuffer(out, bytesIn);
    }
    *bytesOut = bytesIn;
}

void MyEncryption::encrypt(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut)
{
    Transform(in, out, bytesIn, bytesOut);
}

void MyEncryption::decrypt(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut)
{
    Transform(in, out, bytesIn, bytesOut);
}

void MyEncryption::encrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytesIn,
                                int* bytesOut)
{
    Transform(in, out, bytesIn, bytesOut);
}

void MyEncryption::decrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytesIn,
                                int* bytesOut)
{
    Transform(in, out, bytesIn, bytesOut);
}

}  // namespace orvale

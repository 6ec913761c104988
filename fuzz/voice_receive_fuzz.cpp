// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary packets into a playing voice channel (RTP, then two playout ticks so that
// whatever reached the jitter buffer is decoded; or RTCP) and arbitrary bytes to the WAV reader.
#include <cstddef>
#include <cstdint>

#include "voice/channel.h"
#include "voice/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static orvale::voice::Channel* channel = [] {
        auto* created = new orvale::voice::Channel(0);
        created->StartPlayout();
        return created;
    }();
    if (size < 1) {
        return 0;
    }
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 3) {
        case 0: {
            channel->ReceivedRtp(body, length);
            int32_t mix[160] = {};
            channel->MixPlayout(mix);
            channel->MixPlayout(mix);
            break;
        }
        case 1:
            channel->ReceivedRtcp(body, length);
            break;
        default: {
            orvale::voice::WavData wav;
            orvale::voice::ParseWav(body, length, wav);
            break;
        }
    }
    return 0;
}

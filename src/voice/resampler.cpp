// SPDX-License-Identifier: GPL-3.0-or-later
// Streaming mono resampler over speexdsp at quality 3 (about 24 samples of delay).
#include "voice/resampler.h"

#include <speex/speex_resampler.h>

namespace orvale::voice {
namespace {

constexpr int kQuality = 3;

}  // namespace

Resampler::~Resampler()
{
    if (state_ != nullptr) {
        speex_resampler_destroy(static_cast<SpeexResamplerState*>(state_));
    }
}

void Resampler::Process(const int16_t* in, size_t samples, int inRate, int outRate,
                        std::vector<int16_t>& out)
{
    if (inRate == outRate || inRate <= 0 || outRate <= 0) {
        out.insert(out.end(), in, in + samples);
        return;
    }
    if (state_ == nullptr || inRate != inRate_ || outRate != outRate_) {
        if (state_ != nullptr) {
            speex_resampler_destroy(static_cast<SpeexResamplerState*>(state_));
        }
        int error = 0;
        state_ = speex_resampler_init(1, static_cast<spx_uint32_t>(inRate),
                                      static_cast<spx_uint32_t>(outRate), kQuality, &error);
        inRate_ = inRate;
        outRate_ = outRate;
        // The filter's start-up zeros are kept: every call then yields exactly the converted
        // count, which keeps the playout's 10 ms accounting in step with the packets.
        if (state_ == nullptr) {
            return;
        }
    }
    const size_t start = out.size();
    const size_t room = samples * static_cast<size_t>(outRate) / static_cast<size_t>(inRate) + 16;
    out.resize(start + room);
    spx_uint32_t inLength = static_cast<spx_uint32_t>(samples);
    spx_uint32_t outLength = static_cast<spx_uint32_t>(room);
    speex_resampler_process_int(static_cast<SpeexResamplerState*>(state_), 0, in, &inLength,
                                out.data() + start, &outLength);
    out.resize(start + outLength);
}

}  // namespace orvale::voice

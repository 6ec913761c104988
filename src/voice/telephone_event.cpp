// SPDX-License-Identifier: GPL-3.0-or-later
// RFC 4733 event payload and DTMF tone generation (ITU-T Q.23 frequency pairs).
#include "voice/telephone_event.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvale::voice {
namespace {

// Row and column frequencies in Hz, indexed through kRow and kColumn in DtmfFrequencies.
constexpr int kLow[4] = {697, 770, 852, 941};
constexpr int kHigh[4] = {1209, 1336, 1477, 1633};

}  // namespace

void WriteTelephoneEvent(uint8_t* out, const TelephoneEventPayload& payload)
{
    out[0] = payload.event;
    // End flag in the top bit, then a zero reserved bit, then the volume cut to 6 bits.
    out[1] = static_cast<uint8_t>((payload.end ? 0x80 : 0) | (payload.volume & 0x3f));
    // Duration goes out big-endian.
    out[2] = static_cast<uint8_t>(payload.duration >> 8);
    out[3] = static_cast<uint8_t>(payload.duration);
}

std::optional<TelephoneEventPayload> ParseTelephoneEvent(const uint8_t* data, size_t length)
{
    // Bytes beyond the first four are ignored.
    if (length < kTelephoneEventSize) {
        return std::nullopt;
    }
    TelephoneEventPayload payload;
    payload.event = data[0];
    payload.end = (data[1] & 0x80) != 0;
    payload.volume = data[1] & 0x3f;
    payload.duration = static_cast<uint16_t>((data[2] << 8) | data[3]);
    return payload;
}

bool DtmfFrequencies(int event, int& low, int& high)
{
    // Keypad layout: rows 697..941 Hz, columns 1209..1633 Hz.
    static constexpr int kRow[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
    // Example: event 11 maps to row 3 and column 2, which gives 941 Hz and 1477 Hz. Event 0 maps
    // to 941 Hz and 1336 Hz.
    static constexpr int kColumn[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};
    if (event < 0 || event > 15) {
        return false;
    }
    low = kLow[kRow[event]];
    high = kHigh[kColumn[event]];
    return true;
}

void DtmfTone::Start(int event, int lengthMs, int attenuationDb, int rate)
{
    int low = 0;
    int high = 0;
    // Any bad input leaves the tone inactive rather than keeping a previous one running.
    if (!DtmfFrequencies(event, low, high) || lengthMs <= 0 || rate <= 0) {
        remaining_ = 0;
        return;
    }
    // Phase increment in radians per sample. For 697 Hz at 8000 Hz this is about 0.547.
    lowStep_ = 2.0 * std::numbers::pi * low / rate;
    highStep_ = 2.0 * std::numbers::pi * high / rate;
    phase_ = 0.0;
    phase2_ = 0.0;
    // Each of the two tones at half of the attenuated full scale, so their sum never clips.
    amplitude_ = 0.5 * 32767.0 * std::pow(10.0, -attenuationDb / 20.0);
    // Length in samples. Example: 100 ms at 8000 Hz is 800 samples, and Mix counts this down.
    remaining_ = static_cast<size_t>(lengthMs) * static_cast<size_t>(rate) / 1000;
}

void DtmfTone::Mix(int16_t* pcm, size_t samples)
{
    // Stops as soon as the tone runs out. The rest of `pcm` is left as it was.
    for (size_t i = 0; i < samples && remaining_ > 0; ++i, --remaining_) {
        // The tone is added onto what `pcm` already holds, then rounded and clamped to 16 bits.
        const double value = pcm[i] + amplitude_ * (std::sin(phase_) + std::sin(phase2_));
        pcm[i] = static_cast<int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
        phase_ += lowStep_;
        phase2_ += highStep_;
    }
}

}  // namespace orvale::voice

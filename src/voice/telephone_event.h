// SPDX-License-Identifier: GPL-3.0-or-later
// RFC 4733 telephone events: the 4-byte payload, and the DTMF dual tones played for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvale::voice {

struct TelephoneEventPayload {
    uint8_t event = 0;
    bool end = false;
    uint8_t volume = 0;  // attenuation in dB below 0 dBm0, 0..63
    uint16_t duration = 0;
};

inline constexpr size_t kTelephoneEventSize = 4;

void WriteTelephoneEvent(uint8_t* out, const TelephoneEventPayload& payload);
std::optional<TelephoneEventPayload> ParseTelephoneEvent(const uint8_t* data, size_t length);

// Low and high frequency of DTMF event 0..15 (0-9, *, #, A-D); false for other events.
bool DtmfFrequencies(int event, int& low, int& high);

// Generates one DTMF tone at a given rate; Mix adds the next samples of the tone to `pcm`.
class DtmfTone {
public:
    void Start(int event, int lengthMs, int attenuationDb, int rate);
    bool active() const { return remaining_ > 0; }
    void Stop() { remaining_ = 0; }
    void Mix(int16_t* pcm, size_t samples);

private:
    double lowStep_ = 0.0;
    double highStep_ = 0.0;
    double phase_ = 0.0;
    double phase2_ = 0.0;
    double amplitude_ = 0.0;
    size_t remaining_ = 0;
};

}  // namespace orvale::voice

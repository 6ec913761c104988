// SPDX-License-Identifier: GPL-3.0-or-later
// Adaptive jitter buffer over speexdsp: payloads in, 10 ms of 16 kHz PCM out per tick, with
// loss concealment (the codec's own where it has one, else fading repetition).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvale::voice {

class AudioDecoder;

inline constexpr int kEngineRate = 16000;
inline constexpr size_t kFrameSamples = 160;  // 10 ms at kEngineRate

// What came out of one tick.
enum class PlayoutKind { kSilence, kDecoded, kConcealed };

class JitterBuffer {
public:
    JitterBuffer();
    ~JitterBuffer();
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    // Stores one payload; `timestamp` and `span` are in kEngineRate units (the caller converts
    // from the RTP clock), `payloadType` picks the decoder at playout.
    void Put(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t span,
             int payloadType);

    // Produces exactly kFrameSamples samples. `decoderFor` maps a payload type to its decoder
    // (nullptr for unknown types) and `resample` brings decoded PCM to kEngineRate.
    struct Decoding {
        virtual ~Decoding() = default;
        virtual AudioDecoder* DecoderFor(int payloadType) = 0;
        // Converts `samples` at `rate` to kEngineRate and appends them to `out`.
        virtual void ToEngineRate(int payloadType, const int16_t* pcm, size_t samples, int rate,
                                  std::vector<int16_t>& out) = 0;
    };
    PlayoutKind Get(int16_t* out, Decoding& decoding);

    // Forgets everything (new source, restart).
    void Reset();

    // Current delay in ms as the buffer targets it (for statistics and tests).
    int DelayMs() const;
    // Longest run of concealed ticks since the last Reset, in ms.
    int LongestConcealmentMs() const { return longestConcealed_ * 10; }

private:
    void Conceal(int16_t* out, Decoding& decoding);

    struct State;
    std::unique_ptr<State> state_;
    std::vector<int16_t> pending_;  // decoded samples not yet played
    std::vector<int16_t> last_;     // last 10 ms played, for repetition
    int lastPayloadType_ = -1;
    int concealedRun_ = 0;
    int longestConcealed_ = 0;
    bool started_ = false;
};

}  // namespace orvale::voice

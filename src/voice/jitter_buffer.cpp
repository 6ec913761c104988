// SPDX-License-Identifier: GPL-3.0-or-later
// Adaptive jitter buffer: speexdsp's buffer decides when each payload plays (its delay follows
// the measured arrival spread, keeping late packets rare); decoding happens at playout.
#include "voice/jitter_buffer.h"

#include <speex/speex_jitter.h>

#include <algorithm>
#include <cstring>

#include "voice/codecs/audio_codec.h"

namespace orvale::voice {
namespace {

// Put drops longer payloads, and Get's scratch buffer has exactly this capacity, so every stored
// payload fits when it comes back out.
constexpr size_t kMaxPayload = 1500;
constexpr int kMaxDecoded = 5760;  // 120 ms at 48 kHz
// Repetition fades by half every tick and stops after this many ticks.
constexpr int kMaxRepeatTicks = 6;

}  // namespace

struct JitterBuffer::State {
    ::JitterBuffer* jb = nullptr;
    uint8_t scratch[kMaxPayload];
};

JitterBuffer::JitterBuffer() : state_(std::make_unique<State>())
{
    // Timestamps arrive in kEngineRate units, so a step of kFrameSamples makes each Get and tick
    // cover one 10 ms frame.
    state_->jb = jitter_buffer_init(static_cast<int>(kFrameSamples));
    spx_int32_t margin = 0;
    jitter_buffer_ctl(state_->jb, JITTER_BUFFER_SET_MARGIN, &margin);
    spx_int32_t concealment = static_cast<spx_int32_t>(kFrameSamples);
    jitter_buffer_ctl(state_->jb, JITTER_BUFFER_SET_CONCEALMENT_SIZE, &concealment);
    spx_int32_t lateRate = 2;  // percent of packets allowed to arrive too late
    jitter_buffer_ctl(state_->jb, JITTER_BUFFER_SET_MAX_LATE_RATE, &lateRate);
    last_.assign(kFrameSamples, 0);
}

JitterBuffer::~JitterBuffer()
{
    jitter_buffer_destroy(state_->jb);
}

void JitterBuffer::Reset()
{
    jitter_buffer_reset(state_->jb);
    pending_.clear();
    std::fill(last_.begin(), last_.end(), 0);
    concealedRun_ = 0;
    longestConcealed_ = 0;
    started_ = false;
}

void JitterBuffer::Put(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t span,
                       int payloadType)
{
    // A zero span would put a packet covering no time into the buffer. Both kinds of bad input are
    // dropped silently, and started_ is not set.
    if (length > kMaxPayload || span == 0) {
        return;
    }
    JitterBufferPacket packet{};
    packet.data = reinterpret_cast<char*>(const_cast<uint8_t*>(payload));
    packet.len = static_cast<spx_uint32_t>(length);
    packet.timestamp = timestamp;
    packet.span = span;
    packet.sequence = 0;
    // The payload type travels in user_data, so each packet is decoded by its own codec at
    // playout, even when the type changes mid-stream.
    packet.user_data = static_cast<spx_uint32_t>(payloadType);
    jitter_buffer_put(state_->jb, &packet);
    started_ = true;
}

int JitterBuffer::DelayMs() const
{
    spx_int32_t margin = 0;
    jitter_buffer_ctl(state_->jb, JITTER_BUFFER_GET_MARGIN, &margin);
    spx_int32_t available = 0;
    jitter_buffer_ctl(state_->jb, JITTER_BUFFER_GET_AVAILABLE_COUNT, &available);
    // Pending samples count at the engine rate and each packet the buffer holds counts as 10 ms.
    // For example, 80 pending samples and 3 packets give 80*1000/16000 + 30 = 35 ms.
    return static_cast<int>(pending_.size() * 1000 / kEngineRate) + available * 10;
}

void JitterBuffer::Conceal(int16_t* out, Decoding& decoding)
{
    ++concealedRun_;
    longestConcealed_ = std::max(longestConcealed_, concealedRun_);
    // lastPayloadType_ stays -1 until the first successful decode, so losses before that always
    // fall back to repetition.
    AudioDecoder* decoder = lastPayloadType_ >= 0 ? decoding.DecoderFor(lastPayloadType_) : nullptr;
    if (decoder != nullptr) {
        // Asks for 10 ms at the decoder's own rate: at 48 kHz that is 160*48000/16000 = 480
        // samples.
        const size_t samples =
            kFrameSamples * static_cast<size_t>(decoder->PcmRate()) / kEngineRate;
        int16_t pcm[kMaxDecoded];
        if (decoder->Conceal(pcm, samples)) {
            std::vector<int16_t> converted;
            decoding.ToEngineRate(lastPayloadType_, pcm, samples, decoder->PcmRate(), converted);
            converted.resize(kFrameSamples, 0);
            std::memcpy(out, converted.data(), kFrameSamples * sizeof(int16_t));
            return;
        }
    }
    // No codec concealment: repeat the last 10 ms, halving each time, then silence.
    if (concealedRun_ > kMaxRepeatTicks) {
        std::memset(out, 0, kFrameSamples * sizeof(int16_t));
        return;
    }
    for (size_t i = 0; i < kFrameSamples; ++i) {
        last_[i] = static_cast<int16_t>(last_[i] / 2);
        out[i] = last_[i];
    }
}

PlayoutKind JitterBuffer::Get(int16_t* out, Decoding& decoding)
{
    if (!started_) {
        std::memset(out, 0, kFrameSamples * sizeof(int16_t));
        return PlayoutKind::kSilence;
    }
    PlayoutKind kind = PlayoutKind::kDecoded;
    // A packet is fetched only when less than one frame is decoded. A 20 ms packet leaves 160
    // samples in pending_, which the next tick plays without a get.
    if (pending_.size() < kFrameSamples) {
        JitterBufferPacket packet{};
        packet.data = reinterpret_cast<char*>(state_->scratch);
        packet.len = kMaxPayload;  // in/out: capacity before the call
        spx_int32_t offset = 0;
        const int result = jitter_buffer_get(state_->jb, &packet,
                                             static_cast<spx_int32_t>(kFrameSamples), &offset);
        bool decoded = false;
        if (result == JITTER_BUFFER_OK) {
            const int payloadType = static_cast<int>(packet.user_data);
            AudioDecoder* decoder = decoding.DecoderFor(payloadType);
            if (decoder != nullptr) {
                int16_t pcm[kMaxDecoded];
                const int samples = decoder->Decode(state_->scratch, packet.len, pcm, kMaxDecoded);
                if (samples > 0) {
                    decoding.ToEngineRate(payloadType, pcm, static_cast<size_t>(samples),
                                          decoder->PcmRate(), pending_);
                    lastPayloadType_ = payloadType;
                    decoded = true;
                }
            }
            // Reports the part of a longer packet still to be played, for example 160 for a span
            // of 320, which pending_ will supply on later ticks.
            if (packet.span > kFrameSamples) {
                jitter_buffer_remaining_span(state_->jb, packet.span - kFrameSamples);
            }
        }
        // A failed get, an unknown payload type and a failed decode all lead to concealment. The
        // tick still runs, so the buffer's clock keeps pace with playout.
        if (!decoded) {
            Conceal(out, decoding);
            jitter_buffer_tick(state_->jb);
            return PlayoutKind::kConcealed;
        }
    }
    // take falls below kFrameSamples only when the decoded samples on hand total less than 10 ms
    // at the engine rate. The missing tail is filled with zeros.
    const size_t take = std::min(kFrameSamples, pending_.size());
    std::memcpy(out, pending_.data(), take * sizeof(int16_t));
    std::fill(out + take, out + kFrameSamples, 0);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(take));
    // The frame just played becomes the source for repetition, and the concealment run restarts so
    // the next gap fades from full level.
    std::memcpy(last_.data(), out, kFrameSamples * sizeof(int16_t));
    concealedRun_ = 0;
    jitter_buffer_tick(state_->jb);
    return kind;
}

}  // namespace orvale::voice

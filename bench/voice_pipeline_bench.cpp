// SPDX-License-Identifier: GPL-3.0-or-later
// CPU time per 20 ms of one endpoint's full-duplex call, for each codec, with echo cancellation
// and noise suppression on: capture -> processing -> encode -> RTP out, and RTP in -> jitter
// buffer -> decode -> playout. The incoming stream is made beforehand (the peer's encoding is
// not this endpoint's work); every step then runs synchronously, two 10 ms ticks per iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "voice/audio_processing.h"
#include "voice/channel.h"
#include "voice/codecs/audio_codec.h"
#include "voice/rtp/rtp_packet.h"

namespace {

using namespace orvale::voice;

std::vector<int16_t> Speechlike(size_t samples, int rate, double hz)
{
    std::vector<int16_t> out(samples);
    uint32_t seed = 7;
    for (size_t i = 0; i < samples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        const double t = static_cast<double>(i) / rate;
        out[i] = static_cast<int16_t>(6000.0 * std::sin(2.0 * std::numbers::pi * hz * t) +
                                      800.0 * noise);
    }
    return out;
}

// Counts the packets that leave, like a socket would take them.
class CountingTransport final : public Transport {
public:
    int SendPacket(int, const void*, int length) override
    {
        ++packets;
        return length;
    }
    int SendRTCPPacket(int, const void*, int length) override { return length; }
    int packets = 0;
};

void BM_FullDuplex20ms(benchmark::State& state)
{
    const CodecInst codec = CodecList()[static_cast<size_t>(state.range(0))];
    state.SetLabel(std::string(codec.plname) + "/" + std::to_string(codec.plfreq));

    // One second of the peer's packets, replayed with fresh sequence numbers and timestamps.
    auto encoder = CreateEncoder(codec);
    const int rate = encoder->PcmRate();
    const size_t perPacket = static_cast<size_t>(codec.pacsize) * rate / codec.plfreq;
    const auto far = Speechlike(static_cast<size_t>(rate), rate, 440.0);
    std::vector<std::vector<uint8_t>> payloads;
    for (size_t offset = 0; offset + perPacket <= far.size(); offset += perPacket) {
        uint8_t payload[1500];
        const int bytes = encoder->Encode(far.data() + offset, perPacket, payload, sizeof(payload));
        payloads.emplace_back(payload, payload + bytes);
    }
    const uint32_t step = static_cast<uint32_t>(codec.pacsize) * RtpClockRate(codec) / codec.plfreq;
    const int ticksPerPacket = codec.pacsize * 100 / codec.plfreq;

    Channel channel(0);
    CountingTransport transport;
    channel.SetExternalTransport(&transport);
    channel.SetSendCodec(codec);
    channel.StartPlayout();
    channel.StartSend();
    AudioProcessor processor;
    processor.SetEcStatus(true, 1);
    processor.SetNsStatus(true, 6);

    const auto near = Speechlike(16000, 16000, 1000.0);
    std::vector<int16_t> capture(160);
    int32_t mix[160];
    int16_t playout[160];
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    size_t tick = 0;
    size_t nextPayload = 0;
    for (auto _ : state) {
        for (int half = 0; half < 2; ++half, ++tick) {
            // RTP in, at the peer's packet rate.
            if (tick % static_cast<size_t>(ticksPerPacket) == 0) {
                const auto& payload = payloads[nextPayload++ % payloads.size()];
                uint8_t packet[1500];
                WriteRtpHeader(packet, false, static_cast<uint8_t>(codec.pltype), sequence++,
                               timestamp, 0x1234);
                std::copy(payload.begin(), payload.end(), packet + kRtpHeaderSize);
                timestamp += step;
                channel.ReceivedRtp(packet, kRtpHeaderSize + payload.size());
            }
            // Playout, then the echo canceller's reference.
            std::fill(mix, mix + 160, 0);
            channel.MixPlayout(mix);
            for (size_t i = 0; i < 160; ++i) {
                playout[i] = static_cast<int16_t>(std::clamp(mix[i], -32768, 32767));
            }
            processor.AnalyzeRender(playout);
            // Capture, processing, encoding and sending.
            std::copy_n(near.begin() + static_cast<long>((tick % 100) * 160), 160, capture.begin());
            int level = 255;
            processor.ProcessCapture(capture.data(), 40, level);
            channel.ProcessCapture(capture.data());
            benchmark::DoNotOptimize(playout);
        }
    }
    // Seconds per iteration over the 20 ms each iteration stands for, as a percentage.
    state.counters["cpu_pct_of_core"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.0002,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["packets_out"] = transport.packets;
}

// Codec list indexes 0..7: opus, G722, PCMU, PCMA, GSM, G729, L16/8000, L16/16000.
BENCHMARK(BM_FullDuplex20ms)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

void BM_ProcessingOnly10ms(benchmark::State& state)
{
    AudioProcessor processor;
    processor.SetEcStatus(true, 1);
    processor.SetNsStatus(true, 6);
    processor.SetAgcStatus(state.range(0) != 0, 1);
    const auto near = Speechlike(160, 16000, 1000.0);
    const auto far = Speechlike(160, 16000, 440.0);
    std::vector<int16_t> frame(160);
    for (auto _ : state) {
        processor.AnalyzeRender(far.data());
        frame = near;
        int level = 200;
        processor.ProcessCapture(frame.data(), 40, level);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_ProcessingOnly10ms)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

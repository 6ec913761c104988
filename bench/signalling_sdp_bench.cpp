// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the SDP work done per call: printing our offer, reading the peer's SDP, and both
// offer/answer roles.
#include <benchmark/benchmark.h>

#include "common/log.h"
#include "signalling/sdp_conversion.h"
#include "signalling/sdp_offer_answer.h"

namespace {

using namespace orvale;

// The peer's offer is one audio stream at port 50000, offering payload types 111, 9, 0, 8, 18 and
// 101 with 20 ms packets. The read benchmark parses it each iteration, and both offer/answer
// benchmarks parse it once before their loops.
const char* const kPeerOffer =
    "v=0\r\no=peer 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
    "m=audio 50000 RTP/AVP 111 9 0 8 18 101\r\na=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 useinbandfec=1\r\na=rtpmap:9 G722/8000\r\na=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\na=sendrecv\r\n";

// Builds our single-stream offer with seven mono payloads in the listed order. The caller owns the
// result and releases it with media_description_unref.
MediaDescription* LocalOffer()
{
    MediaDescription* md = media_description_new();
    md->addr = "192.0.2.1";
    md->username = "me";
    md->nstreams = 1;
    StreamDescription& s = md->streams[0];
    s.port = 40000;
    s.ptime = 20;
    const struct {
        const char* name;
        int rate;
        int number;
    } codecs[] = {{"opus", 48000, 111},
                  {"G722", 16000, 9},
                  {"PCMU", 8000, 0},
                  {"PCMA", 8000, 8},
                  {"GSM", 8000, 3},
                  {"G729", 8000, 18},
                  {"telephone-event", 8000, 106}};
    for (const auto& c : codecs) {
        PayloadType pt;
        pt.mime_type = c.name;
        pt.clock_rate = c.rate;
        pt.channels = 1;
        pt.number = c.number;
        s.payloads.push_back(pt);
    }
    return md;
}

void BM_PrintOffer(benchmark::State& state)
{
    MediaDescription* md = LocalOffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(media_description_to_sdp_text(md));
    media_description_unref(md);
}
BENCHMARK(BM_PrintOffer);

void BM_ReadPeerSdp(benchmark::State& state)
{
    // Logging is switched off so that the time covers parsing rather than log output.
    SetLogMask(0);
    for (auto _ : state) {
        // A new, empty description is made per iteration, so every parse starts from the same
        // state; its release is inside the timed loop too.
        MediaDescription* md = media_description_new();
        benchmark::DoNotOptimize(sdp_text_to_media_description(kPeerOffer, md, nullptr));
        media_description_unref(md);
    }
}
BENCHMARK(BM_ReadPeerSdp);

void BM_AnswerAnOffer(benchmark::State& state)
{
    SetLogMask(0);
    MediaDescription* local = LocalOffer();
    MediaDescription* remote = media_description_new();
    // The peer's SDP is parsed once, outside the loop, so only the negotiation and printing are
    // timed.
    sdp_text_to_media_description(kPeerOffer, remote, nullptr);
    for (auto _ : state) {
        MediaDescription* result = media_description_new();
        offer_answer_initiate_incoming(local, remote, result, true);
        benchmark::DoNotOptimize(media_description_to_sdp_text(result));
        // Applying the result to the far end's description is part of each timed answer.
        offer_answer_result_to_far_end(result, remote);
        media_description_unref(result);
    }
    media_description_unref(remote);
    media_description_unref(local);
}
BENCHMARK(BM_AnswerAnOffer);

void BM_ReadAnswerAsOfferer(benchmark::State& state)
{
    SetLogMask(0);
    MediaDescription* local = LocalOffer();
    MediaDescription* remote = media_description_new();
    sdp_text_to_media_description(kPeerOffer, remote, nullptr);
    for (auto _ : state) {
        MediaDescription* result = media_description_new();
        // In the outgoing role, local is the offer we sent and remote is read as the peer's
        // answer. Only the stream count is kept, so the result is not optimised away.
        offer_answer_initiate_outgoing(local, remote, result);
        benchmark::DoNotOptimize(result->nstreams);
        media_description_unref(result);
    }
    media_description_unref(remote);
    media_description_unref(local);
}
BENCHMARK(BM_ReadAnswerAsOfferer);

}  // namespace

BENCHMARK_MAIN();

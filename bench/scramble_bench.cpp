// SPDX-License-Identifier: GPL-3.0-or-later
// ScrambleBuffer on one 20 ms G.711 RTP packet (172 bytes) and one SIP message (1,000 bytes),
// beside OpenSSL's RC4 doing the same work: key set-up plus the same bytes. ScrambleBuffer starts
// from the stored key's schedule, so the comparison shows what keeping it saves per buffer.
//
// The machine may be shared: compare medians of runs taken alternately, for instance
//   bench_scramble --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
//                  --benchmark_report_aggregates_only=true
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rc4.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "scramble/scramble.h"

namespace {

constexpr char kKey[] = "orvale-svc-key1";

void BM_ScrambleBuffer(benchmark::State& state)
{
    orvale::SetScrambleKey(kKey, 15);
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        orvale::ScrambleBuffer(buffer.data(), static_cast<int>(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslRc4(benchmark::State& state)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        RC4_KEY schedule;
        RC4_set_key(&schedule, 15, reinterpret_cast<const unsigned char*>(kKey));
        RC4(&schedule, buffer.size(), buffer.data(), buffer.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// Each size beside its OpenSSL counterpart, so the two of a pair run close together.
BENCHMARK(BM_ScrambleBuffer)->Arg(172);
BENCHMARK(BM_OpenSslRc4)->Arg(172);
BENCHMARK(BM_ScrambleBuffer)->Arg(1000);
BENCHMARK(BM_OpenSslRc4)->Arg(1000);
BENCHMARK_MAIN();

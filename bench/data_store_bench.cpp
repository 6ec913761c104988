// SPDX-License-Identifier: GPL-3.0-or-later
// The stores on keyed files beside the same work on plain SQLite files: 10,000 call records added
// one by one and read back, and 1,000 settings set through the accessor (each written at once).
// Files go to $ORVALE_BENCH_DIR, else $TMPDIR, else /tmp; the file system decides how much of the
// time is spent in fsync.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/settings.h"
#include "data/app_settings.h"
#include "data/cppsqlite3.h"
#include "data/page_codec.h"
#include "data/user_store.h"

namespace {

std::string BenchFolder()
{
    for (const char* name : {"ORVALE_BENCH_DIR", "TMPDIR"}) {
        if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') {
            return value;
        }
    }
    return "/tmp";
}

// Keyed (range 1) uses the built-in database key; plain (range 0) an empty one.
void UseKey(bool keyed)
{
    orvale::ResetSettingsToBuiltIn();
    if (!keyed) {
        if (orvale::ApplyProvisioning("db_key=\n", "bench")) {
            std::abort();
        }
    }
}

std::string FreshPath(const char* name)
{
    const std::string path = BenchFolder() + "/orvale-bench-" + name;
    for (const char* suffix : {"", "-journal"}) {
        std::filesystem::remove(path + suffix);
    }
    return path;
}

void BM_CallRecords(benchmark::State& state)
{
    const bool keyed = state.range(0) != 0;
    UseKey(keyed);
    const int records = static_cast<int>(state.range(1));
    for (auto _ : state) {
        const std::string base = FreshPath("user_db");
        orvale::UserStore store;
        store.OpenUserStore(base);
        for (int i = 0; i < records; ++i) {
            store.AddCallRecord(i % 4, i % 3, i, "客服热线", "8613800" + std::to_string(i),
                                "2013-05-07 18:42", "");
        }
        store.CloseUserStore();
        store.OpenUserStore(base);
        if (store.GetCallRecordCount() != records) {
            state.SkipWithError("records lost");
        }
        benchmark::DoNotOptimize(store.GetLatestCallRecord());
        store.CloseUserStore();
        std::filesystem::remove(base + ".dat");
    }
    state.SetLabel(keyed ? "keyed" : "plain");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
    orvale::ResetSettingsToBuiltIn();
}

void BM_ConfigSets(benchmark::State& state)
{
    const bool keyed = state.range(0) != 0;
    UseKey(keyed);
    const int sets = static_cast<int>(state.range(1));
    for (auto _ : state) {
        const std::string path = FreshPath("config.dat");
        orvale::AppSettings settings;
        settings.Open(path);
        for (int i = 0; i < sets; ++i) {
            // Twenty keys in turn, as a settings dialog changes them.
            settings.SetInt(("key" + std::to_string(i % 20)).c_str(), i);
        }
        settings.Close();
        std::filesystem::remove(path);
    }
    state.SetLabel(keyed ? "keyed" : "plain");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * sets);
    orvale::ResetSettingsToBuiltIn();
}

// The page transform alone, for reference.
void BM_PageEncrypt(benchmark::State& state)
{
    orvale::PageCipher cipher(orvale::DeriveFileKey("Tq7wLbanjoSerf4K"));
    uint8_t page[orvale::kCodecPageSize] = {};
    uint32_t n = 1;
    for (auto _ : state) {
        if (!cipher.Encrypt(n++, page, sizeof page)) {
            state.SkipWithError("encrypt failed");
        }
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * orvale::kCodecPageSize);
}

}  // namespace

BENCHMARK(BM_CallRecords)
    ->Args({1, 10000})
    ->Args({0, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConfigSets)
    ->Args({1, 1000})
    ->Args({0, 1000})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PageEncrypt);

BENCHMARK_MAIN();

// SPDX-License-Identifier: GPL-3.0-or-later
// Time from LoadServerList to the completion of the probes for 8 servers that answer after 5 to
// 80 ms, with the list served by a loopback HTTP server. The probes run in parallel, so the time
// should stay near the slowest server's delay plus the 10 ms spacing of the probe starts: the
// budget is slowest + 10 ms x N + 20 ms. Range 0 lists the slowest server last (its probe starts
// last, the worst case), range 1 lists it first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/settings.h"
#include "service/loopback_http.h"
#include "service/server_list.h"
#include "service/udp_responder.h"

namespace {

constexpr int kDelaysMs[] = {5, 10, 20, 30, 40, 50, 60, 80};
constexpr int kServers = 8;

void BM_LoadServerListToCompletion(benchmark::State& state)
{
    const bool slowestFirst = state.range(0) == 1;
    std::vector<std::unique_ptr<orvale::test::UdpResponder>> servers;
    std::string list;
    for (int i = 0; i < kServers; ++i) {
        const int delay = slowestFirst ? kDelaysMs[kServers - 1 - i] : kDelaysMs[i];
        servers.push_back(std::make_unique<orvale::test::UdpResponder>(delay));
        list += "127.0.0.1," + std::to_string(servers.back()->port()) + ",1,0;";
    }
    orvale::test::LoopbackHttp http;
    http.server().Get("/get_srv_list.php", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(list, "text/plain");
    });
    http.Start();
    orvale::ResetSettingsToBuiltIn();
    if (orvale::ApplyProvisioning("web_site=" + http.Base() + "\n", "bench")) {
        state.SkipWithError("cannot point the web site at the loopback server");
        return;
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    for (auto _ : state) {
        done = false;
        const auto start = std::chrono::steady_clock::now();
        orvale::LoadServerList("1001", [&] {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
            state.SkipWithError("no completion");
            break;
        }
        const auto end = std::chrono::steady_clock::now();
        lock.unlock();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        orvale::FreeServerList();
        state.ResumeTiming();
    }
    state.counters["slowest_ms"] = kDelaysMs[kServers - 1];
    state.counters["budget_ms"] = kDelaysMs[kServers - 1] + 10 * kServers + 20;
    orvale::ResetSettingsToBuiltIn();
}
BENCHMARK(BM_LoadServerListToCompletion)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

// SPDX-License-Identifier: GPL-3.0-or-later
// OPTIONS transactions through the SIP stack to a loopback answerer: transactions per second, and
// the resident memory before and after 100,000 transactions (with the stack's timers drained).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "common/log.h"
#include "sipstack/sipstack.h"

namespace {

using orvale::sip::SipEventType;
using orvale::sip::SipMessage;
using orvale::sip::SipStack;

// Reads the resident set size in kilobytes from the VmRSS line of /proc/self/status. stol skips
// the spaces after the label and stops at the kB unit. Returns 0 when the line is absent.
long RssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Answers every request with 200 OK, copying the transaction headers.
class Answerer {
public:
    // Binds a UDP socket to loopback port 0 so the kernel picks a free port. It reads that port
    // back with getsockname, and only then starts the answering thread.
    Answerer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // Run notices stop_ within its 100 ms poll timeout, so the join ends. The socket is closed
    // only after the thread has stopped using it.
    ~Answerer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    void Run() {
        char buf[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            std::string request(buf, static_cast<size_t>(n));
            std::string answer = "SIP/2.0 200 OK\r\n";
            size_t pos = request.find("\r\n") + 2;
            while (pos < request.size()) {
                size_t end = request.find("\r\n", pos);
                // An empty line ends the header block, and a line without CRLF ends the scan.
                if (end == std::string::npos || end == pos) break;
                std::string line = request.substr(pos, end - pos);
                // Copies only the Via, From, To, Call-ID and CSeq lines, each matched as a line
                // prefix, and adds a tag to To, so the response carries the transaction's
                // identifiers.
                for (const char* h : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
                    if (line.rfind(h, 0) == 0) {
                        answer += line;
                        if (std::string(h) == "To:") answer += ";tag=bench";
                        answer += "\r\n";
                    }
                }
                pos = end + 2;
            }
            answer += "Content-Length: 0\r\n\r\n";
            sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs `count` OPTIONS transactions with up to `window` outstanding; returns the seconds taken.
double RunTransactions(SipStack& stack, const std::string& target, int count, int window) {
    // Keeps at most window requests unanswered: with window 64, 64 are sent, then each answer
    // opens one slot. A request counts as sent only when MessageSendRequest returns a positive
    // value, and events other than kMessageAnswered are ignored.
    int sent = 0;
    int answered = 0;
    auto start = std::chrono::steady_clock::now();
    while (answered < count) {
        while (sent < count && sent - answered < window) {
            SipMessage options;
            stack.MessageBuildRequest(&options, "OPTIONS", target, "<sip:bench@127.0.0.1>", "");
            if (stack.MessageSendRequest(std::move(options)) > 0) ++sent;
        }
        auto event = stack.WaitEvent(2000);
        if (!event) break;  // lost datagrams: the run is reported short
        if (event->type == SipEventType::kMessageAnswered) ++answered;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void DrainTimers(SipStack& stack) {
    // Completed non-INVITE client transactions linger for timer K before they are freed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Empties the event queue after the wait, so events from finished transactions are not counted
    // in the next run.
    while (stack.GetEvent()) {
    }
}

void BM_OptionsTransactions(benchmark::State& state) {
    orvale::SetLogMask(orvale::kLogError | orvale::kLogFatal);
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Answerer answerer;
        SipStack stack;
        stack.Init();
        stack.SetKeepAlivePeriod(0);
        stack.Listen("127.0.0.1", 0);
        const std::string target = "sip:echo@127.0.0.1:" + std::to_string(answerer.port());
        RunTransactions(stack, target, 10000, 64);  // warm-up: allocator and caches settle
        DrainTimers(stack);
        // The baseline is taken after the warm-up and a drain, so the growth reflects the measured
        // transactions rather than start-up allocations.
        const long before = RssKb();
        const double seconds = RunTransactions(stack, target, count, 64);
        // For example, 100,000 transactions in 20 seconds gives 5,000 per second.
        state.counters["transactions_per_s"] = count / seconds;
        DrainTimers(stack);
        const long after = RssKb();
        state.counters["rss_before_kb"] = static_cast<double>(before);
        state.counters["rss_after_kb"] = static_cast<double>(after);
        // Growth can be negative when memory is returned between the two readings.
        state.counters["rss_growth_kb"] = static_cast<double>(after - before);
        stack.Shutdown();
    }
}

BENCHMARK(BM_OptionsTransactions)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

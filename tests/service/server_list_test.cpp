// SPDX-License-Identifier: GPL-3.0-or-later
// The server list against UDP servers on loopback that answer after chosen delays: the order
// after the probes, the probe datagram on the wire, failures that end with 9999, the positions
// of entries after empty pieces, the stored copy, and the completion.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/settings.h"
#include "data/app_settings.h"
#include "scramble/rc4.h"
#include "service/http_get.h"
#include "service/loopback_http.h"
#include "service/server_list.h"
#include "service/udp_responder.h"

namespace orvale {
namespace {

using test::UdpResponder;

// Counts completions and lets the test wait for them.
class Completions {
public:
    ServerList::Completion Callback()
    {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
            cv_.notify_all();
        };
    }
    bool Wait(int count = 1, int timeout_ms = 8000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return count_ >= count; });
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

// A source whose service answer is fixed and whose stored copy is in memory.
struct FakeSource {
    std::string answer;
    std::string stored = "stored.test,5060,1,0";
    int stores = 0;

    ServerListSource Source()
    {
        return {[this](std::string_view, const std::atomic<bool>&) { return answer; },
                [this] { return stored; },
                [this](const std::string& text) {
                    stored = text;
                    ++stores;
                }};
    }
};

std::string Entry(const std::string& host, int port, int priority)
{
    return host + "," + std::to_string(port) + "," + std::to_string(priority) + ",0";
}

std::vector<std::string> Order(const ServerList& list)
{
    std::vector<std::string> out;
    for (const ServerEntryPtr& e : list.Entries()) {
        out.push_back(e->host + ":" + std::to_string(e->port));
    }
    return out;
}

// Waits until every entry whose server answers has its delay.
bool WaitForDelays(const ServerList& list, const std::vector<int>& answeringPorts)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (const ServerEntryPtr& e : list.Entries()) {
            for (int port : answeringPorts) {
                if (e->port == port && e->delay == kNoDelay) {
                    all = false;
                }
            }
        }
        if (all) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(ServerListOrder, ByPriorityThenDelayThenLaterFirst)
{
    // Delays of the servers A and B, their priorities, and which one must come first. A silent
    // server (-1) fails with 9999 as a refused one would.
    struct Case {
        const char* what;
        int delayA, priorityA, delayB, priorityB;
        char first;
    } cases[] = {
        {"higher priority wins over a faster server", 40, 2, 0, 1, 'A'},
        {"equal priority: the smaller delay", 40, 1, 15, 1, 'B'},
        {"equal priority, both failed: the later one", -1, 1, -1, 1, 'B'},
        {"a failed server after an answering one of equal priority", -1, 1, 30, 1, 'B'},
        {"a failed server of higher priority still comes first", -1, 3, 5, 1, 'A'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UdpResponder a(c.delayA);
        UdpResponder b(c.delayB);
        FakeSource source;
        source.answer = Entry("127.0.0.1", a.port(), c.priorityA) + ";" +
                        Entry("127.0.0.1", b.port(), c.priorityB);
        ServerList list(source.Source());
        Completions done;
        list.Load("1001", done.Callback());
        ASSERT_TRUE(done.Wait());
        std::vector<int> answering;
        if (c.delayA >= 0)
            answering.push_back(a.port());
        if (c.delayB >= 0)
            answering.push_back(b.port());
        ASSERT_TRUE(WaitForDelays(list, answering));
        list.Sort();
        ASSERT_EQ(list.Count(), 2);
        const int firstPort = c.first == 'A' ? a.port() : b.port();
        EXPECT_EQ(list.Best()->port, firstPort);
        for (const ServerEntryPtr& e : list.Entries()) {
            const bool answers = (e->port == a.port() ? c.delayA : c.delayB) >= 0;
            if (answers) {
                EXPECT_LT(e->delay, kNoDelay);
            } else {
                EXPECT_EQ(e->delay, kNoDelay);
            }
        }
        EXPECT_EQ(done.count(), 1);
    }
}

TEST(ServerListProbe, DatagramIsTheScrambledOptionsTemplate)
{
    ResetSettingsToBuiltIn();
    UdpResponder server(0);
    const int delay = ProbeServer("205", "127.0.0.1", server.port(), 0);
    EXPECT_LT(delay, kNoDelay);
    const std::vector<UdpResponder::Datagram> got = server.Received();
    ASSERT_EQ(got.size(), 1u);
    std::string plain = got[0].bytes;
    const std::string key = GetSetting(Setting::ServiceKey);
    ASSERT_EQ(key.size(), 15u);
    Rc4Transform(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                 reinterpret_cast<uint8_t*>(plain.data()), plain.size());
    const std::string p = std::to_string(server.port());
    // The two random numbers are 1024 + (r & 0xdff); everything else is fixed, no line feed at
    // the end, no blank line.
    // The digits after a fixed prefix, up to the line's end.
    auto numberAfter = [&plain](const std::string& prefix) {
        const size_t at = plain.find(prefix);
        if (at == std::string::npos) {
            return std::string();
        }
        const size_t from = at + prefix.size();
        return plain.substr(from, plain.find('\n', from) - from);
    };
    const std::string tag = numberAfter(">;tag=199683");
    const std::string callId = numberAfter("\nCall-ID: 279181");
    ASSERT_FALSE(tag.empty()) << plain;
    ASSERT_FALSE(callId.empty()) << plain;
    ASSERT_EQ(tag.find_first_not_of("0123456789"), std::string::npos) << plain;
    ASSERT_EQ(callId.find_first_not_of("0123456789"), std::string::npos) << plain;
    for (const std::string& n : {tag, callId}) {
        EXPECT_GE(std::stoi(n), 1024);
        EXPECT_LE(std::stoi(n), 1024 + 0xdff);
    }
    const std::string want = "OPTIONS sip:205@127.0.0.1:" + p +
                             " SIP/2.0\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:" +
                             p +
                             ";rport;branch=z9hG4bK2448521547\n"
                             "From: <sip:205@127.0.0.1:" +
                             p + ">;tag=199683" + tag +
                             "\n"
                             "To: <sip:205@127.0.0.1:" +
                             p +
                             ">\n"
                             "Call-ID: 279181" +
                             callId +
                             "\n"
                             "CSeq: 20 OPTIONS\n"
                             "Accept: application/sdp\n"
                             "Max-Forwards: 70\n"
                             "User-Agent: Lumapod/4.0\n"
                             "Expires: 120\n"
                             "Content-Length: 0";
    EXPECT_EQ(plain, want);
    EXPECT_EQ(got[0].bytes.size(), want.size());
}

TEST(ServerListProbe, ClosedUnresolvableSilentAndBadPortEndWith9999)
{
    UdpResponder silent(-1);
    int closedPort = 0;
    {
        // Nothing listens there once the responder is gone: the ICMP refusal ends the probe.
        UdpResponder gone(0);
        closedPort = gone.port();
    }
    std::atomic<int> results[4];
    const auto start = std::chrono::steady_clock::now();
    std::thread t0([&] { results[0] = ProbeServer("205", "127.0.0.1", closedPort, 0); });
    std::thread t1([&] { results[1] = ProbeServer("205", "no-such-host.invalid", 5060, 0); });
    std::thread t2([&] { results[2] = ProbeServer("205", "127.0.0.1", silent.port(), 0); });
    std::thread t3([&] { results[3] = ProbeServer("205", "127.0.0.1", 0, 0); });
    t0.join();
    t1.join();
    t2.join();
    t3.join();
    for (auto& r : results) {
        EXPECT_EQ(r.load(), kNoDelay);
    }
    EXPECT_EQ(silent.Received().size(), 1u);
    // 2000 polls of about 1 ms: far below this bound unless the poll limit is not kept.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(ServerListProbe, BusyLocalPortFailsTheConnect)
{
    UdpResponder server(0);
    // A socket holding the local port without address reuse keeps the probe from binding it.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    testing::internal::CaptureStderr();
    const int delay = ProbeServer("205", "127.0.0.1", server.port(), ntohs(addr.sin_port));
    const std::string err = testing::internal::GetCapturedStderr();
    close(holder);
    EXPECT_EQ(delay, kNoDelay);
    EXPECT_EQ(err, "connect failed: Address already in use\n");
    EXPECT_TRUE(server.Received().empty());
}

TEST(ServerListLoad, EmptyPiecesKeepTheIndexesOfLaterEntries)
{
    UdpResponder a(0);
    UdpResponder b(0);
    UdpResponder c(0);
    FakeSource source;
    // Piece 1 is empty, piece 3 has too few fields: entries at indexes 0, 2 and 4. The text ends
    // in ";;", so its last piece is empty and completion comes from the last entry made.
    source.answer = Entry("127.0.0.1", a.port(), 1) + ";;" + Entry("127.0.0.1", b.port(), 1) +
                    ";127.0.0.1,1;" + Entry("127.0.0.1", c.port(), 1) + ";;";
    ServerList list(source.Source());
    Completions done;
    list.Load("", done.Callback());
    ASSERT_TRUE(done.Wait());
    ASSERT_TRUE(WaitForDelays(list, {a.port(), b.port(), c.port()}));
    const std::vector<ServerEntryPtr> entries = list.Entries();
    ASSERT_EQ(entries.size(), 3u);
    const std::map<int, int> indexOf = {{a.port(), 0}, {b.port(), 2}, {c.port(), 4}};
    for (const ServerEntryPtr& e : entries) {
        EXPECT_EQ(e->index, indexOf.at(e->port));
        EXPECT_EQ(e->name, "defalut");
    }
    // Local probe ports are port + index + 10.
    for (UdpResponder* s : {&a, &b, &c}) {
        const auto got = s->Received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].from_port, s->port() + indexOf.at(s->port()) + 10);
    }
    // Answers that were taken are stored as they came.
    EXPECT_EQ(source.stored, source.answer);
}

TEST(ServerListLoad, HtmlOrMissingAnswersUseTheStoredCopy)
{
    UdpResponder stored(0);
    for (const std::string& answer : {std::string("<html>502</html>"), std::string()}) {
        SCOPED_TRACE(answer);
        FakeSource source;
        source.answer = answer;
        source.stored = Entry("127.0.0.1", stored.port(), 4);
        ServerList list(source.Source());
        Completions done;
        list.Load("1001", done.Callback());
        ASSERT_TRUE(done.Wait());
        EXPECT_EQ(source.stores, 0);
        EXPECT_EQ(Order(list),
                  std::vector<std::string>{"127.0.0.1:" + std::to_string(stored.port())});
    }
}

TEST(ServerListLoad, NothingToProbeStillCompletesAndFreeEndsRunningProbes)
{
    FakeSource source;
    source.answer = ";;,;";
    ServerList list(source.Source());
    Completions done;
    list.Load("", done.Callback());
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Best(), nullptr);

    // Silent servers keep their probes polling; Free stops them, waits for them, and no
    // completion comes after it.
    UdpResponder s1(-1);
    UdpResponder s2(-1);
    source.answer = Entry("127.0.0.1", s1.port(), 1) + ";" + Entry("127.0.0.1", s2.port(), 1);
    list.Load("", done.Callback());
    while (s2.Received().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ServerEntryPtr kept = list.Best();
    list.Free();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(done.count(), 1);
    // Entries are shared: one held by the caller stays valid after the list let it go.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->delay, kNoDelay);
}

TEST(ServerListLoad, FreeGivesUpARequestThatHangs)
{
    // A service that takes the connection and never answers, and a time-out far beyond the wait
    // below: only giving the request up lets Free return.
    test::SilentTcp silent;
    ResetSettingsToBuiltIn();
    ASSERT_FALSE(ApplyProvisioning("web_site=" + silent.Base() + "\n", "test"));
    SetHttpTimeoutMs(120000);
    ServerListSource source = DefaultServerListSource();
    source.load_stored = [] { return std::string(); };
    source.store = [](const std::string&) {};
    ServerList list(source);
    Completions done;
    list.Load("1001", done.Callback());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    list.Free();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(done.count(), 0);
    SetHttpTimeoutMs(0);
    ResetSettingsToBuiltIn();
}

// The process-wide list with the real service request and the application setting "srv_list".
TEST(ServerListLoad, ProcessListStoresGoodAnswersAndFallsBackWhenTheServiceDies)
{
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvale-srvlist-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    AppSettings::Instance().Open((dir / "config.dat").string());
    SetHttpTimeoutMs(500);
    UdpResponder server(0);
    const std::string list = Entry("127.0.0.1", server.port(), 1);
    std::string answer = list;
    std::mutex mutex;
    auto http = std::make_unique<test::LoopbackHttp>();
    http->server().Get("/get_srv_list.php", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        res.set_content(answer, "text/plain");
    });
    http->Start();
    ResetSettingsToBuiltIn();
    ASSERT_FALSE(ApplyProvisioning("web_site=" + http->Base() + "\n", "test"));

    Completions done;
    LoadServerList("1001", done.Callback());
    ASSERT_TRUE(done.Wait(1));
    SortServerList();
    EXPECT_EQ(ServerCount(), 1);
    EXPECT_EQ(LoginServerText(), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(AppSettings::Instance().GetString("srv_list", ""), list);

    {
        std::lock_guard<std::mutex> lock(mutex);
        answer = "<html>maintenance</html>";
    }
    LoadServerList("1001", done.Callback());
    ASSERT_TRUE(done.Wait(2));
    EXPECT_EQ(AppSettings::Instance().GetString("srv_list", ""), list);
    EXPECT_EQ(ServerCount(), 1);

    http.reset();
    LoadServerList("1001", done.Callback());
    ASSERT_TRUE(done.Wait(3));
    SortServerList();
    EXPECT_EQ(LoginServerText(), "127.0.0.1:" + std::to_string(server.port()));

    FreeServerList();
    EXPECT_EQ(ServerCount(), 0);
    EXPECT_EQ(LoginServerText(), GetSetting(Setting::FallbackServer));
    AppSettings::Instance().Close();
    SetHttpTimeoutMs(0);
    ResetSettingsToBuiltIn();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvale

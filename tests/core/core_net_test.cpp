// SPDX-License-Identifier: GPL-3.0-or-later
// The core's network helpers on real sockets: free-port search and its bound, the local address
// probe, the local address of the route to a peer, the guessed contact, and ENUM through a NAPTR
// answer of a DNS server on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "core/enum_lookup.h"
#include "core/log_lines.h"
#include "core/net_probe.h"
#include "sipstack/test_peer.h"

namespace orvale {
namespace {

// A UDP socket bound to the any-address at `port` (0: any), -1 when the port is taken.
int BindUdp(int port, int* bound = nullptr)
{
    // Port 0 lets the kernel pick a port; getsockname then reads the chosen port back, converted
    // to host order, into bound.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A port already held by another socket makes bind fail; the socket is closed and -1 is
    // returned, which callers use to tell whether a port is free.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (bound != nullptr) {
        *bound = ntohs(addr.sin_port);
    }
    return fd;
}

TEST(FreePortTest, SkipsABusyPortAndLogsIt)
{
    LogLines log;
    int busy = 0;
    int fd = -1;
    // A busy port whose successor is free.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The kernel picks a port and its successor is probed by binding it and closing it at
        // once, while fd stays open so that busy remains taken; up to 20 tries cover a pick whose
        // successor is in use or is past 65535.
        fd = BindUdp(0, &busy);
        if (busy < 65535) {
            const int next = BindUdp(busy + 1);
            if (next >= 0) {
                close(next);
                break;
            }
        }
        close(fd);
        fd = -1;
    }
    ASSERT_GE(fd, 0);
    // The search starts at the busy port, finds it taken, logs that and returns the next one, so a
    // busy 40000 would give 40001.
    EXPECT_EQ(find_free_udp_port(busy), busy + 1);
    EXPECT_TRUE(log.Contains("UDP port " + std::to_string(busy) +
                             " seems already in use ! try use next port " +
                             std::to_string(busy + 1) + "."));
    close(fd);
}

TEST(FreePortTest, StopsAt65535)
{
    // Holding 65535 leaves the search no higher port, so it must fail with -1; once the socket is
    // closed, the same search returns 65535 itself.
    const int fd = BindUdp(65535);
    if (fd < 0) {
        // Someone else holds it: the search from there must still fail.
        EXPECT_EQ(find_free_udp_port(65535), -1);
        return;
    }
    EXPECT_EQ(find_free_udp_port(65535), -1);
    close(fd);
    EXPECT_EQ(find_free_udp_port(65535), 65535);
}

TEST(LocalAddressTest, ProbeGivesANumericAddressAndTheContactUsesIt)
{
    // With the second argument 0 the third is ignored and the address comes from the probe; with 1
    // the third is returned as given.
    const std::string local = get_local_address(false, 0, "");
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, local.c_str(), &parsed), 1) << local;
    EXPECT_EQ(get_local_address(false, 1, "203.0.113.9"), "203.0.113.9");
    EXPECT_NE(get_local_address(false, 0, "203.0.113.9"), "203.0.113.9");

    LogLines log;
    bool loopback = false;
    // A loopback host sets loopback and logs it, and the contact keeps the user but takes the
    // given port; at 5060 the port is left out of the contact, and an address that does not parse
    // gets the user "unknown".
    EXPECT_EQ(guess_contact("sip:guest@127.0.0.1:5060", "127.0.0.1", 8090, loopback),
              "sip:guest@127.0.0.1:8090");
    EXPECT_TRUE(loopback);
    EXPECT_TRUE(log.Contains("Local loopback network only !"));
    EXPECT_EQ(guess_contact("sip:guest@127.0.0.1:5060", "192.0.2.7", 5060, loopback),
              "sip:guest@192.0.2.7");
    EXPECT_FALSE(loopback);
    EXPECT_EQ(guess_contact("nonsense", "192.0.2.7", 8090, loopback), "sip:unknown@192.0.2.7:8090");
}

TEST(LocalAddressTest, RouteAddressFollowsThePeer)
{
    // Loopback peers get loopback whatever the machine's outside address is.
    EXPECT_EQ(route_local_address("127.0.0.1", false), "127.0.0.1");
    // Any 127.x.y.z peer maps to 127.0.0.1.
    EXPECT_EQ(route_local_address("127.5.6.7", false), "127.0.0.1");
    // An outside peer gets the address of the outgoing interface, as the probe sees it.
    const std::string outside = probe_local_address(false);
    // When the probe finds no outside address it returns empty text, leaving nothing to compare,
    // so the outside case is skipped.
    if (!outside.empty()) {
        EXPECT_EQ(route_local_address("198.51.100.1", false), outside);
    }
    // Names are not resolved here; the wrong family has no route.
    EXPECT_EQ(route_local_address("sip.example.com", false), "");
    EXPECT_EQ(route_local_address("::1", false), "");
}

// A DNS server on loopback answering every NAPTR query with the given regexp fields.
class FakeDns {
public:
    // Binds a loopback UDP socket on a port chosen at run time and starts serving at once, so
    // Port() is valid as soon as the constructor returns.
    explicit FakeDns(std::vector<std::string> regexps) : regexps_(std::move(regexps))
    {
        fd_ = sip::test::BindLoopbackUdp(&port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeDns()
    {
        // Run polls with a 50 ms time-out, so it sees stop_ within about that time; the socket is
        // closed only after the join, when the thread no longer uses it.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int Port() const { return port_; }
    std::string LastName()
    {
        // last_name_ is written by the server thread and read by the test thread, hence the lock
        // on both sides.
        std::lock_guard<std::mutex> lock(mutex_);
        return last_name_;
    }

private:
    void Run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            uint8_t query[512];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            const ssize_t n =
                recvfrom(fd_, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Anything shorter than the 12-byte DNS header is not a query and is dropped.
            if (n < 12) {
                continue;
            }
            // Question: name labels, then type and class.
            size_t pos = 12;
            std::string name;
            // Labels are a length byte followed by that many bytes, ended by a zero byte; they are
            // joined with dots, so the bytes 1 '3' 1 '2' read as "3.2".
            while (pos < static_cast<size_t>(n) && query[pos] != 0) {
                const size_t l = query[pos];
                if (!name.empty()) {
                    name += ".";
                }
                name.append(reinterpret_cast<const char*>(query + pos + 1), l);
                pos += l + 1;
            }
            // Skips the terminating zero byte, the two-byte type and the two-byte class, leaving
            // pos just past the question.
            pos += 5;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                last_name_ = name;
            }
            // DNS response flags: 0x81 sets the response bit and keeps recursion desired, and 0x80
            // sets recursion available with result code 0.
            query[2] = 0x81;
            query[3] = 0x80;
            // Byte 7 is the low byte of the answer count, so each regexp becomes one answer
            // record.
            query[7] = static_cast<uint8_t>(regexps_.size());
            // The reply repeats the header and the question as received, up to pos.
            std::vector<uint8_t> answer(query, query + pos);
            // Each record takes the next order value, 100, 101 and so on, so the records keep the
            // order of the given regexps.
            uint16_t order = 100;
            for (const auto& regexp : regexps_) {
                std::vector<uint8_t> rdata;
                auto u16 = [&rdata](uint16_t v) {
                    rdata.push_back(static_cast<uint8_t>(v >> 8));
                    rdata.push_back(static_cast<uint8_t>(v & 0xff));
                };
                auto text = [&rdata](const std::string& s) {
                    rdata.push_back(static_cast<uint8_t>(s.size()));
                    rdata.insert(rdata.end(), s.begin(), s.end());
                };
                u16(order++);
                u16(10);
                text("u");
                text("E2U+sip");
                text(regexp);
                rdata.push_back(0);
                // The record head is a name pointer to offset 12 (the question's name), type 35
                // (NAPTR), class 1 (IN), a TTL of 60 seconds and the data length in two bytes.
                const uint8_t head[] = {0xc0,
                                        0x0c,
                                        0,
                                        35,
                                        0,
                                        1,
                                        0,
                                        0,
                                        0,
                                        60,
                                        static_cast<uint8_t>(rdata.size() >> 8),
                                        static_cast<uint8_t>(rdata.size() & 0xff)};
                answer.insert(answer.end(), head, head + sizeof(head));
                answer.insert(answer.end(), rdata.begin(), rdata.end());
            }
            // The answer goes back to the address the query came from.
            sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    std::vector<std::string> regexps_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string last_name_;
};

TEST(EnumLookupTest, ResolvesTheFirstSipAddressOfTheNaptrAnswer)
{
    FakeDns dns({"!^.*$!mailto:info@example.net!", "!^.*$!sip:4930123@example.net!"});
    // Points ENUM lookups at the fake server; the first record is a mailto address, so the result
    // shows that the lookup skips it and takes the second, SIP one, while the name asked is the
    // number's digits reversed under e164.arpa.
    enum_set_dns_servers("127.0.0.1:" + std::to_string(dns.Port()));
    LogLines log;
    EXPECT_EQ(enum_lookup("sip:4930123"), "sip:4930123@example.net");
    EXPECT_EQ(dns.LastName(), "3.2.1.0.3.9.4.e164.arpa");
    EXPECT_TRUE(log.Contains("enum domain for sip:4930123 is 3.2.1.0.3.9.4.e164.arpa"));
    // Restores the default servers for later tests.
    enum_set_dns_servers("");
}

TEST(EnumLookupTest, AnswerWithoutSipAddressAndSilentServerFail)
{
    {
        FakeDns dns({"!^.*$!mailto:info@example.net!"});
        enum_set_dns_servers("127.0.0.1:" + std::to_string(dns.Port()));
        LogLines log;
        EXPECT_EQ(enum_lookup("sip:123"), std::nullopt);
        EXPECT_TRUE(log.Contains("No sip address found in dns naptr answer."));
    }
    // A server that never answers: the lookup gives up after its time-out.
    int silentPort = 0;
    // A bound socket that nobody reads takes the queries but never answers them, so the lookup can
    // only end by its own time-out.
    const int silent = BindUdp(0, &silentPort);
    enum_set_dns_servers("127.0.0.1:" + std::to_string(silentPort));
    EXPECT_EQ(enum_lookup("sip:123"), std::nullopt);
    close(silent);
    enum_set_dns_servers("");
}

}  // namespace
}  // namespace orvale

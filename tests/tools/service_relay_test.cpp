// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-service's pieces without kamailio: the scrambling relay between loopback clients and a
// stand-in proxy socket (per-client mappings, keep-alives dropped, strangers ignored), the
// accounts file, and the generated kamailio configuration.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "accounts.h"
#include "kamailio_child.h"
#include "relay.h"
#include "scramble/rc4.h"
#include "service_options.h"

namespace orvale::service_tool {
namespace {

const std::string kKey = "relay-test-key1";

// Takes the text by value and transforms the copy in place, so the caller's string is left
// unchanged. The test applies the same call both to scramble what clients send and to unscramble
// what they receive, relying on RC4 with one key undoing itself.
std::string Rc4(std::string text)
{
    Rc4Transform(reinterpret_cast<const uint8_t*>(kKey.data()), kKey.size(),
                 reinterpret_cast<uint8_t*>(text.data()), text.size());
    return text;
}

// A UDP socket on 127.0.0.1 with a system-chosen port.
class Udp {
public:
    // Binding to port 0 lets the system pick a free port. getsockname then reads back the port it
    // chose, so each test can address this socket.
    Udp()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Udp() { close(fd_); }
    // Copying is deleted because two copies would close the same descriptor twice.
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    int port() const { return port_; }
    void SendTo(int port, const std::string& data)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram and its sender's port within `ms`, or none.
    std::optional<std::pair<std::string, int>> Receive(int ms = 2000)
    {
        // A timeout or a poll error both give an empty result, so callers can use a short wait to
        // prove that nothing arrived.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) {
            return std::nullopt;
        }
        // recvfrom cuts off any datagram longer than this buffer; the messages in these tests are
        // far shorter.
        char buffer[4096];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            return std::nullopt;
        }
        return std::make_pair(std::string(buffer, static_cast<size_t>(n)), ntohs(from.sin_port));
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(ScramblingRelay, ForwardsPlainTextPerClientAndScramblesTheWayBack)
{
    Udp proxy;
    // Create reports failure through its optional error string and fills `relay` only on success,
    // so an empty result means the relay is ready. Port 0 lets the system choose the public port,
    // which relay->port() then reports.
    std::unique_ptr<ScramblingRelay> relay;
    ASSERT_FALSE(ScramblingRelay::Create("127.0.0.1", 0, kKey, relay));
    relay->Start(proxy.port());
    Udp a;
    Udp b;

    // The probe's text has no end of headers: the proxy gets it closed.
    a.SendTo(relay->port(), Rc4("OPTIONS sip:205@x SIP/2.0\nContent-Length: 0"));
    // The proxy sees the datagram coming from a per-client mapping port rather than the relay's
    // public port. That sender port is the only way this test can tell the clients apart on the
    // proxy side.
    auto got = proxy.Receive();
    ASSERT_TRUE(got);
    // The relay appends a blank line when the text has none, so "...Content-Length: 0" arrives as
    // "...Content-Length: 0\n\n".
    EXPECT_EQ(got->first, "OPTIONS sip:205@x SIP/2.0\nContent-Length: 0\n\n");
    const int mappingA = got->second;
    EXPECT_NE(mappingA, relay->port());

    // Keep-alives are dropped; the next message of the same client uses the same mapping.
    a.SendTo(relay->port(), std::string("Ping.\0", 6));
    a.SendTo(relay->port(), Rc4("REGISTER sip:x SIP/2.0\r\n\r\n"));
    // The first datagram the proxy gets is the REGISTER, which shows the keep-alive before it was
    // not forwarded. The text already ends in a blank line, so it passes through unchanged.
    got = proxy.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, "REGISTER sip:x SIP/2.0\r\n\r\n");
    EXPECT_EQ(got->second, mappingA);

    // Another client has a mapping of its own.
    b.SendTo(relay->port(), Rc4("INVITE sip:y SIP/2.0\r\n\r\n"));
    got = proxy.Receive();
    ASSERT_TRUE(got);
    EXPECT_NE(got->second, mappingA);
    const int mappingB = got->second;

    // What the proxy sends to a mapping reaches its client scrambled, from the relay's port.
    proxy.SendTo(mappingB, "SIP/2.0 200 OK\r\n\r\n");
    got = b.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(Rc4(got->first), "SIP/2.0 200 OK\r\n\r\n");
    EXPECT_EQ(got->second, relay->port());

    // Anyone but the proxy writing to a mapping is ignored, and the proxy writing to the public
    // side is not taken as a client.
    Udp stranger;
    stranger.SendTo(mappingA, "SIP/2.0 200 OK\r\n\r\n");
    // 300 ms is long enough to show that nothing is forwarded to A, without slowing the test by
    // the default two seconds.
    EXPECT_FALSE(a.Receive(300));
    proxy.SendTo(relay->port(), "OPTIONS sip:loop SIP/2.0\r\n\r\n");
    // Had the relay taken the proxy as a client, the OPTIONS would come back to the proxy through
    // a new mapping.
    EXPECT_FALSE(proxy.Receive(300));
    relay->Stop();
}

TEST(ScramblingRelay, BusyPortIsAClearError)
{
    // Holding the port bound makes Create fail when it tries to bind the same port.
    Udp holder;
    std::unique_ptr<ScramblingRelay> relay;
    const std::optional<std::string> error =
        ScramblingRelay::Create("127.0.0.1", holder.port(), kKey, relay);
    ASSERT_TRUE(error);
    // The error carries the system's own message for the failed bind, and the output pointer stays
    // empty.
    EXPECT_NE(error->find("Address already in use"), std::string::npos) << *error;
    EXPECT_EQ(relay, nullptr);
}

TEST(ServiceAccounts, LinesAndErrors)
{
    // The input has a comment line, a CRLF line ending and a blank line, and each must be skipped
    // or trimmed. "12.50" must come out without a trailing carriage return.
    const AccountsResult ok =
        ParseAccounts("# demo\n1001:pw1001:12.50\r\n\n1002:a:b:c:-3\n", "accounts.txt");
    ASSERT_FALSE(ok.error) << *ok.error;
    ASSERT_EQ(ok.accounts.size(), 2u);
    EXPECT_EQ(ok.accounts.at("1001").password, "pw1001");
    EXPECT_EQ(ok.accounts.at("1001").balance, "12.50");
    // The user name is the text before the first colon, and everything between the first and the
    // last colon is the password.
    EXPECT_EQ(ok.accounts.at("1002").password, "a:b:c");  // the balance is after the last colon
    EXPECT_EQ(ok.accounts.at("1002").balance, "-3");

    // Errors tied to a line read "file:line: message". A whole-file error such as "no accounts"
    // leaves the line number out.
    struct Case {
        std::string text, error;
    } cases[] = {
        {"1001:pw\n", "f:1: expected user:password:balance"},
        {"10 01:pw:1\n", "f:1: bad user name"},
        {"1001:p\"w:1\n", "f:1: bad password"},  // it goes into a quoted configuration text
        {"1001:pw:1;x\n", "f:1: bad balance"},
        {"1001:pw:1\n1001:pw:2\n", "f:2: user 1001 listed twice"},
        {"# nothing\n", "f: no accounts"},
    };
    for (const Case& c : cases) {
        const AccountsResult r = ParseAccounts(c.text, "f");
        ASSERT_TRUE(r.error) << c.text;
        EXPECT_EQ(*r.error, c.error);
        // Any error discards every account, including lines read before the bad one.
        EXPECT_TRUE(r.accounts.empty());
    }
}

TEST(ServiceOptions, DefaultsRelaysAndErrors)
{
    // With no arguments: the HTTP port is 8080, there is one relay on 65061 with priority 1, and
    // the host is loopback.
    ServiceParse p = ParseServiceOptions({});
    ASSERT_FALSE(p.error);
    EXPECT_EQ(p.options.http_port, 8080);
    ASSERT_EQ(p.options.relays.size(), 1u);
    EXPECT_EQ(p.options.relays[0].port, 65061);
    EXPECT_EQ(p.options.relays[0].priority, 1);

    // "0:3" gives a relay on port 0 with priority 3, and a bare "7000" takes the default priority
    // 1. Relays are kept in the order given. "--ad" with an empty value is still a value.
    p = ParseServiceOptions({"--http-port", "0", "--relay-port", "0:3", "--relay-port", "7000",
                             "--ad", "", "--accounts", "a.txt", "--max-expires", "75", "--host",
                             "198.51.100.1"});
    ASSERT_FALSE(p.error) << *p.error;
    EXPECT_EQ(p.options.http_port, 0);
    ASSERT_EQ(p.options.relays.size(), 2u);
    EXPECT_EQ(p.options.relays[0].priority, 3);
    EXPECT_EQ(p.options.relays[1].port, 7000);
    EXPECT_EQ(p.options.relays[1].priority, 1);
    // An empty advertisement is present and empty, which is not the same as no advertisement.
    EXPECT_EQ(p.options.advertisement, std::optional<std::string>(""));
    EXPECT_EQ(p.options.accounts, "a.txt");
    EXPECT_EQ(p.options.max_expires, 75);
    EXPECT_EQ(p.options.host, "198.51.100.1");
    EXPECT_EQ(ParseServiceOptions({}).options.host, "127.0.0.1");

    // Ports must be numbers from 0 to 65535, and max-expires must be plain seconds from 10 to
    // 86400. A unit suffix such as "60s" is refused.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--http-port"}, "option --http-port needs a value"},
        {{"--http-port", "65536"}, "--http-port takes a port number from 0 to 65535"},
        {{"--sip-port", "x"}, "--sip-port takes a port number from 0 to 65535"},
        {{"--relay-port", "5:x"}, "--relay-port takes PORT or PORT:PRIORITY"},
        {{"--relay-port", ":1"}, "--relay-port takes PORT or PORT:PRIORITY"},
        {{"--max-expires", "9"}, "--max-expires takes seconds from 10 to 86400"},
        {{"--max-expires", "60s"}, "--max-expires takes seconds from 10 to 86400"},
        {{"--host", "localhost"}, "--host takes a numeric IPv4 address"},
    };
    for (const Case& c : cases) {
        const ServiceParse r = ParseServiceOptions(c.args);
        // Labels each failure with the first argument, so a failing case can be found in the
        // output.
        ASSERT_TRUE(r.error) << c.args[0];
        EXPECT_EQ(*r.error, c.error);
    }
}

TEST(ServiceKamailioConfig, SocketsAdvertiseTheirRelaysAndUsersComeFromTheAccounts)
{
    Accounts accounts;
    accounts["1001"] = Account{"pw1001", "1"};
    // Each pair is a kamailio listen port and the relay port it advertises. With no address given,
    // the relay side is 127.0.0.1. The last argument is the module path.
    const std::string cfg = KamailioConfig({{5070, 65061}, {5072, 65063}}, accounts, "/m/");
    for (const char* line :
         {"listen=udp:127.0.0.1:5070 advertise 127.0.0.1:65061\n",
          "listen=udp:127.0.0.1:5072 advertise 127.0.0.1:65063\n", "alias=\"127.0.0.1:65063\"\n",
          "mpath=\"/m/\"\n", "$sht(users=>1001) = \"pw1001\";\n",
          "($rd == \"127.0.0.1\" && $rp == 65063)"}) {
        // The "$rd/$rp" condition matches requests addressed to the relay's own address and port,
        // so every relay gets such a check.
        EXPECT_NE(cfg.find(line), std::string::npos) << line;
    }
    // Without a max-expires argument, no max_expires setting is written at all.
    EXPECT_EQ(cfg.find("max_expires"), std::string::npos);
    // Relays on another address: kamailio stays on loopback behind them and names their address.
    const std::string away = KamailioConfig({{5070, 65061, "198.51.100.1"}}, accounts, "/m/");
    for (const char* line :
         {"listen=udp:127.0.0.1:5070 advertise 198.51.100.1:65061\n",
          "alias=\"198.51.100.1:65061\"\n", "($rd == \"198.51.100.1\" && $rp == 65061)"}) {
        EXPECT_NE(away.find(line), std::string::npos) << line;
    }
    // Passing 75 writes it as the registrar module's max_expires parameter.
    EXPECT_NE(KamailioConfig({{5070, 65061}}, accounts, "/m/", 75)
                  .find("modparam(\"registrar\", \"max_expires\", 75)\n"),
              std::string::npos);
}

}  // namespace
}  // namespace orvale::service_tool

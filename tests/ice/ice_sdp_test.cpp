// SPDX-License-Identifier: GPL-3.0-or-later
// The ICE lines of a peer's SDP, server settings, and what each operation answers on a transport
// that has no ICE instance or session.
#include <gtest/gtest.h>

#include "core/log_lines.h"
#include "ice/ice_transport.h"

namespace orvale {
namespace {

// Text after the last colon is taken as the port only when it is a number in range; a bare IPv6
// address is kept whole, a bracketed one gives its port, and a bad or missing port falls back to
// 3478 with the host kept.
TEST(IceServerSetting, PortDefaultsTo3478AndAGivenPortIsKept)
{
    struct Case {
        const char* text;
        const char* host;
        int port;
    } cases[] = {
        {"stun.example.net", "stun.example.net", 3478},
        {"stun.example.net:5000", "stun.example.net", 5000},
        {"198.51.100.7", "198.51.100.7", 3478},
        {"198.51.100.7:5000", "198.51.100.7", 5000},
        {"2001:db8::1", "2001:db8::1", 3478},
        {"[2001:db8::1]:5000", "2001:db8::1", 5000},
        {"turn.example.net:notaport", "turn.example.net", 3478},
        {"turn.example.net:70000", "turn.example.net", 3478},
        {"", "", 3478},
    };
    for (const Case& c : cases) {
        // The case text is streamed into each expectation so a failure names its input.
        const IceServer server = IceParseServer(c.text);
        EXPECT_EQ(server.host, c.host) << c.text;
        EXPECT_EQ(server.port, c.port) << c.text;
    }
}

// Builds one media section at index 0 whose port is the m= port, with `address` as the c= line.
IceSdp PeerSdp(const std::string& address, int port, std::vector<IceSdpAttribute> attributes)
{
    IceSdp sdp;
    sdp.connection_address = address;
    sdp.media.push_back({port, std::move(attributes)});
    return sdp;
}

// Shared credentials and host candidates on components 1 and 2, reused across the cases below.
const IceSdpAttribute kUfrag{"ice-ufrag", "abcd"};
const IceSdpAttribute kPwd{"ice-pwd", "0123456789abcdefghijkl"};
const IceSdpAttribute kHost1{"candidate", "1 1 UDP 2130706431 198.51.100.2 4000 typ host"};
const IceSdpAttribute kHost2{"candidate", "1 2 UDP 2130706430 198.51.100.2 4001 typ host"};

TEST(IceRemoteSdp, TableOfPeerDescriptions)
{
    // Every invalid description yields -2 with no remote candidates left; `candidates` is the
    // remote count after the parse.
    struct Case {
        const char* name;
        IceSdp sdp;
        int result;
        int candidates;
        const char* log;  // line expected in the log, or nullptr
    } cases[] = {
        {"host, srflx and relay with rtcp",
         PeerSdp("203.0.113.9", 4000,
                 {kUfrag,
                  kPwd,
                  {"rtcp", "4001 IN IP4 203.0.113.9"},
                  kHost1,
                  kHost2,
                  {"candidate",
                   "2 1 UDP 1694498815 203.0.113.9 4000 typ srflx raddr "
                   "198.51.100.2 rport 4000"},
                  {"candidate", "3 1 UDP 16777215 198.51.100.50 49152 typ relay"}}),
         0, 4, "Done, 4 remote candidate(s) added"},
        {"no rtcp attribute still gives component 1",
         PeerSdp("198.51.100.2", 4000, {kUfrag, kPwd, kHost1}), 0, 1,
         "Done, 1 remote candidate(s) added"},
        {"IPv6 candidate",
         PeerSdp("2001:db8::2", 4000,
                 {kUfrag,
                  kPwd,
                  {"candidate",
                   "1 1 UDP 2130706431 2001:db8::2 "
                   "4000 typ host"}}),
         0, 1, nullptr},
        {"TCP candidate left out",
         PeerSdp("198.51.100.2", 4000,
                 {kUfrag,
                  kPwd,
                  kHost1,
                  {"candidate", "4 1 TCP 1015021823 198.51.100.2 9 typ host tcptype active"}}),
         0, 1, nullptr},
        {"prflx makes the description invalid",
         PeerSdp("198.51.100.2", 4000,
                 {kUfrag,
                  kPwd,
                  kHost1,
                  {"candidate", "5 1 UDP 1845501695 198.51.100.3 4002 typ prflx"}}),
         -2, 0, "Error: invalid candidate type 'prflx'"},
        {"bad rtcp attribute",
         PeerSdp("198.51.100.2", 4000, {kUfrag, kPwd, {"rtcp", "4001 IN"}, kHost1}), -2, 0,
         "Error parsing rtcp attribute"},
        {"bad rtcp address",
         PeerSdp("198.51.100.2", 4000,
                 {kUfrag, kPwd, {"rtcp", "4001 IN IP4 198.51.100.300"}, kHost1}),
         -2, 0, "Invalid IP address"},
        {"short candidate line",
         PeerSdp("198.51.100.2", 4000, {kUfrag, kPwd, {"candidate", "1 1 UDP 100 198.51.100.2"}}),
         -2, 0, "error: Invalid ICE candidate line"},
        {"bad candidate address",
         PeerSdp("198.51.100.2", 4000,
                 {kUfrag, kPwd, {"candidate", "1 1 UDP 100 host.example 4000 typ host"}}),
         -2, 0, "Error: invalid IP address 'host.example'"},
        {"missing c= line", PeerSdp("", 4000, {kUfrag, kPwd, kHost1}), -2, 0,
         "Error: default address for component 0 not found"},
        {"port 0", PeerSdp("198.51.100.2", 0, {kUfrag, kPwd, kHost1}), -2, 0,
         "Error: default address for component 0 not found"},
        {"bad c= address", PeerSdp("198.51.100", 4000, {kUfrag, kPwd, kHost1}), -2, 0,
         "Invalid IP address in c= line"},
    };
    // One transport serves all cases; remote parsing runs here without IceCreate or
    // IceInitSession.
    IceTransport* t = IceTransportNew({});
    // The first case is the good description: it adds 4 candidates (two host, srflx, relay); the
    // rtcp line adds none.
    const IceSdp good = cases[0].sdp;
    for (const Case& c : cases) {
        // Declared inside the loop so each case gets its own LogLines and its Contains check
        // applies to that case alone.
        LogLines log;
        // Every error also clears what an earlier description left.
        ASSERT_EQ(IceParseRemoteSdp(t, good, 0), 0);
        EXPECT_EQ(IceParseRemoteSdp(t, c.sdp, 0), c.result) << c.name;
        // For example, in the prflx case the count drops from the good parse's 4 to 0, showing the
        // error cleared them; in the TCP case only kHost1 counts, giving 1.
        EXPECT_EQ(IceRemoteCandidateCount(t), c.candidates) << c.name;
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(c.log)) << c.name;
        }
    }
    // Asking for media section 1 of a one-section SDP returns -2, the same code as invalid
    // content.
    EXPECT_EQ(IceParseRemoteSdp(t, good, 1), -2) << "no such media section";
    // Pairs with IceTransportNew, as IcePeer does in its destructor.
    IceShutdown(t);
}

TEST(IceRemoteSdp, SummaryNeverLogsPasswords)
{
    LogLines log;
    IceTransport* t = IceTransportNew({});
    ASSERT_EQ(IceParseRemoteSdp(t, PeerSdp("198.51.100.2", 4000, {kUfrag, kPwd, kHost1}), 0), 0);
    // The summary names the remote address, but the ice-pwd value must not appear anywhere in the
    // log.
    EXPECT_TRUE(log.Contains("198.51.100.2"));
    EXPECT_FALSE(log.Contains(kPwd.value));
    IceShutdown(t);
}

TEST(IceOperations, ResultsWithoutInstanceOrSession)
{
    LogLines log;
    // No IceCreate here: operations that need an instance return -1, while IceStopSession checks
    // for a session and returns -2.
    IceTransport* t = IceTransportNew({});
    IceDefaultAddress def[2];
    IceSdp sdp = PeerSdp("198.51.100.2", 4000, {});
    const char packet[] = "x";
    EXPECT_EQ(IceInitSession(t, true), -1);
    EXPECT_TRUE(log.Contains("Error: No ICE instance, create it first"));
    EXPECT_EQ(IceStartNegotiation(t), -1);
    EXPECT_EQ(IceSend(t, 1, packet, 1), -1);
    EXPECT_EQ(IceGetDefaultAddresses(t, def), -1);
    EXPECT_EQ(IceAddLocalToSdp(t, &sdp, 0), -1);
    // A failed IceAddLocalToSdp leaves the SDP's attributes untouched.
    EXPECT_TRUE(sdp.media[0].attributes.empty());
    EXPECT_EQ(IceStopSession(t), -2);
    EXPECT_TRUE(log.Contains("Error: No ICE session, initialize first"));
    EXPECT_EQ(IceDestroy(t), -1);
    // With nothing created, the state stays at its initial value.
    EXPECT_EQ(IceGetState(t), IceState::made);
    IceShutdown(t);
    // The shutdown line is logged even when no instance was ever created.
    EXPECT_TRUE(log.Contains("Shutting down.."));
}

}  // namespace
}  // namespace orvale

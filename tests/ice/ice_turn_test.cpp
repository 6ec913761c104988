// SPDX-License-Identifier: GPL-3.0-or-later
// ICE with a real STUN/TURN server (coturn on loopback): relayed candidates, the TURN password,
// and a stream forced onto the relay over UDP and over TCP.
#include <gtest/gtest.h>

#include "core/log_lines.h"
#include "ice/coturn_fixture.h"
#include "ice/ice_test_util.h"

namespace orvale {
namespace {

using test::Coturn;
using test::IcePeer;

IceTransportConfig TurnConfig(const Coturn& turn, bool tcp, const std::string& password)
{
    IceTransportConfig config;
    config.stun_server = turn.Address();
    config.turn_server = turn.Address();
    config.turn_over_tcp = tcp;
    config.turn_user = Coturn::kUser;
    config.turn_password = password;
    config.local_addresses = {"127.0.0.1"};
    return config;
}

int CountCandidates(const IceSdp& sdp, const std::string& type)
{
    int n = 0;
    for (const IceSdpAttribute& a : sdp.media[0].attributes) {
        n += a.field == "candidate" && a.value.ends_with("typ " + type) ? 1 : 0;
    }
    return n;
}

// Gathers and returns the SDP lines once gathering has finished.
IceSdp GatheredSdp(IcePeer& peer)
{
    EXPECT_EQ(IceCreate(peer.t()), 0);
    EXPECT_TRUE(peer.WaitCompletion(kIceGathered));
    EXPECT_EQ(IceInitSession(peer.t(), true), 0);
    return peer.LocalSdp();
}

TEST(IceTurn, RelayedCandidatesNeedTheTurnPassword)
{
    Coturn turn;
    ASSERT_TRUE(turn.Ready());
    LogLines log;
    {
        IcePeer peer(TurnConfig(turn, false, Coturn::kPassword));
        const IceSdp sdp = GatheredSdp(peer);
        EXPECT_EQ(CountCandidates(sdp, "relay"), 2) << "one per component";
        IceDefaultAddress def[2];
        ASSERT_EQ(IceGetDefaultAddresses(peer.t(), def), 0);
        EXPECT_EQ(def[0].address, "127.0.0.1") << "the relayed address is the default";
    }
    {
        // The user name as password (what the server would get if the password were ignored)
        // gets no allocation.
        IcePeer peer(TurnConfig(turn, false, Coturn::kUser));
        EXPECT_EQ(CountCandidates(GatheredSdp(peer), "relay"), 0);
    }
    EXPECT_FALSE(log.Contains(Coturn::kPassword));
}

class IceRelayOnly : public ::testing::TestWithParam<bool> {};

TEST_P(IceRelayOnly, StreamCarriesPacketsBothWaysThroughTheRelay)
{
    Coturn turn;
    ASSERT_TRUE(turn.Ready());
    IceTransportConfig config = TurnConfig(turn, GetParam(), Coturn::kPassword);
    config.relay_only = true;
    IcePeer caller(config);
    IcePeer callee(config);
    test::Negotiate(caller, callee);
    for (IcePeer* peer : {&caller, &callee}) {
        const IceSdp sdp = peer->LocalSdp();
        EXPECT_EQ(CountCandidates(sdp, "host"), 0);
        EXPECT_EQ(CountCandidates(sdp, "relay"), 2);
    }
    test::ExpectTwoWayData(caller, callee);
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, IceRelayOnly, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Tcp" : "Udp";
                         });

}  // namespace
}  // namespace orvale

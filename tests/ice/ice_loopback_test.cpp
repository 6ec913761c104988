// SPDX-License-Identifier: GPL-3.0-or-later
// Two ICE transports on this machine's addresses: gathering, SDP lines, the checks, packets on
// both components both ways, and the results of each operation along the way.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log_lines.h"
#include "ice/ice_test_util.h"

namespace orvale {
namespace {

using test::IcePeer;

bool Digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "FOUNDATION COMPONENT UDP PRIORITY ADDRESS PORT typ TYPE"
bool CandidateLineFormat(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> t;
    for (std::string word; in >> word;) {
        t.push_back(word);
    }
    return t.size() == 8 && (t[1] == "1" || t[1] == "2") && t[2] == "UDP" && Digits(t[3]) &&
           Digits(t[5]) && t[6] == "typ" && (t[7] == "host" || t[7] == "srflx" || t[7] == "relay");
}

TEST(IceLoopback, LifecycleResultsAndPacketsBothWays)
{
    LogLines log;
    IcePeer caller;
    IcePeer callee;
    ASSERT_EQ(IceCreate(caller.t()), 0);
    EXPECT_EQ(IceCreate(caller.t()), -1);
    EXPECT_TRUE(log.Contains("ICE instance already created, destroy it first"));
    ASSERT_EQ(IceCreate(callee.t()), 0);

    EXPECT_EQ(IceStartNegotiation(caller.t()), -2);
    ASSERT_EQ(IceInitSession(caller.t(), true), 0);
    EXPECT_EQ(IceInitSession(caller.t(), true), -2);
    EXPECT_TRUE(log.Contains("Error: Session already created"));
    ASSERT_EQ(IceInitSession(callee.t(), false), 0);
    EXPECT_TRUE(caller.WaitCompletion(kIceGathered));
    EXPECT_EQ(IceGetState(caller.t()), IceState::gathered);
    EXPECT_EQ(IceStartNegotiation(caller.t()), -3);
    EXPECT_TRUE(log.Contains("Error: No remote info, input remote info first"));

    // The published lines: credentials, then candidates in the agreed line format.
    const IceSdp offer = caller.LocalSdp();
    int candidates = 0;
    bool ufrag = false;
    bool pwd = false;
    for (const IceSdpAttribute& a : offer.media[0].attributes) {
        ufrag = ufrag || (a.field == "ice-ufrag" && !a.value.empty());
        pwd = pwd || (a.field == "ice-pwd" && !a.value.empty());
        if (a.field == "candidate") {
            EXPECT_TRUE(CandidateLineFormat(a.value)) << a.value;
            ++candidates;
        }
    }
    EXPECT_TRUE(ufrag && pwd);
    EXPECT_GE(candidates, 2) << "a host candidate per component";
    EXPECT_NE(offer.media[0].port, 0);
    EXPECT_FALSE(offer.connection_address.empty());

    ASSERT_EQ(IceParseRemoteSdp(callee.t(), offer, 0), 0);
    ASSERT_EQ(IceParseRemoteSdp(caller.t(), callee.LocalSdp(), 0), 0);

    // Before the checks end a send is dropped: nothing reaches the peer.
    const char early[] = "early";
    EXPECT_EQ(IceSend(caller.t(), 1, early, sizeof(early)), -3);
    EXPECT_TRUE(log.Contains("Error: ICE negotiation has not been started or is in progress"));

    ASSERT_EQ(IceStartNegotiation(callee.t()), 0);
    ASSERT_EQ(IceStartNegotiation(caller.t()), 0);
    EXPECT_TRUE(log.Contains("Starting ICE negotiation.."));
    ASSERT_TRUE(caller.WaitCompletion(kIceNegotiated));
    ASSERT_TRUE(callee.WaitCompletion(kIceNegotiated));
    EXPECT_TRUE(log.Contains("ICE negotiation successful"));
    EXPECT_EQ(IceGetState(callee.t()), IceState::negotiated);

    test::ExpectTwoWayData(caller, callee);
    for (const std::string& p : callee.Received(1)) {
        EXPECT_NE(p, std::string(early, sizeof(early)));
    }
    EXPECT_EQ(IceSend(caller.t(), 0, early, 1), -4);
    EXPECT_EQ(IceSend(caller.t(), 3, early, 1), -4);
    EXPECT_TRUE(log.Contains("Error: invalid component ID"));

    EXPECT_EQ(IceStopSession(caller.t()), 0);
    EXPECT_EQ(IceSend(caller.t(), 1, early, 1), -2);
    EXPECT_EQ(IceDestroy(caller.t()), 0);
    EXPECT_TRUE(log.Contains("ICE instance destroyed"));
    EXPECT_EQ(IceSend(caller.t(), 1, early, 1), -1);
    EXPECT_EQ(IceInitSession(caller.t(), true), -1);
}

TEST(IceLoopback, OneComponentStreamNegotiates)
{
    IceTransportConfig config;
    config.component_count = 1;
    IcePeer a(config);
    IcePeer b(config);
    test::Negotiate(a, b);
    const std::string packet = "one";
    ASSERT_EQ(IceSend(a.t(), 1, packet.data(), 3), 0);
    ASSERT_TRUE(b.WaitPackets(1, 1));
    EXPECT_EQ(IceSend(a.t(), 2, packet.data(), 3), -4);
}

// The ufrag of a published SDP's first media section.
std::string Ufrag(const IceSdp& sdp)
{
    for (const IceSdpAttribute& a : sdp.media.at(0).attributes) {
        if (a.field == "ice-ufrag") {
            return a.value;
        }
    }
    return {};
}

TEST(IceLoopback, APeerThatRestartsIsRecognisedAndTheSessionNegotiatesAgain)
{
    IcePeer a;
    IcePeer b;
    test::Negotiate(a, b);
    // Its address moved: a takes a new transport with new credentials and candidates.
    IcePeer moved;
    ASSERT_EQ(IceCreate(moved.t()), 0);
    ASSERT_EQ(IceInitSession(moved.t(), true), 0);
    const IceSdp offer = moved.LocalSdp();
    EXPECT_FALSE(IceIsRestart(b.t(), a.LocalSdp(), 0));
    EXPECT_TRUE(IceIsRestart(b.t(), offer, 0));
    EXPECT_FALSE(IceIsRestart(b.t(), offer, 1));      // no such media section
    EXPECT_FALSE(IceIsRestart(moved.t(), offer, 0));  // nothing taken from the peer yet

    // b restarts too: new credentials, same role, the checks again.
    const std::string before = Ufrag(b.LocalSdp());
    ASSERT_EQ(IceStopSession(b.t()), 0);
    ASSERT_EQ(IceInitSession(b.t(), false), 0);
    ASSERT_EQ(IceParseRemoteSdp(b.t(), offer, 0), 0);
    const IceSdp answer = b.LocalSdp();
    EXPECT_NE(Ufrag(answer), before);
    ASSERT_EQ(IceParseRemoteSdp(moved.t(), answer, 0), 0);
    ASSERT_EQ(IceStartNegotiation(b.t()), 0);
    ASSERT_EQ(IceStartNegotiation(moved.t()), 0);
    ASSERT_TRUE(moved.WaitCompletion(kIceNegotiated));
    ASSERT_TRUE(b.WaitCompletion(kIceNegotiated));
    test::ExpectTwoWayData(moved, b);
}

TEST(IceLoopback, GatheringFailureTearsTheInstanceDown)
{
    LogLines log;
    IceTransportConfig config;
    config.stun_server = "stun.nothing.invalid";
    IcePeer peer(config);
    ASSERT_EQ(IceCreate(peer.t()), 0);
    // Depending on when the failure lands, the session finds gathering failed (-3) or the
    // instance already gone (-1).
    const int result = IceInitSession(peer.t(), true);
    EXPECT_TRUE(result == -3 || result == -1) << result;
    ASSERT_TRUE(peer.WaitCompletion(kIceFailed));
    EXPECT_FALSE(IceHasInstance(peer.t()));
    EXPECT_EQ(IceGetState(peer.t()), IceState::failed);
    EXPECT_TRUE(log.Contains("ICE initialization failed: cannot resolve the STUN server"));
    EXPECT_EQ(IceInitSession(peer.t(), true), -1);
}

}  // namespace
}  // namespace orvale

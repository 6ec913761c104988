// SPDX-License-Identifier: GPL-3.0-or-later
// Requests to domain names: SRV "_sip._udp.<domain>" in priority order, the next SRV target after a
// send failure, A records without SRV or with an explicit port, and a name that does not resolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "sipstack/fake_dns.h"
#include "sipstack/test_peer.h"

namespace orvale::sip {
namespace {

using test::FakeDns;
using test::RawPeer;
using test::WaitFor;

class SipDnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSipScrambling(0);
        ASSERT_EQ(stack.Init(), kSipOk);
        ASSERT_EQ(stack.SetDnsServers(dns.server()), kSipOk);
        ASSERT_EQ(stack.Listen("127.0.0.1", 0), kSipOk);
    }
    void TearDown() override { stack.Shutdown(); }

    int SendOptions(const std::string& to)
    {
        SipMessage m;
        if (stack.MessageBuildRequest(&m, "OPTIONS", to, "<sip:me@127.0.0.1>", "") != kSipOk)
            return -1;
        return stack.MessageSendRequest(std::move(m));
    }

    FakeDns dns;
    SipStack stack;
};

TEST_F(SipDnsTest, SrvTargetsAreTriedInPriorityOrder)
{
    RawPeer first;
    RawPeer second;
    dns.AddSrv("_sip._udp.example.test",
               {20, 0, static_cast<uint16_t>(second.port()), "b.example.test"});
    dns.AddSrv("_sip._udp.example.test",
               {10, 0, static_cast<uint16_t>(first.port()), "a.example.test"});
    dns.AddA("a.example.test", "127.0.0.1");
    dns.AddA("b.example.test", "127.0.0.1");
    ASSERT_GT(SendOptions("sip:svc@example.test"), 0);
    SipMessage got = first.ReceiveRequest("OPTIONS");
    ASSERT_TRUE(got);
    first.SendTo(test::AnswerText(got, 200, "OK"), stack.ListenPort());
    ASSERT_TRUE(WaitFor(stack, SipEventType::kMessageAnswered));
    // Every send of the transaction came before its answer: none went to the second target.
    EXPECT_FALSE(second.ReceiveRaw(0));
    auto q = dns.questions();
    EXPECT_NE(std::find(q.begin(), q.end(), "SRV _sip._udp.example.test"), q.end());
}

TEST_F(SipDnsTest, SendFailureMovesToTheNextSrvTarget)
{
    RawPeer second;
    // Sending to the broadcast address fails without SO_BROADCAST.
    dns.AddSrv("_sip._udp.example.test", {10, 0, 5060, "broken.example.test"});
    dns.AddSrv("_sip._udp.example.test",
               {20, 0, static_cast<uint16_t>(second.port()), "b.example.test"});
    dns.AddA("broken.example.test", "255.255.255.255");
    dns.AddA("b.example.test", "127.0.0.1");
    ASSERT_GT(SendOptions("sip:svc@example.test"), 0);
    SipMessage got = second.ReceiveRequest("OPTIONS", 3000);  // the first retransmission goes here
    ASSERT_TRUE(got);
    second.SendTo(test::AnswerText(got, 200, "OK"), stack.ListenPort());
    EXPECT_TRUE(WaitFor(stack, SipEventType::kMessageAnswered));
}

TEST_F(SipDnsTest, WithoutSrvOrWithAPortTheAddressIsUsed)
{
    RawPeer peer;
    dns.AddA("plain.example.test", "127.0.0.1");
    ASSERT_GT(SendOptions("sip:svc@plain.example.test:" + std::to_string(peer.port())), 0);
    EXPECT_TRUE(peer.ReceiveRequest("OPTIONS", 3000));
    auto q = dns.questions();
    EXPECT_EQ(std::find(q.begin(), q.end(), "SRV _sip._udp.plain.example.test"), q.end());
    EXPECT_NE(std::find(q.begin(), q.end(), "A plain.example.test"), q.end());
}

TEST_F(SipDnsTest, LookupStartedUnderTheApplicationLockIsAnsweredAtOnce)
{
    // Idle, the stack thread sleeps until its next timer or keep-alive (many seconds); a look-up
    // started while the application holds the lock must wake it to poll the resolver's socket,
    // so the request arrives within the usual deadline.
    RawPeer peer;
    dns.AddA("locked.example.test", "127.0.0.1");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        SipStackLock lock(stack);
        ASSERT_GT(SendOptions("sip:svc@locked.example.test:" + std::to_string(peer.port())), 0);
    }
    EXPECT_TRUE(peer.ReceiveRequest("OPTIONS"));
}

TEST_F(SipDnsTest, UnknownNameEndsTheTransactionWithAFailure)
{
    ASSERT_GT(SendOptions("sip:svc@nowhere.example.test"), 0);
    auto failed = WaitFor(stack, SipEventType::kMessageRequestFailure, 8000);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->StatusCode(), 0);
}

}  // namespace
}  // namespace orvale::sip

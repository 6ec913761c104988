// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers: an ICE transport with its received packets and completions recorded, the SDP it
// would publish, and a whole negotiation between two of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ice/ice_transport.h"

namespace orvale::test {

class IcePeer {
public:
    explicit IcePeer(const IceTransportConfig& config = {}) : t_(IceTransportNew(config))
    {
        IceSetCallbacks(t_, OnRtp, OnRtcp, OnCompletion, this);
    }
    ~IcePeer() { IceShutdown(t_); }
    IcePeer(const IcePeer&) = delete;
    IcePeer& operator=(const IcePeer&) = delete;

    IceTransport* t() const { return t_; }

    // The SDP this side would send: c= and m= from the default candidate of component 1, the
    // "rtcp" attribute from that of component 2, then the ICE lines.
    IceSdp LocalSdp()
    {
        IceDefaultAddress def[2];
        EXPECT_EQ(IceGetDefaultAddresses(t_, def), 0);
        IceSdp sdp;
        sdp.connection_address = def[0].address;
        sdp.media.resize(1);
        sdp.media[0].port = def[0].port;
        if (def[1].port != 0) {
            sdp.media[0].attributes.push_back(
                {"rtcp", std::to_string(def[1].port) + " IN IP4 " + def[1].address});
        }
        EXPECT_EQ(IceAddLocalToSdp(t_, &sdp, 0), 0);
        return sdp;
    }

    // Waits for a completion with this result.
    bool WaitCompletion(int result, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (int r : completions_) {
                if (r == result) {
                    return true;
                }
            }
            return false;
        });
    }
    // Waits until `count` packets arrived on the component (1 RTP, 2 RTCP).
    bool WaitPackets(int component, size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return Packets(component).size() >= count; });
    }
    std::vector<std::string> Received(int component)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return Packets(component);
    }
    std::vector<int> Completions()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return completions_;
    }

private:
    std::vector<std::string>& Packets(int component) { return component == 1 ? rtp_ : rtcp_; }
    static void Record(void* user, int component, const void* data, int length)
    {
        auto* self = static_cast<IcePeer*>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->Packets(component).emplace_back(static_cast<const char*>(data), length);
        }
        self->changed_.notify_all();
    }
    static void OnRtp(void* user, const void* data, int length) { Record(user, 1, data, length); }
    static void OnRtcp(void* user, const void* data, int length) { Record(user, 2, data, length); }
    static void OnCompletion(void* user, int result)
    {
        auto* self = static_cast<IcePeer*>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->completions_.push_back(result);
        }
        self->changed_.notify_all();
    }

    IceTransport* t_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> rtp_;
    std::vector<std::string> rtcp_;
    std::vector<int> completions_;
};

// Creates both instances and sessions, exchanges SDP, starts the checks on both sides and waits
// for both to report negotiation.
inline void Negotiate(IcePeer& caller, IcePeer& callee)
{
    ASSERT_EQ(IceCreate(caller.t()), 0);
    ASSERT_EQ(IceCreate(callee.t()), 0);
    ASSERT_EQ(IceInitSession(caller.t(), true), 0);
    ASSERT_EQ(IceInitSession(callee.t(), false), 0);
    ASSERT_EQ(IceParseRemoteSdp(callee.t(), caller.LocalSdp(), 0), 0);
    ASSERT_EQ(IceParseRemoteSdp(caller.t(), callee.LocalSdp(), 0), 0);
    ASSERT_EQ(IceStartNegotiation(callee.t()), 0);
    ASSERT_EQ(IceStartNegotiation(caller.t()), 0);
    ASSERT_TRUE(caller.WaitCompletion(kIceNegotiated));
    ASSERT_TRUE(callee.WaitCompletion(kIceNegotiated));
}

// Sends a few numbered packets on each component in both directions and checks that each side
// received what the other sent, in content.
inline void ExpectTwoWayData(IcePeer& a, IcePeer& b)
{
    for (IcePeer* from : {&a, &b}) {
        IcePeer* to = from == &a ? &b : &a;
        for (int component = 1; component <= 2; ++component) {
            const std::string packet =
                "packet c" + std::to_string(component) + (from == &a ? " from a" : " from b");
            // A few sends: the first may race the peer's last check on a UDP path.
            for (int i = 0; i < 5; ++i) {
                ASSERT_EQ(
                    IceSend(from->t(), component, packet.data(), static_cast<int>(packet.size())),
                    0);
            }
            ASSERT_TRUE(to->WaitPackets(component, 1)) << packet;
            EXPECT_EQ(to->Received(component).front(), packet);
        }
    }
}

}  // namespace orvale::test

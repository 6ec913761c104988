// SPDX-License-Identifier: GPL-3.0-or-later
// The core over its real signalling layer and media engine (null audio): network state changes
// and accounts, the account list with its deleted entries purged by the tick, bandwidth limits,
// the listening port and the contact.
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "core/log_lines.h"
#include "core/network_monitor.h"
#include "core/ua_core.h"
#include "signalling/sdp_conversion.h"
#include "signalling/signalling.h"
#include "sipstack/test_peer.h"

namespace orvale {
namespace {

time_t g_now = 1000000;
time_t TestClock()
{
    return g_now;
}

struct Reports {
    std::vector<std::pair<int, int>> registrations;
};

class UaCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ORVALE_AUDIO", "null", 1);
        CoreCallbacks callbacks{};
        callbacks.registration_state_changed = [](UaCore* core, ProxyConfig*, int state,
                                                  const char*, int code) {
            static_cast<Reports*>(core->user_data)->registrations.emplace_back(state, code);
        };
        core_.clock = TestClock;
        ASSERT_EQ(ua_core_create(&core_, &callbacks, &reports_), 0);
        core_.auto_net_state_monitor = false;
    }
    void TearDown() override { ua_core_destroy(&core_); }

    ProxyConfig* AddAccount(const std::string& user)
    {
        auto config = std::make_unique<ProxyConfig>();
        EXPECT_EQ(proxy_config_set_identity(*config, "sip:" + user + "@127.0.0.1:9"), 0);
        EXPECT_EQ(proxy_config_set_server_addr(*config, "127.0.0.1:9"), 0);
        config->reg_sendregister = true;
        ProxyConfig* added = ua_core_add_proxy(&core_, std::move(config));
        EXPECT_NE(added, nullptr);
        return added;
    }

    UaCore core_;
    Reports reports_;
};

TEST_F(UaCoreTest, NetworkDownIsSaidOnceAndUpRegistersAgain)
{
    LogLines log;
    ProxyConfig* config = AddAccount("1001");
    ua_core_set_network_reachable(&core_, false, g_now);
    ua_core_iterate(&core_);  // the network is down: no REGISTER, and the account says why
    ASSERT_EQ(reports_.registrations.size(), 1u);
    EXPECT_EQ(reports_.registrations.back(), std::make_pair(4, 0));
    EXPECT_FALSE(config->commit);
    ua_core_set_network_reachable(&core_, false, g_now);
    EXPECT_EQ(reports_.registrations.size(), 1u);  // once

    proxy_config_set_registration(config, true, kRegistrationOk, "", 200);
    ua_core_set_network_reachable(&core_, false, g_now);
    EXPECT_FALSE(config->registered);
    EXPECT_EQ(reports_.registrations.back(), std::make_pair(4, 0));
    EXPECT_TRUE(log.Contains("Network state is now [DOWN]"));

    ua_core_set_network_reachable(&core_, true, g_now);
    EXPECT_TRUE(log.Contains("Network state is now [UP]"));
    EXPECT_TRUE(config->commit);
    ua_core_iterate(&core_);
    EXPECT_EQ(reports_.registrations.back(), std::make_pair(1, 0));  // in progress
    EXPECT_FALSE(config->commit);
}

TEST_F(UaCoreTest, AServerReachableWithoutAWayOutCountsAsUp)
{
    // The probe address leads nowhere but to this host, as on a machine with only a local
    // network (or none): the public probe alone finds the network down.
    ASSERT_FALSE(ApplyProvisioning("probe_ipv4=127.0.0.1\n", "test").has_value());
    std::string address = "x";
    EXPECT_FALSE(ua_core_network_up(&core_, &address));
    EXPECT_EQ(address, "");

    // A server of the list on this host is reachable.
    ua_core_set_known_servers(&core_, {"127.0.0.1:5060"});
    EXPECT_TRUE(ua_core_network_up(&core_, &address));
    EXPECT_EQ(address, "127.0.0.1");
    ua_core_set_known_servers(&core_, {"sip.example.invalid:5060"});  // names are not looked up
    EXPECT_FALSE(ua_core_network_up(&core_));

    // So is an account's server, and the automatic check then registers it.
    ProxyConfig* config = AddAccount("1001");
    EXPECT_TRUE(ua_core_network_up(&core_, &address));
    EXPECT_EQ(address, "127.0.0.1");
    core_.auto_net_state_monitor = true;
    ASSERT_EQ(ua_core_set_sip_ports(&core_, kAnySipPort, 0, 0, 0), 0);
    ua_core_iterate(&core_);
    EXPECT_TRUE(core_.network_reachable);
    EXPECT_EQ(config->contact_address, "127.0.0.1");
    ASSERT_FALSE(reports_.registrations.empty());
    EXPECT_EQ(reports_.registrations.back().first, 1);  // REGISTER sent
    ResetSettingsToBuiltIn();
}

TEST_F(UaCoreTest, RemovedAccountsArePurgedAfterFiveSeconds)
{
    LogLines log;
    AddAccount("1001");
    ProxyConfig* second = AddAccount("1002");
    ua_core_set_default_proxy(&core_, second);
    int position = -2;
    EXPECT_EQ(ua_core_get_default_proxy(&core_, &position), second);
    EXPECT_EQ(position, 1);

    ProxyConfig stray;
    ua_core_set_default_proxy(&core_, &stray);
    EXPECT_EQ(ua_core_get_default_proxy(&core_), nullptr);
    EXPECT_TRUE(log.Contains("Bad proxy address: it is not in the list !"));

    EXPECT_EQ(ua_core_add_proxy(&core_, std::make_unique<ProxyConfig>()), nullptr);
    EXPECT_EQ(core_.proxies.size(), 2u);

    ua_core_set_default_proxy(&core_, second);
    ua_core_remove_all_proxies(&core_);
    EXPECT_EQ(ua_core_get_default_proxy(&core_), nullptr);
    EXPECT_EQ(core_.deleted_proxies.size(), 2u);
    g_now += 5;
    ua_core_iterate(&core_);
    EXPECT_EQ(core_.deleted_proxies.size(), 2u);
    g_now += 1;
    ua_core_iterate(&core_);
    EXPECT_TRUE(core_.deleted_proxies.empty());
    EXPECT_TRUE(log.Contains("clearing proxy config for [sip:127.0.0.1:9]"));
}

TEST_F(UaCoreTest, BandwidthLimitsFollowTheAudioEstimate)
{
    EXPECT_EQ(core_.audio_bandwidth, 80);  // 64 kbit/s codecs are the widest enabled
    ua_core_set_bandwidth_limits(&core_, 512, 0);
    EXPECT_EQ(core_.audio_upload_limit, 80);
    EXPECT_EQ(core_.video_upload_limit, 422);
    EXPECT_EQ(core_.audio_download_limit, -1);
    EXPECT_EQ(core_.video_download_limit, -1);
}

TEST_F(UaCoreTest, ListensAndGuessesItsContact)
{
    // Nothing listens before the owner gives a port; a port the system chooses is read back.
    EXPECT_FALSE(core_.sal->running);
    EXPECT_EQ(ua_core_sip_port(&core_), 0);
    ASSERT_EQ(ua_core_set_sip_ports(&core_, kAnySipPort, 0, 0, 0), 0);
    EXPECT_TRUE(core_.sal->running);
    EXPECT_GT(core_.udp_port, 0);
    EXPECT_EQ(ua_core_sip_port(&core_), core_.udp_port);
    const std::string contact = ua_core_get_primary_contact(&core_);
    EXPECT_EQ(contact.rfind("sip:guest@", 0), 0u) << contact;
    EXPECT_EQ(ua_core_set_primary_contact(&core_, "not a contact"), -1);
    EXPECT_EQ(ua_core_set_primary_contact(&core_, "sip:me@127.0.0.1"), 0);
    core_.guess_hostname = false;
    EXPECT_EQ(ua_core_get_primary_contact(&core_), "sip:me@127.0.0.1");
}

TEST_F(UaCoreTest, AnotherCoresEndLeavesThePayloadTypes)
{
    const size_t codecs = codec_list_from_profile(core_.payload_profile, false).size();
    ASSERT_GT(codecs, 0u);
    ASSERT_NE(core_.payload_profile.Get(0), nullptr);  // PCMU
    {
        UaCore other;
        ASSERT_EQ(ua_core_create(&other, nullptr, nullptr), 0);
        EXPECT_EQ(ua_core_sip_port(&other), 0);  // a second core takes no port by itself
        EXPECT_EQ(other.sal->payload_profile, &other.payload_profile);
        ua_core_destroy(&other);
    }
    // The SDP reading of this core still names a payload listed without an rtpmap.
    ASSERT_EQ(core_.sal->payload_profile, &core_.payload_profile);
    MediaDescription* md = media_description_new();
    ASSERT_EQ(sdp_text_to_media_description("v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=-\r\n"
                                            "c=IN IP4 10.0.0.2\r\nt=0 0\r\n"
                                            "m=audio 4000 RTP/AVP 0\r\n",
                                            md, core_.sal->payload_profile),
              0);
    ASSERT_EQ(md->streams[0].payloads.size(), 1u);
    EXPECT_EQ(md->streams[0].payloads[0].mime_type, "PCMU");
    media_description_unref(md);
    EXPECT_EQ(codec_list_from_profile(core_.payload_profile, false).size(), codecs);
}

TEST_F(UaCoreTest, NextTickFollowsTheTimers)
{
    EXPECT_EQ(ua_core_next_tick_ms(&core_), -1);  // nothing scheduled

    // Network monitoring: the first check at once; the presence start comes 4 s after the
    // network state was first known.
    core_.auto_net_state_monitor = true;
    EXPECT_EQ(ua_core_next_tick_ms(&core_), 0);
    ua_core_iterate(&core_);
    EXPECT_EQ(ua_core_next_tick_ms(&core_), 4000);
    g_now += 4;
    EXPECT_EQ(ua_core_next_tick_ms(&core_), 0);
    ua_core_iterate(&core_);
    EXPECT_TRUE(core_.presence_subscriptions_started);
    // Watching rtnetlink the core looks again only when the network changes; without it every
    // 5 s.
    EXPECT_EQ(ua_core_next_tick_ms(&core_), network_monitor_watching(&core_) ? -1 : 1000);
    core_.auto_net_state_monitor = false;

    // An account: its REGISTER is due at once, then its refresh 15 s before it expires.
    core_.register_only_when_network_up = false;
    ASSERT_EQ(ua_core_set_sip_ports(&core_, kAnySipPort, 0, 0, 0), 0);
    const int port = core_.udp_port;
    sip::test::RawPeer registrar;
    auto account = std::make_unique<ProxyConfig>();
    ASSERT_EQ(proxy_config_set_identity(*account, "sip:1001@127.0.0.1"), 0);
    ASSERT_EQ(
        proxy_config_set_server_addr(*account, "127.0.0.1:" + std::to_string(registrar.port())), 0);
    account->reg_sendregister = true;
    account->expires = 600;
    ProxyConfig* config = ua_core_add_proxy(&core_, std::move(account));
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(ua_core_next_tick_ms(&core_), 0);
    ua_core_iterate(&core_);
    sip::SipMessage request = registrar.ReceiveRequest("REGISTER");
    ASSERT_TRUE(request);
    EXPECT_EQ(ua_core_next_tick_ms(&core_), -1);  // waiting for the answer
    // As a registrar answers: the Via says where the request came from (RFC 3581).
    std::string ok = sip::test::AnswerText(request, 200, "OK");
    ok.replace(ok.find(";rport"), 6, ";rport=" + std::to_string(port) + ";received=127.0.0.1");
    registrar.SendTo(ok, port);
    for (int i = 0; i < 300 && !proxy_config_is_registered(config); ++i) {
        pollfd wake{ua_core_event_fd(&core_), POLLIN, 0};
        poll(&wake, 1, 10);
        ua_core_iterate(&core_);
    }
    ASSERT_TRUE(proxy_config_is_registered(config));
    EXPECT_GT(ua_core_next_tick_ms(&core_), 580000);
    EXPECT_LE(ua_core_next_tick_ms(&core_), 585000);

    // A removed account is purged once more than 5 s have passed.
    ua_core_remove_proxy(&core_, config);
    EXPECT_EQ(ua_core_next_tick_ms(&core_), 6000);
    g_now += 6;
    EXPECT_EQ(ua_core_next_tick_ms(&core_), 0);
    ua_core_iterate(&core_);
    EXPECT_TRUE(core_.deleted_proxies.empty());
}

}  // namespace
}  // namespace orvale

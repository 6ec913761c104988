// SPDX-License-Identifier: GPL-3.0-or-later
// Tables of the core's rules: state names, dial rules, call-log status and book, codec ranking and
// reordering, bandwidth, credentials lookup, account data, SIP addresses, ENUM texts, friends.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "core/auth_info.h"
#include "core/call_log.h"
#include "core/call_state.h"
#include "core/codec_list.h"
#include "core/dial_rules.h"
#include "core/enum_lookup.h"
#include "core/friend.h"
#include "core/log_lines.h"
#include "core/proxy_config.h"
#include "core/sip_address.h"

namespace orvale {
namespace {

TEST(CallStateTest, NamesCoverTheTwentyStatesAndNothingElse)
{
    // Valid states run from 0 to 19; 20 and -1, one step outside each end, give "undefined state".
    EXPECT_STREQ(call_state_name(0), "CallIdle");
    EXPECT_STREQ(call_state_name(CallState::CallStreamsRunning), "CallStreamsRunning");
    EXPECT_STREQ(call_state_name(13), "CallRefered");
    EXPECT_STREQ(call_state_name(19), "CallUpdated");
    EXPECT_STREQ(call_state_name(20), "undefined state");
    EXPECT_STREQ(call_state_name(-1), "undefined state");
}

struct NormaliseCase {
    const char* number;
    const char* prefix;
    bool escape;
    size_t size;
    const char* expected;
};

TEST(DialRulesTest, NormalisesNumbersByTable)
{
    // Each case gives the number, the prefix, whether '+' becomes "00", the buffer size and the
    // result; blanks, parentheses, '-' and '/' are dropped before the prefix rule, a shorter
    // number gets the prefix in front, and the size counts a terminating byte, so 5 keeps only 4
    // characters.
    const NormaliseCase cases[] = {
        {"+8613912345678", "", true, 384, "008613912345678"},
        {"+8613912345678", "", false, 384, "+8613912345678"},
        {"+86 (139) 1234-5678", "", true, 384, "008613912345678"},
        {"(010) 1234-5678 9", "55", false, 384, "010123456789"},  // 12 digits: no prefix
        {"139 1234 5678", "9", false, 384, "13912345678"},        // 11 digits: no prefix
        {"0123456789", "9", false, 384, "9123456789"},            // 10 digits lose the first
        {"12345", "9", false, 384, "912345"},
        {"+12345", "9", true, 384, "0012345"},  // a "+" number gets no prefix
        {"alice", "9", true, 384, "alice"},     // not a number: unchanged
        {"12a45", "9", true, 384, "12a45"},
        {"+1", "", true, 2, "+"},  // buffer too small to escape
        {"123456789", "", false, 5, "1234"},
        {"1/2-3", "", false, 384, "123"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_number(c.number, c.prefix, c.escape, c.size), c.expected)
            << c.number << " prefix " << c.prefix;
    }
    // An empty string is not a phone number, while separators and '+' are accepted around even a
    // single digit.
    EXPECT_FALSE(is_phone_number(""));
    EXPECT_TRUE(is_phone_number("+ ()-/1"));
}

TEST(DialRulesTest, LogsFlatteningAndPrefixDecision)
{
    LogLines log;
    // "12-34" flattens to the four digits "1234", so the prefix 7 is wanted; a number starting
    // with '+' gets none.
    normalize_number("12-34", "7", false, 128);
    EXPECT_TRUE(log.Contains("Flattened number is '1234'"));
    EXPECT_TRUE(log.Contains("Need to prefix with 7"));
    normalize_number("+1234", "7", false, 128);
    EXPECT_TRUE(log.Contains("No need to add a prefix"));
}

TEST(CallLogTest, StatusAtEndByTable)
{
    // Each case maps the end state and the declined and missed flags to a status: an error is
    // aborted whatever the flags are, and declined outranks missed.
    struct Case {
        CallState state;
        bool declined;
        bool missed;
        int status;
    } cases[] = {
        {CallState::CallError, false, false, kCallLogAborted},
        {CallState::CallError, true, true, kCallLogAborted},
        {CallState::CallEnd, true, false, kCallLogDeclined},
        {CallState::CallEnd, true, true, kCallLogDeclined},  // ring time-out then terminate
        {CallState::CallEnd, false, true, kCallLogMissed},
        {CallState::CallEnd, false, false, kCallLogSuccess},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_log_status_at_end(c.state, c.declined, c.missed), c.status);
    }
    // Only an incoming call that was never answered is missed when the peer ends it.
    EXPECT_TRUE(peer_end_marks_missed(kCallDirectionIncoming, 0));
    EXPECT_FALSE(peer_end_marks_missed(kCallDirectionIncoming, 1000));
    EXPECT_FALSE(peer_end_marks_missed(kCallDirectionOutgoing, 0));
}

TEST(CallLogTest, CompletionSetsDurationAndCountsMissedCalls)
{
    CallLogBook book;
    std::vector<std::string> shown;
    auto show = [&](const std::string& text) { shown.push_back(text); };

    // Complete takes the entry, the status, two times and a callback for messages; the duration is
    // the difference of the times, 1042 - 1000 = 42, and a zero first time gives duration 0, as in
    // the aborted call below.
    CallLog* done = book.Complete(call_log_new(0, "sip:a@h", "sip:b@h", 1000), kCallLogSuccess,
                                  1000, 1042, show);
    EXPECT_EQ(done->status, kCallLogSuccess);
    EXPECT_EQ(done->duration, 42);

    done =
        book.Complete(call_log_new(0, "sip:a@h", "sip:b@h", 1000), kCallLogAborted, 0, 1100, show);
    EXPECT_EQ(done->duration, 0);

    auto entry = call_log_new(1, "sip:c@h", "sip:a@h", 1000);
    done = book.Complete(std::move(entry), kCallLogMissed, 0, 1200, show);
    EXPECT_EQ(done->status, kCallLogMissed);
    book.Complete(call_log_new(1, "sip:c@h", "sip:a@h", 1000), kCallLogMissed, 0, 1300, show);
    // Only the two missed calls produce a message, each with the running count, first in singular
    // and then in plural form.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "You have missed 1 call.");
    EXPECT_EQ(shown[1], "You have missed 2 calls.");
    EXPECT_EQ(book.MissedCalls(), 2);
}

TEST(CallLogTest, KeepsTheNewestFifteen)
{
    CallLogBook book;
    // Of 16 entries the newest, sip:15@h, comes first and the oldest, sip:0@h, is dropped, leaving
    // sip:1@h last.
    for (int i = 0; i < 16; ++i) {
        auto entry = call_log_new(0, "sip:a@h", "sip:" + std::to_string(i) + "@h", 0);
        book.Complete(std::move(entry), kCallLogSuccess, 0, 0, {});
    }
    ASSERT_EQ(book.Entries().size(), 15u);
    EXPECT_EQ(book.Entries().front()->to, "sip:15@h");
    EXPECT_EQ(book.Entries().back()->to, "sip:1@h");
}

TEST(CallLogTest, StartDateIsLocalMinutes)
{
    // The expected text is built with localtime_r and the same format, so the test holds in any
    // time zone; "YYYY-MM-DD HH:MM" is 16 characters.
    const time_t when = 1368000000;
    struct tm local {};
    localtime_r(&when, &local);
    char expected[32];
    strftime(expected, sizeof(expected), "%Y-%m-%d %H:%M", &local);
    EXPECT_EQ(call_log_date(when), expected);
    EXPECT_EQ(call_log_date(when).size(), 16u);
}

// The codec list of the voice engine as the core's profile sees it (L16 and CN are skipped).
PayloadProfile FillProfile()
{
    // Each entry gives the MIME name, payload number, clock rate, channels and normal bitrate; the
    // number is used both as the profile key and as user_data.
    PayloadProfile profile;
    struct Entry {
        const char* name;
        int number;
        int rate;
        int channels;
        int bitrate;
    } entries[] = {
        {"opus", 111, 48000, 2, 32000},       {"G722", 9, 16000, 1, 64000},
        {"PCMU", 0, 8000, 1, 64000},          {"PCMA", 8, 8000, 1, 64000},
        {"GSM", 3, 8000, 1, 13200},           {"G729", 18, 8000, 1, 8000},
        {"telephone-event", 106, 8000, 1, 0}, {"red", 127, 8000, 1, 0},
    };
    for (const auto& e : entries) {
        PayloadType type;
        type.mime_type = e.name;
        type.clock_rate = e.rate;
        type.channels = e.channels;
        type.normal_bitrate = e.bitrate;
        type.user_data = e.number;
        profile.Set(e.number, std::move(type));
    }
    return profile;
}

std::vector<std::string> Names(const CodecList& list)
{
    std::vector<std::string> names;
    for (const auto& codec : list) {
        // Disabled codecs get a trailing '-', so one vector shows both the order and the enabled
        // state.
        names.push_back(codec.mime_type + ((codec.flags & kPayloadTypeEnabled) ? "" : "-"));
    }
    return names;
}

TEST(CodecListTest, RanksOpusFirstAndUnknownNamesLast)
{
    // Lower ranks sort first; "OPUS" ranks 0 as opus does, and G729 ranks like an unknown name,
    // after H263.
    EXPECT_EQ(codec_rank("OPUS"), 0);
    EXPECT_EQ(codec_rank("isac"), 1);
    EXPECT_LT(codec_rank("GSM"), codec_rank("G722"));
    EXPECT_EQ(codec_rank("G729"), codec_rank("nonsense"));
    EXPECT_GT(codec_rank("G729"), codec_rank("H263"));

    const PayloadProfile profile = FillProfile();
    const CodecList audio = codec_list_from_profile(profile, false);
    // The list follows the ranks, with G729 last as an unknown-ranked name, and red does not
    // appear; asked with true, the same profile gives an empty list.
    EXPECT_EQ(Names(audio), (std::vector<std::string>{"opus", "GSM", "G722", "PCMU", "PCMA",
                                                      "telephone-event", "G729"}));
    EXPECT_EQ(audio[0].number, 111);
    EXPECT_TRUE(codec_list_from_profile(profile, true).empty());
}

TEST(CodecListTest, EqualRanksPutTheHigherPayloadNumberFirst)
{
    CodecList list;
    PayloadType a;
    a.mime_type = "PCMU";
    a.number = 0;
    PayloadType b = a;
    b.number = 96;
    // Both PCMU entries rank the same, so the tie goes to the higher payload number, 96, even
    // though 0 was inserted first.
    codec_list_insert_ranked(list, a);
    codec_list_insert_ranked(list, b);
    EXPECT_EQ(list[0].number, 96);
}

TEST(CodecListTest, ReorderEnablesNamedCodecsInOrderAndDisablesTheRest)
{
    const PayloadProfile profile = FillProfile();
    CodecList audio = codec_list_from_profile(profile, false);
    // Names match regardless of case, and an unknown name and a repeated one are skipped; the
    // named codecs come first and enabled, while the rest keep their order and are disabled.
    codec_list_reorder(audio, "pcma,PCMU,nosuch,pcma", profile);
    EXPECT_EQ(Names(audio), (std::vector<std::string>{"PCMA", "PCMU", "opus-", "GSM-", "G722-",
                                                      "telephone-event-", "G729-"}));
    // Only PCMA and PCMU are enabled, both at 64000 bit/s, so the estimate is
    // codec_bandwidth_kbps(64000) = 80; after the next reorder only G729, at 8000 bit/s, is
    // enabled.
    EXPECT_EQ(audio_bandwidth_estimate(audio), 80);
    codec_list_reorder(audio, "G729", profile);
    EXPECT_EQ(Names(audio)[0], "G729");
    EXPECT_EQ(audio_bandwidth_estimate(audio), codec_bandwidth_kbps(8000));
}

TEST(BandwidthTest, EstimateAndLimits)
{
    // By the formula noted for 13200 below, 64000 gives (160 + 40) * 0.4 = 80, 32000 gives (80 +
    // 40) * 0.4 = 48 and 0 gives 40 * 0.4 = 16.
    EXPECT_EQ(codec_bandwidth_kbps(64000), 80);
    EXPECT_EQ(codec_bandwidth_kbps(32000), 48);
    EXPECT_EQ(codec_bandwidth_kbps(13200), 29);  // (33 + 40) * 0.4 = 29.2
    EXPECT_EQ(codec_bandwidth_kbps(0), 16);

    struct Case {
        int limit;
        int audio;
        int video;
    } cases[] = {{0, -1, -1}, {50, 50, 0}, {80, 80, 0}, {100, 80, 10}, {512, 80, 422}};
    // With an audio estimate of 80, a limit of 0 means no limit (-1 for both); up to 80 audio gets
    // the whole limit and video none; above 80 video gets the rest less 10, as 512 - 80 - 10 = 422
    // and 100 - 80 - 10 = 10.
    for (const auto& c : cases) {
        const DirectionLimits limits = compute_direction_limits(c.limit, 80);
        EXPECT_EQ(limits.audio, c.audio) << c.limit;
        EXPECT_EQ(limits.video, c.video) << c.limit;
    }

    PayloadType opus;
    opus.mime_type = "opus";
    opus.clock_rate = 48000;
    opus.normal_bitrate = 32000;
    opus.flags = kPayloadTypeEnabled;
    // Zero limits put no bound; opus needs its 48 kbit/s estimate, so 47 rejects it and 48 passes,
    // and once disabled it is rejected even with no limits.
    EXPECT_TRUE(audio_codec_usable(opus, 0, 0, true));
    EXPECT_TRUE(audio_codec_usable(opus, 0, 48, false));
    EXPECT_FALSE(audio_codec_usable(opus, 47, 0, false));
    EXPECT_FALSE(audio_codec_usable(opus, 100, 300, true));  // wide band under 200 with video
    EXPECT_TRUE(audio_codec_usable(opus, 300, 200, true));
    opus.flags = 0;
    EXPECT_FALSE(audio_codec_usable(opus, 0, 0, false));
}

TEST(AuthInfoTest, FindByRealmFallsBackToAnEntryWithoutRealm)
{
    AuthInfoStore store;
    // Four entries: alice without a realm, bob with a quoted realm, and carol under two realms.
    store.Add({"alice", std::nullopt, "", "pw0", std::nullopt});
    store.Add({"bob", std::string("\"orvale\""), "", "pw1", std::nullopt});
    store.Add({"carol", std::string("r1"), "", "pw2", std::nullopt});
    store.Add({"carol", std::string("r2"), "", "pw3", std::nullopt});

    // A realm-less entry matches any realm, and quotes around a stored realm are ignored when
    // comparing; a user with a single entry is found even when no realm is asked, but with two
    // entries and no realm the answer is ambiguous, so nothing is returned and this is logged.
    EXPECT_EQ(store.Find(std::string("alice"), std::string("orvale"))->password, "pw0");
    EXPECT_EQ(store.Find(std::string("bob"), std::string("orvale"))->password, "pw1");
    EXPECT_EQ(store.Find(std::string("bob"), std::string("other")), nullptr);
    EXPECT_EQ(store.Find(std::string("carol"), std::string("r2"))->password, "pw3");
    EXPECT_EQ(store.Find(std::string("dave"), std::nullopt), nullptr);
    EXPECT_EQ(store.Find(std::string("bob"), std::nullopt)->password, "pw1");
    EXPECT_EQ(store.Find(std::nullopt, std::nullopt), nullptr);

    LogLines log;
    EXPECT_EQ(store.Find(std::string("carol"), std::nullopt), nullptr);  // two entries
    EXPECT_TRUE(log.Contains("There are several auth info for username 'carol'"));
}

TEST(AuthInfoTest, AddingForTheSameUserWithoutRealmReplacesTheEntry)
{
    AuthInfoStore store;
    AuthInfo* first = store.Add({"alice", std::nullopt, "", "old", std::nullopt});
    first->usage = 3;
    first->works = true;
    // A second realm-less entry for the same user replaces the first outright, so its usage and
    // works marks go back to 0 and false.
    store.Add({"alice", std::nullopt, "", "new", std::nullopt});
    ASSERT_EQ(store.Entries().size(), 1u);
    EXPECT_EQ(store.Entries().front().password, "new");
    EXPECT_EQ(store.Entries().front().usage, 0);
    EXPECT_FALSE(store.Entries().front().works);
}

TEST(ProxyConfigTest, ServerAddressAndIdentity)
{
    ProxyConfig config;
    // A bare host:port gets the sip: scheme, URI parameters such as ;lr are dropped, and an empty
    // text clears the address, while a text that does not parse returns -1 and is logged.
    EXPECT_EQ(proxy_config_set_server_addr(config, "127.0.0.1:5070"), 0);
    EXPECT_EQ(config.server_address, "sip:127.0.0.1:5070");
    EXPECT_EQ(proxy_config_set_server_addr(config, "sip:proxy.example.net;lr"), 0);
    EXPECT_EQ(config.server_address, "sip:proxy.example.net");
    EXPECT_EQ(proxy_config_set_server_addr(config, ""), 0);
    EXPECT_TRUE(config.server_address.empty());
    {
        LogLines log;
        EXPECT_EQ(proxy_config_set_server_addr(config, "sip:"), -1);
        EXPECT_TRUE(log.Contains("Could not parse sip:"));
    }

    // The identity sets the domain from its host; an address without a user, or an empty one,
    // returns -1 and leaves the earlier identity in place.
    EXPECT_EQ(proxy_config_set_identity(config, "sip:alice@example.net:5070"), 0);
    EXPECT_EQ(config.domain, "example.net");
    EXPECT_EQ(proxy_config_set_identity(config, "sip:example.net"), -1);
    EXPECT_EQ(proxy_config_set_identity(config, ""), -1);
    EXPECT_EQ(config.identity, "sip:alice@example.net:5070");

    config.dial_escape_plus = true;
    // With dial_escape_plus set, the config's number rules turn '+' into "00".
    EXPECT_EQ(proxy_config_normalize_number(config, "+4930123", 384), "004930123");
}

TEST(SipAddressTest, ParsesRendersAndCompares)
{
    // A quoted display name, the port and the parameters survive a parse and render round trip;
    // after the name and parameters are cleared and the port is set to 5060, the address renders
    // without them and leaves the default port out.
    auto a = SipAddress::Parse("\"Alice Liddell\" <sip:alice@example.net:5070;transport=udp>");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->display_name, "Alice Liddell");
    EXPECT_EQ(a->user, "alice");
    EXPECT_EQ(a->host, "example.net");
    EXPECT_EQ(a->PortOr5060(), 5070);
    EXPECT_EQ(a->ToString(), "\"Alice Liddell\" <sip:alice@example.net:5070;transport=udp>");
    a->SetPort(5060);
    a->display_name.clear();
    a->ClearParams();
    EXPECT_EQ(a->ToString(), "sip:alice@example.net");

    auto b = SipAddress::Parse("sip:alice@example.net:5060");
    ASSERT_TRUE(b);
    // The two compare equal with the same user, host and port; changing only the port to 5061
    // makes them differ.
    EXPECT_TRUE(sip_address_weak_equal(*a, *b));
    b->SetPort(5061);
    EXPECT_FALSE(sip_address_weak_equal(*a, *b));

    // Only sip: addresses parse, so a bare name, a tel: URI and an empty text give nothing;
    // sip_address_user gives an empty user when the address has none.
    EXPECT_FALSE(SipAddress::Parse("alice"));
    EXPECT_FALSE(SipAddress::Parse("tel:+123"));
    EXPECT_FALSE(SipAddress::Parse(""));
    EXPECT_EQ(sip_address_user("<sip:1001@10.0.0.1>"), "1001");
    EXPECT_EQ(sip_address_user("sip:10.0.0.1"), "");
}

TEST(EnumTest, AddressFormDomainAndRegexp)
{
    // An ENUM address is sip: followed only by digits, with trailing blanks allowed; the domain
    // reverses the digits, one label each, under e164.arpa, so 4930123 gives
    // 3.2.1.0.3.9.4.e164.arpa, and only a sip: replacement in the regexp is accepted.
    EXPECT_TRUE(is_enum_address("sip:4930123"));
    EXPECT_TRUE(is_enum_address("sip:4930123  "));
    EXPECT_FALSE(is_enum_address("sip:49a30"));
    EXPECT_FALSE(is_enum_address("sip:"));
    EXPECT_FALSE(is_enum_address("sip:alice@h"));
    EXPECT_FALSE(is_enum_address("4930123"));
    EXPECT_EQ(enum_domain("sip:4930123"), "3.2.1.0.3.9.4.e164.arpa");
    EXPECT_EQ(enum_sip_from_regexp("!^.*$!sip:info@example.net!"), "sip:info@example.net");
    EXPECT_EQ(enum_sip_from_regexp("!^.*$!mailto:info@example.net!"), std::nullopt);
    EXPECT_EQ(enum_sip_from_regexp("sip:"), std::nullopt);
}

TEST(FriendTest, PolicyNamesAndStatusMapping)
{
    EXPECT_STREQ(friend_policy_name(kFriendPolicyAccept), "accept");
    EXPECT_STREQ(friend_policy_name(kFriendPolicyDeny), "deny");
    LogLines log;
    // An out-of-range policy falls back to "wait" and is logged.
    EXPECT_STREQ(friend_policy_name(7), "wait");
    EXPECT_TRUE(log.Contains("Invalid policy enum value."));
    // Pairs of notified and resulting status: the tested values 0, 1, 7 and 8 keep theirs, 9
    // becomes 8, and 10 and -1 become 0; when sending, 9 is kept and 10 becomes 0.
    const int notified[][2] = {{0, 0}, {1, 1}, {7, 7}, {8, 8}, {9, 8}, {10, 0}, {-1, 0}};
    for (const auto& c : notified) {
        EXPECT_EQ(friend_status_from_notify(c[0]), c[1]) << c[0];
    }
    EXPECT_EQ(friend_status_to_send(9), 9);
    EXPECT_EQ(friend_status_to_send(10), 0);
}

}  // namespace
}  // namespace orvale

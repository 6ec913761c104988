// SPDX-License-Identifier: GPL-3.0-or-later
// RC4 transform against published vectors and OpenSSL, the key store rules, and key changes seen
// whole by concurrent scramblers.
// RC4_set_key/RC4 are deprecated in OpenSSL 3 but remain the reference used here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rc4.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scramble/rc4.h"
#include "scramble/scramble.h"

namespace orvale {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<uint8_t> Keystream(const std::vector<uint8_t>& key, size_t length)
{
    std::vector<uint8_t> buffer(length, 0);
    Rc4Transform(key.data(), key.size(), buffer.data(), buffer.size());
    return buffer;
}

std::vector<uint8_t> OpenSslRc4(const std::vector<uint8_t>& key, std::vector<uint8_t> data)
{
    RC4_KEY schedule;
    RC4_set_key(&schedule, static_cast<int>(key.size()), key.data());
    RC4(&schedule, data.size(), data.data(), data.data());
    return data;
}

std::vector<uint8_t> StoredKeyScramble(std::vector<uint8_t> data)
{
    ScrambleBuffer(data.data(), static_cast<int>(data.size()));
    return data;
}

std::string StoredKey()
{
    uint8_t key[256];
    const size_t length = CopyScrambleKey(key);
    return std::string(reinterpret_cast<char*>(key), length);
}

TEST(Rc4, MatchesRfc6229AndOpenSsl)
{
    // RFC 6229, keystream bytes 0..31 for the keys 0x01 0x02 ... of several lengths.
    const struct {
        const char* key;
        const char* stream;
    } vectors[] = {
        {"0102030405", "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
        {"01020304050607", "293f02d47f37c9b633f2af5285feb46be620f1390d19bd84e2e0fd752031afc1"},
        {"0102030405060708", "97ab8a1bf0afb96132f2f67258da15a88263efdb45c4a18684ef87e6b19e5b09"},
        {"0102030405060708090a", "ede3b04643e586cc907dc2185170990203516ba78f413beb223aa5d4d2df6711"},
        {"0102030405060708090a0b0c0d0e0f10",
         "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
        {"0102030405060708090a0b0c0d0e0f101112131415161718",
         "0595e57fe5f0bb3c706edac8a4b2db11dfde31344a1af769c74f070aee9e2326"},
        {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
         "eaa6bd25880bf93d3f5d1e4ca2611d91cfa45c9f7e714b54bdfa80027cb14380"},
    };
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.key);
        EXPECT_EQ(Keystream(FromHex(vector.key), 32), FromHex(vector.stream));
    }

    // Random keys of every length class and buffers from empty to beyond one SIP datagram,
    // against OpenSSL's RC4.
    std::mt19937 random(6229);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> key(1 + random() % 255);
        std::vector<uint8_t> data(random() % 4100);
        for (auto& b : key) b = static_cast<uint8_t>(random());
        for (auto& b : data) b = static_cast<uint8_t>(random());
        std::vector<uint8_t> ours = data;
        Rc4Transform(key.data(), key.size(), ours.data(), ours.size());
        ASSERT_EQ(ours, OpenSslRc4(key, data)) << "key length " << key.size();
    }
}

// ScrambleBuffer runs from the schedule kept for the stored key: after every key change, to a
// longer or a shorter key or back to an earlier one, its output is RC4 under exactly that key.
TEST(Scramble, StoredScheduleFollowsEveryKeyChange)
{
    std::mt19937 random(3261);
    std::vector<std::vector<uint8_t>> keys;
    for (size_t length : {255, 1, 16, 15, 7, 200, 2}) {
        std::vector<uint8_t> key(length);
        for (auto& b : key) {
            b = static_cast<uint8_t>(1 + random() % 255);  // no NUL inside
        }
        keys.push_back(key);
    }
    keys.push_back(keys[3]);  // an earlier key again
    keys.push_back(keys[3]);  // and the same key twice in a row
    for (const auto& key : keys) {
        SCOPED_TRACE(key.size());
        const std::string text(key.begin(), key.end());
        SetScrambleKey(text.c_str(), static_cast<int>(text.size()));
        for (size_t length : {1, 172, 1000}) {
            std::vector<uint8_t> data(length);
            for (auto& b : data) {
                b = static_cast<uint8_t>(random());
            }
            EXPECT_EQ(StoredKeyScramble(data), OpenSslRc4(key, data)) << "buffer of " << length;
        }
    }
}

// Exit code 0 when an empty store leaves buffers as they are and counts as scrambling off even
// with the flags on, and a first key switches scrambling on.
void CheckEmptyStoreThenFirstKey()
{
    std::vector<uint8_t> data = {'I', 'N', 'V', 'I', 'T', 'E'};
    SetSipScrambling(1);
    SetRtpScrambling(1);
    const bool unchanged = StoredKeyScramble(data) == data;
    const bool off = !SipScramblingActive() && !RtpScramblingActive();
    const bool flagsKept = SipScramblingFlag() && RtpScramblingFlag();
    SetScrambleKey("k", 1);
    const bool onWithKey = SipScramblingActive() && RtpScramblingActive();
    std::exit(unchanged && off && flagsKept && onWithKey ? 0 : 1);
}

// Runs in a fresh process: the store is empty only until the first key is set.
TEST(ScrambleDeathTest, EmptyStoreLeavesBuffersAndCountsAsScramblingOff)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CheckEmptyStoreThenFirstKey(), ::testing::ExitedWithCode(0), "");
}

TEST(Scramble, TransformIsItsOwnInverseAndHasNoNonce)
{
    SetScrambleKey("service-key-015", 15);
    const std::string text = "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;rport\r\n";
    std::vector<uint8_t> once(text.begin(), text.end());
    ScrambleBuffer(once.data(), static_cast<int>(once.size()));
    EXPECT_NE(std::string(once.begin(), once.end()), text);
    EXPECT_EQ(once.size(), text.size());

    std::vector<uint8_t> again(text.begin(), text.end());
    ScrambleBuffer(again.data(), static_cast<int>(again.size()));
    EXPECT_EQ(once, again) << "the same content must scramble to the same bytes";

    ScrambleBuffer(once.data(), static_cast<int>(once.size()));
    EXPECT_EQ(std::string(once.begin(), once.end()), text);

    // Each buffer starts at the first keystream byte: a suffix scrambled alone matches the first
    // bytes of the keystream, not the continuation.
    const std::vector<uint8_t> key = {'s', 'e', 'r', 'v', 'i', 'c', 'e', '-', 'k', 'e', 'y', '-', '0', '1', '5'};
    EXPECT_EQ(StoredKeyScramble(std::vector<uint8_t>(8, 0)), Keystream(key, 8));
}

TEST(Scramble, KeyStoreRules)
{
    SetScrambleKey("first-key", 9);
    ASSERT_EQ(StoredKey(), "first-key");

    EXPECT_EQ(SetScrambleKey("", 5), 0);
    EXPECT_EQ(StoredKey(), "first-key") << "an empty key keeps the previous one";
    EXPECT_EQ(SetScrambleKey(nullptr, 5), 0);
    EXPECT_EQ(StoredKey(), "first-key") << "an absent key keeps the previous one";

    SetScrambleKey("abcdef", 3);
    EXPECT_EQ(StoredKey(), "abc") << "only `length` characters are stored";

    SetScrambleKey("xy", 10);
    EXPECT_EQ(StoredKey(), "xy") << "the copy stops at the key's NUL and the old bytes are cleared";

    const std::string longKey(400, 'L');
    SetScrambleKey(longKey.c_str(), 400);
    EXPECT_EQ(StoredKey(), std::string(255, 'L')) << "the stored key stays terminated";

    const struct {
        int value;
        bool on;
    } flags[] = {{2, true}, {1, true}, {0, false}, {-1, false}, {100, true}};
    for (const auto& flag : flags) {
        SetRtpScrambling(flag.value);
        SetSipScrambling(flag.value);
        EXPECT_EQ(RtpScramblingFlag(), flag.on) << flag.value;
        EXPECT_EQ(SipScramblingFlag(), flag.on) << flag.value;
    }
}

// Scramblers on four threads while the key flips between two keys of different lengths: every
// result is the transform under one whole key.
TEST(Scramble, ConcurrentKeyChangesAreSeenWhole)
{
    const std::string keyA = "AAAAAAAAAAAAAAA";
    const std::string keyB = "bcdefgh";
    std::vector<uint8_t> plain(172);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
    auto under = [&](const std::string& key) {
        std::vector<uint8_t> out = plain;
        Rc4Transform(reinterpret_cast<const uint8_t*>(key.data()), key.size(), out.data(), out.size());
        return out;
    };
    const std::vector<uint8_t> expectA = under(keyA);
    const std::vector<uint8_t> expectB = under(keyB);
    SetScrambleKey(keyA.c_str(), static_cast<int>(keyA.size()));

    std::atomic<bool> stop{false};
    std::atomic<long> torn{0};
    std::atomic<long> seenA{0};
    std::atomic<long> seenB{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            std::vector<uint8_t> buffer(plain.size());
            for (int n = 0; n < 20000; ++n) {
                buffer = plain;
                ScrambleBuffer(buffer.data(), static_cast<int>(buffer.size()));
                if (buffer == expectA) {
                    ++seenA;
                } else if (buffer == expectB) {
                    ++seenB;
                } else {
                    ++torn;
                }
            }
        });
    }
    std::thread writer([&] {
        for (long n = 0; !stop.load(); ++n) {
            const std::string& key = (n & 1) ? keyB : keyA;
            SetScrambleKey(key.c_str(), static_cast<int>(key.size()));
        }
    });
    for (auto& reader : readers) reader.join();
    stop = true;
    writer.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(seenA.load() + seenB.load(), 4 * 20000);
}

}  // namespace
}  // namespace orvale

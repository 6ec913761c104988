// SPDX-License-Identifier: GPL-3.0-or-later
// Key store shared by SIP and RTP scrambling: written rarely (settings), read per datagram.
//
// The store keeps the key and the RC4 key schedule made from it, so a buffer costs a copy of the
// 256-byte schedule instead of a full schedule run; the schedule is made again only when the key
// changes. The store is a sequence lock over atomic words: the writer makes the sequence odd,
// rewrites key and schedule, and makes it even again; a reader copies what it needs and retries
// when the sequence moved or was odd. The words are written with release and read with acquire
// order (no fences). Readers never block and never see half of a key change; every access is
// atomic, so the scheme is free of data races in the C++ memory model and clean under TSan.
#include "scramble/scramble.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "scramble/rc4.h"

namespace orvale {
namespace {

constexpr size_t kStoreBytes = 256;
constexpr size_t kWords = kStoreBytes / sizeof(uint32_t);
constexpr size_t kScheduleWords = kRc4StateSize / sizeof(uint64_t);

struct KeyStore {
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint32_t> length{0};
    std::atomic<uint32_t> words[kWords] = {};
    // The permutation the key schedule leaves, eight cells per word; valid while length > 0.
    std::atomic<uint64_t> schedule[kScheduleWords] = {};
    std::mutex writer;  // serialises writers only; readers never take it
};

KeyStore& Store()
{
    static KeyStore store;
    return store;
}

std::atomic<bool> g_rtpScrambling{false};
std::atomic<bool> g_sipScrambling{false};

// Whether the store already holds exactly `bytes` (the writer lock is held, so no word moves).
bool StoreHolds(const KeyStore& store, const uint8_t* bytes)
{
    for (size_t w = 0; w < kWords; ++w) {
        uint32_t word;
        std::memcpy(&word, bytes + w * sizeof(word), sizeof(word));
        if (store.words[w].load(std::memory_order_relaxed) != word) {
            return false;
        }
    }
    return true;
}

// Word-wise copies between plain bytes and the store. Stores are release and loads acquire, so
// the reader's second sequence read stays after its copy (see the top of the file).
template <typename Word>
void StoreWords(std::atomic<Word>* words, size_t count, const uint8_t* bytes)
{
    for (size_t w = 0; w < count; ++w) {
        Word word;
        std::memcpy(&word, bytes + w * sizeof(word), sizeof(word));
        words[w].store(word, std::memory_order_release);
    }
}

template <typename Word>
void LoadWords(const std::atomic<Word>* words, size_t count, uint8_t* out)
{
    for (size_t w = 0; w < count; ++w) {
        const Word word = words[w].load(std::memory_order_acquire);
        std::memcpy(out + w * sizeof(word), &word, sizeof(word));
    }
}

// Runs `read` on the store until one run fell entirely between two key changes, and returns
// the key length that run saw: what it copied belongs to one whole key.
template <typename Read>
uint32_t ReadWhole(Read read)
{
    const KeyStore& store = Store();
    for (;;) {
        const uint32_t before = store.sequence.load(std::memory_order_acquire);
        if (before & 1u) {
            continue;  // a writer is in the middle of a change
        }
        const uint32_t length = store.length.load(std::memory_order_acquire);
        read(store, length);
        if (store.sequence.load(std::memory_order_relaxed) == before) {
            return length;
        }
    }
}

// Copies the current schedule into `out` and returns the key length (0 when the store is empty,
// in which case `out` is not meaningful).
size_t CopySchedule(uint8_t* out)
{
    return ReadWhole([out](const KeyStore& store, uint32_t length) {
        if (length != 0) {
            LoadWords(store.schedule, kScheduleWords, out);
        }
    });
}

}  // namespace

int SetScrambleKey(const char* key, int length)
{
    if (key == nullptr || key[0] == '\0') {
        return 0;
    }
    const size_t limit = static_cast<size_t>(std::clamp(length, 0, kMaxScrambleKeyLength));
    uint8_t bytes[kStoreBytes] = {};
    const size_t copied = strnlen(key, limit);
    std::memcpy(bytes, key, copied);
    uint8_t schedule[kRc4StateSize] = {};
    if (copied != 0) {
        Rc4KeySchedule(bytes, copied, schedule);
    }

    KeyStore& store = Store();
    std::lock_guard<std::mutex> lock(store.writer);
    if (store.length.load(std::memory_order_relaxed) == copied && StoreHolds(store, bytes)) {
        return 0;  // the same key again: readers keep going undisturbed
    }
    // Odd sequence first; each word is a release store, so a reader that sees any new word also
    // sees the odd sequence and retries.
    const uint32_t sequence = store.sequence.load(std::memory_order_relaxed);
    store.sequence.store(sequence + 1, std::memory_order_relaxed);
    StoreWords(store.words, kWords, bytes);
    StoreWords(store.schedule, kScheduleWords, schedule);
    store.length.store(static_cast<uint32_t>(copied), std::memory_order_release);
    store.sequence.store(sequence + 2, std::memory_order_release);
    return 0;
}

size_t CopyScrambleKey(uint8_t* out)
{
    return ReadWhole([out](const KeyStore& store, uint32_t length) {
        // The key and its terminating NUL.
        LoadWords(store.words,
                  std::min<size_t>((length + sizeof(uint32_t)) / sizeof(uint32_t), kWords), out);
    });
}

void SetRtpScrambling(int value)
{
    g_rtpScrambling.store(value > 0, std::memory_order_relaxed);
}

void SetSipScrambling(int value)
{
    g_sipScrambling.store(value > 0, std::memory_order_relaxed);
}

bool RtpScramblingFlag()
{
    return g_rtpScrambling.load(std::memory_order_relaxed);
}

bool SipScramblingFlag()
{
    return g_sipScrambling.load(std::memory_order_relaxed);
}

static bool KeyPresent()
{
    return Store().length.load(std::memory_order_relaxed) != 0;
}

bool RtpScramblingActive()
{
    return RtpScramblingFlag() && KeyPresent();
}

bool SipScramblingActive()
{
    return SipScramblingFlag() && KeyPresent();
}

int ScrambleBuffer(uint8_t* bytes, int length)
{
    if (bytes == nullptr || length <= 0) {
        return 0;
    }
    uint8_t schedule[kRc4StateSize];
    if (CopySchedule(schedule) != 0) {
        Rc4ApplySchedule(schedule, bytes, static_cast<size_t>(length));
    }
    return 0;
}

int ScrambleBuffer(char* bytes, int length)
{
    return ScrambleBuffer(reinterpret_cast<uint8_t*>(bytes), length);
}

}  // namespace orvale

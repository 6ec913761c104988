// SPDX-License-Identifier: GPL-3.0-or-later
// The keyed page format of the database files: the file key derived from the pass phrase, and
// AES-128-CBC of every 1,024-byte page under its own page key and vector.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace orvale {

// Every keyed file uses pages of this size; new files are created with it.
inline constexpr size_t kCodecPageSize = 1024;

using CodecKey = std::array<uint8_t, 16>;

// The 16-byte file key of a pass phrase (PDF standard security handler style: padded pass
// phrase, 50 MD5 rounds, 20 RC4 passes, 50 MD5 rounds). Only the first 32 bytes count.
CodecKey DeriveFileKey(std::string_view passPhrase);

// MD5(file key, page number little-endian, "sAlT").
CodecKey DerivePageKey(const CodecKey& fileKey, uint32_t pageNumber);

// MD5 of four steps of the Park-Miller generator (Schrage's method) seeded with pageNumber + 1.
CodecKey DerivePageVector(uint32_t pageNumber);

// Encrypts and decrypts whole pages (a multiple of 16 bytes) in place. One object serves one
// file at a time; it keeps its cipher contexts between pages.
class PageCipher {
public:
    explicit PageCipher(const CodecKey& fileKey);
    ~PageCipher();
    PageCipher(const PageCipher&) = delete;
    PageCipher& operator=(const PageCipher&) = delete;

    [[nodiscard]] bool Encrypt(uint32_t pageNumber, uint8_t* page, size_t length);
    [[nodiscard]] bool Decrypt(uint32_t pageNumber, uint8_t* page, size_t length);

private:
    bool Run(bool encrypt, uint32_t pageNumber, uint8_t* page, size_t length);

    struct Contexts;
    CodecKey fileKey_;
    std::unique_ptr<Contexts> contexts_;
};

}  // namespace orvale

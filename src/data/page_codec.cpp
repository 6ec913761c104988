// SPDX-License-Identifier: GPL-3.0-or-later
// Key derivation and page encryption of the keyed database format, over OpenSSL's EVP.
#include "data/page_codec.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "scramble/rc4.h"

namespace orvale {
namespace {

// Password padding string of the PDF standard security handler.
constexpr uint8_t kPdfPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A,
};

constexpr uint8_t kPageSalt[4] = {0x73, 0x41, 0x6C, 0x54};

const EVP_MD* Md5()
{
    // The fetch runs once per process because the result is cached in a function-local static; if
    // it returned null, every later call throws again.
    static EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (md5 == nullptr) {
        throw std::runtime_error("MD5 is not available from OpenSSL");
    }
    return md5;
}

const EVP_CIPHER* Aes128Cbc()
{
    static EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    if (aes == nullptr) {
        throw std::runtime_error("AES-128-CBC is not available from OpenSSL");
    }
    return aes;
}

CodecKey Md5Of(const uint8_t* data, size_t length)
{
    CodecKey digest{};
    unsigned int size = 0;
    // A failed digest or one whose size is not 16 bytes throws rather than returning a partial
    // key.
    if (EVP_Digest(data, length, digest.data(), &size, Md5(), nullptr) != 1 ||
        size != digest.size()) {
        throw std::runtime_error("MD5 failed");
    }
    return digest;
}

// Writes the value little-endian, e.g. 0x01020304 becomes the bytes 04 03 02 01.
void PutLe32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

CodecKey DeriveFileKey(std::string_view passPhrase)
{
    // A pass phrase longer than 32 bytes is cut at 32; a shorter one is filled from the padding
    // string, e.g. a 5-byte phrase takes the first 27 padding bytes.
    const size_t used = passPhrase.size() < 32 ? passPhrase.size() : 32;
    uint8_t userPad[32];
    std::memcpy(userPad, passPhrase.data(), used);
    std::memcpy(userPad + used, kPdfPadding, 32 - used);

    // d comes only from the padding constant, hashed 51 times in all, so every pass phrase gets
    // the same 20 RC4 keys.
    CodecKey d = Md5Of(kPdfPadding, sizeof kPdfPadding);
    for (int round = 0; round < 50; ++round) {
        d = Md5Of(d.data(), d.size());
    }

    // The first half keeps the padded pass phrase; only the copy in the second half is
    // RC4-transformed in place.
    uint8_t both[64];
    std::memcpy(both, userPad, 32);
    uint8_t* ownerKey = both + 32;
    std::memcpy(ownerKey, userPad, 32);
    // Pass p keys RC4 with the first 16 bytes of d, each XORed with p, e.g. on pass 3 byte k is
    // d[k] ^ 3.
    for (uint8_t pass = 0; pass < 20; ++pass) {
        uint8_t rc4Key[16];
        for (size_t k = 0; k < sizeof rc4Key; ++k) {
            rc4Key[k] = static_cast<uint8_t>(d[k] ^ pass);
        }
        Rc4Transform(rc4Key, sizeof rc4Key, ownerKey, 32);
    }

    // The file key is MD5 of all 64 bytes, followed by 50 more rounds.
    CodecKey e = Md5Of(both, sizeof both);
    for (int round = 0; round < 50; ++round) {
        e = Md5Of(e.data(), e.size());
    }
    return e;
}

CodecKey DerivePageKey(const CodecKey& fileKey, uint32_t pageNumber)
{
    // 16 key bytes, then the page number little-endian, then the 4 salt bytes, so each page number
    // gets its own key.
    uint8_t material[24];
    std::memcpy(material, fileKey.data(), 16);
    PutLe32(material + 16, pageNumber);
    std::memcpy(material + 20, kPageSalt, 4);
    return Md5Of(material, sizeof material);
}

CodecKey DerivePageVector(uint32_t pageNumber)
{
    // The generator works on 32-bit signed values; the arithmetic is done wide and wrapped the
    // same way, so every page number gives the vector of the format.
    uint8_t seedBytes[16];
    // Page 0 seeds 1 and page 1 seeds 2.
    int32_t z = static_cast<int32_t>(pageNumber + 1U);
    for (int step = 0; step < 4; ++step) {
        // For seed 2: q = 0, so z = 40692 * 2 = 81384, which is positive and becomes the first
        // four bytes.
        const int32_t q = z / 52774;
        z = static_cast<int32_t>(40692LL * (z - 52774LL * q) - 3791LL * q);
        if (z < 0) {
            z += 2147483399;
        }
        PutLe32(seedBytes + 4 * static_cast<size_t>(step), static_cast<uint32_t>(z));
    }
    return Md5Of(seedBytes, sizeof seedBytes);
}

struct PageCipher::Contexts {
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    ~Contexts() { EVP_CIPHER_CTX_free(cipher); }
};

PageCipher::PageCipher(const CodecKey& fileKey)
    : fileKey_(fileKey), contexts_(std::make_unique<Contexts>())
{
    if (contexts_->cipher == nullptr) {
        throw std::runtime_error("no memory for a cipher context");
    }
}

PageCipher::~PageCipher() = default;

bool PageCipher::Encrypt(uint32_t pageNumber, uint8_t* page, size_t length)
{
    return Run(true, pageNumber, page, length);
}

bool PageCipher::Decrypt(uint32_t pageNumber, uint8_t* page, size_t length)
{
    return Run(false, pageNumber, page, length);
}

bool PageCipher::Run(bool encrypt, uint32_t pageNumber, uint8_t* page, size_t length)
{
    if (length % 16 != 0 || length > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    // Key and vector are derived again on each call, and the context is initialised anew, so one
    // context serves every page.
    const CodecKey key = DerivePageKey(fileKey_, pageNumber);
    const CodecKey vector = DerivePageVector(pageNumber);
    EVP_CIPHER_CTX* ctx = contexts_->cipher;
    if (EVP_CipherInit_ex(ctx, Aes128Cbc(), nullptr, key.data(), vector.data(), encrypt ? 1 : 0) !=
        1) {
        return false;
    }
    // Without padding the output is exactly as long as the input, which lets the page be
    // transformed in place.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int produced = 0;
    if (EVP_CipherUpdate(ctx, page, &produced, page, static_cast<int>(length)) != 1 ||
        static_cast<size_t>(produced) != length) {
        return false;
    }
    int tail = 0;
    // With padding off, the final step must add no bytes; any tail counts as failure.
    return EVP_CipherFinal_ex(ctx, page + produced, &tail) == 1 && tail == 0;
}

}  // namespace orvale

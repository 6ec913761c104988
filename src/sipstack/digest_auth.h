// SPDX-License-Identifier: GPL-3.0-or-later
// HTTP digest computation for SIP (RFC 2617, RFC 7616 with MD5).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct osip_message;

namespace orvale::sip {

std::string Md5Hex(std::string_view text);

struct DigestInput {
    std::string username;  // the user id written in the header
    std::string realm;
    std::string password;
    std::string method;
    std::string uri;
    std::string nonce;
    std::string algorithm;  // "MD5" (or empty) or "MD5-sess"
    std::string qop;        // "auth" or empty for the old form without qop
    std::string nc;         // 8 hex digits, with qop
    std::string cnonce;     // with qop or MD5-sess
};

// The 32 hex digits of the response.
std::string DigestResponse(const DigestInput& in);

struct Credential {
    std::string username;
    std::string userid;
    std::string password;
    std::string realm;
};

// The credentials the application gave, and the nonce counts of the challenges they answered.
// Servers hand out a fresh nonce with most challenges (one per call with a proxy that challenges
// every INVITE), so only the counts of the most recently used nonces are kept: a nonce that has
// fallen out starts again at 1, which a server that still knows it answers with stale=true and a
// new nonce.
class DigestCredentials {
public:
    static constexpr std::size_t kMaxTrackedNonces = 32;

    void Add(Credential credential) { credentials_.push_back(std::move(credential)); }
    // Forgets the credentials (the nonce counts stay for the nonces still in use).
    void Clear() { credentials_.clear(); }
    // Adds Authorization / Proxy-Authorization headers answering the challenges of `answer` to
    // `request`. Returns the number of headers added.
    int Answer(osip_message* request, osip_message* answer);
    // The next nonce count for `nonce` (1 for a nonce not seen yet).
    unsigned NextNonceCount(const std::string& nonce);
    std::size_t TrackedNonces() const { return nonce_counts_.size(); }

private:
    std::vector<Credential> credentials_;
    // Least recently used first.
    std::vector<std::pair<std::string, unsigned>> nonce_counts_;
};

}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// Digest responses and the Authorization / Proxy-Authorization headers that answer challenges.
#include "sipstack/digest_auth.h"

#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "common/log.h"
#include "sipstack/osip_includes.h"
#include "sipstack/osip_ptr.h"
#include "sipstack/transaction_layer.h"

namespace orvale::sip {

std::string Md5Hex(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Each digest byte becomes two lowercase hex digits, high nibble first. For example, byte 0xA5
    // gives "a5", so the 16 bytes of MD5 give 32 characters.
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string DigestResponse(const DigestInput& in)
{
    // HA1 = MD5(user:realm:password). With MD5-sess it is hashed again with the nonce and cnonce,
    // so the caller must set `cnonce` for that algorithm.
    std::string ha1 = Md5Hex(in.username + ":" + in.realm + ":" + in.password);
    if (strcasecmp(in.algorithm.c_str(), "MD5-sess") == 0) {
        ha1 = Md5Hex(ha1 + ":" + in.nonce + ":" + in.cnonce);
    }
    const std::string ha2 = Md5Hex(in.method + ":" + in.uri);
    // With qop, the response also covers nc, cnonce and qop. Without qop, only the nonce and HA2
    // go in, which is the old form.
    if (!in.qop.empty()) {
        return Md5Hex(ha1 + ":" + in.nonce + ":" + in.nc + ":" + in.cnonce + ":" + in.qop + ":" +
                      ha2);
    }
    return Md5Hex(ha1 + ":" + in.nonce + ":" + ha2);
}

namespace {

// True when the qop-options list offers "auth" (RFC 2617 3.2.1).
bool OffersAuth(const std::string& qop_options)
{
    // Unquotes the list, splits it at commas and trims spaces, but not tabs, from each token. For
    // example, "auth-int, auth" gives "auth-int" and then "auth", which returns true.
    std::string options = Unquote(qop_options);
    size_t start = 0;
    while (start <= options.size()) {
        size_t end = options.find(',', start);
        std::string token =
            options.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!token.empty() && token.front() == ' ')
            token.erase(token.begin());
        while (!token.empty() && token.back() == ' ')
            token.pop_back();
        if (strcasecmp(token.c_str(), "auth") == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

std::string Value(const char* text)
{
    // A missing parameter reads as an empty string, and a present one has its quotes removed.
    return text != nullptr ? Unquote(text) : "";
}

}  // namespace

unsigned DigestCredentials::NextNonceCount(const std::string& nonce)
{
    auto it = std::find_if(nonce_counts_.begin(), nonce_counts_.end(),
                           [&](const auto& entry) { return entry.first == nonce; });
    // This keeps a least-recently-used order. A known nonce is moved to the back with its count. A
    // new nonce evicts the front entry once 32 are tracked. For example, first use gives 1, the
    // next use of the same nonce gives 2, and the list never grows past kMaxTrackedNonces.
    std::pair<std::string, unsigned> entry{nonce, 0};
    if (it != nonce_counts_.end()) {
        entry = std::move(*it);
        nonce_counts_.erase(it);
    } else if (nonce_counts_.size() >= kMaxTrackedNonces) {
        nonce_counts_.erase(nonce_counts_.begin());
    }
    ++entry.second;
    nonce_counts_.push_back(std::move(entry));
    return nonce_counts_.back().second;
}

int DigestCredentials::Answer(osip_message* request, osip_message* answer)
{
    // With a null request, answer or Request-URI, nothing is changed and 0 is returned. Resend
    // then treats the modification as failed.
    if (request == nullptr || answer == nullptr || request->req_uri == nullptr)
        return 0;
    const std::string uri = UriText(request->req_uri);
    const std::string method = MessageMethod(request);
    int added = 0;
    for (int proxy = 0; proxy < 2; ++proxy) {
        // Pass 0 answers WWW-Authenticate with Authorization headers, and pass 1 answers
        // Proxy-Authenticate with Proxy-Authorization headers.
        osip_list_t* challenges = proxy ? &answer->proxy_authenticates : &answer->www_authenticates;
        int count = osip_list_size(challenges);
        // Only headers of the kind being challenged are cleared. So a 407 keeps the Authorization
        // that an earlier 401 added.
        if (count > 0) {
            // Credentials answering an older challenge of this kind are replaced.
            if (proxy) {
                ClearOsipList<osip_proxy_authorization_t, &osip_proxy_authorization_free>(
                    &request->proxy_authorizations);
            } else {
                ClearOsipList<osip_authorization_t, &osip_authorization_free>(
                    &request->authorizations);
            }
        }
        for (int i = 0; i < count; ++i) {
            auto* challenge = static_cast<osip_www_authenticate_t*>(osip_list_get(challenges, i));
            if (challenge == nullptr || challenge->auth_type == nullptr ||
                strcasecmp(challenge->auth_type, "Digest") != 0) {
                continue;
            }
            const std::string realm = Value(challenge->realm);
            const std::string algorithm = Value(challenge->algorithm);
            // An empty algorithm counts as MD5. Any other algorithm skips this challenge.
            if (!algorithm.empty() && strcasecmp(algorithm.c_str(), "MD5") != 0 &&
                strcasecmp(algorithm.c_str(), "MD5-sess") != 0) {
                LogWarning("sip: digest algorithm %s is not supported", algorithm.c_str());
                continue;
            }
            const Credential* cred = nullptr;
            // An exact realm match is chosen and ends the search. Otherwise the last credential
            // with an empty realm serves as the fallback. If there is neither, the challenge gets
            // no header.
            for (const auto& c : credentials_) {
                if (c.realm.empty() || c.realm == realm) {
                    cred = &c;
                    if (c.realm == realm)
                        break;
                }
            }
            if (cred == nullptr)
                continue;
            DigestInput in;
            // The header and the hash use `userid` when it is set, and fall back to `username`
            // otherwise.
            in.username = cred->userid.empty() ? cred->username : cred->userid;
            in.realm = realm;
            in.password = cred->password;
            in.method = method;
            in.uri = uri;
            in.nonce = Value(challenge->nonce);
            in.algorithm = algorithm;
            const bool use_qop =
                challenge->qop_options != nullptr && OffersAuth(challenge->qop_options);
            // A fresh 16-character cnonce is drawn whenever qop is used or the algorithm is
            // MD5-sess, because both put a cnonce into the hash.
            if (use_qop || strcasecmp(algorithm.c_str(), "MD5-sess") == 0)
                in.cnonce = RandomToken(16);
            if (use_qop) {
                in.qop = "auth";
                char nc[16];
                // The nonce count is written as eight hex digits. For example, the third use of a
                // nonce gives "00000003".
                std::snprintf(nc, sizeof nc, "%08x", NextNonceCount(in.nonce));
                in.nc = nc;
            }
            std::string header = "Digest username=\"" + in.username + "\", realm=\"" + realm +
                                 "\", nonce=\"" + in.nonce + "\", uri=\"" + uri +
                                 "\", response=\"" + DigestResponse(in) + "\"";
            // The algorithm is always written, as MD5 when the challenge named none.
            header += ", algorithm=" + (algorithm.empty() ? std::string("MD5") : algorithm);
            if (use_qop)
                header += ", cnonce=\"" + in.cnonce + "\", nc=" + in.nc + ", qop=auth";
            else if (!in.cnonce.empty())
                header += ", cnonce=\"" + in.cnonce + "\"";
            if (challenge->opaque != nullptr)
                header += ", opaque=\"" + Value(challenge->opaque) + "\"";
            int rc = proxy ? osip_message_set_proxy_authorization(request, header.c_str())
                           : osip_message_set_authorization(request, header.c_str());
            if (rc == 0)
                ++added;
        }
    }
    // Forces osip to rebuild the message text so that the added headers are included when it is
    // sent.
    osip_message_force_update(request);
    return added;
}

}  // namespace orvale::sip

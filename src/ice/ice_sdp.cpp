// SPDX-License-Identifier: GPL-3.0-or-later
// The ICE lines of SDP (RFC 8839): local credentials and candidates out, the peer's in; server
// settings.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/log.h"
#include "ice/ice_transport_internal.h"

namespace orvale {

namespace {

// Per component at most this many candidates go into the SDP.
constexpr int kMaxCandidatesPerComponent = 16;

bool ParseAddress(const std::string& text)
{
    unsigned char buffer[sizeof(in6_addr)];
    const int family = text.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    return inet_pton(family, text.c_str(), buffer) == 1;
}

// Returns the first attribute whose field matches, so a repeated "ice-ufrag" line yields only its
// first value. The pointer points into media and stays valid only while that vector is unchanged.
// It is nullptr when no attribute matches.
const std::string* FindAttribute(const IceSdpMedia& media, const char* field)
{
    for (const IceSdpAttribute& a : media.attributes) {
        if (a.field == field) {
            return &a.value;
        }
    }
    return nullptr;
}

// The remote part of one media section, or an error text (already logged form).
bool ReadRemote(const IceSdp& sdp, int media_index, IceRemoteInfo* remote)
{
    if (media_index < 0 || media_index >= static_cast<int>(sdp.media.size())) {
        ice_log(kLogError, "Error: no media %d in the remote SDP", media_index);
        return false;
    }
    const IceSdpMedia& media = sdp.media[media_index];
    // ufrag and pwd are optional. When either is absent, the matching field of remote keeps its
    // previous value, which is empty for a freshly constructed IceRemoteInfo.
    if (const std::string* ufrag = FindAttribute(media, "ice-ufrag")) {
        remote->ufrag = *ufrag;
    }
    if (const std::string* pwd = FindAttribute(media, "ice-pwd")) {
        remote->pwd = *pwd;
    }

    if (const std::string* rtcp = FindAttribute(media, "rtcp")) {
        int port = 0;
        char type[16];
        char address[64];
        if (std::sscanf(rtcp->c_str(), "%d IN %15s %63s", &port, type, address) != 3) {
            ice_log(kLogError, "Error parsing rtcp attribute");
            return false;
        }
        if (!ParseAddress(address)) {
            ice_log(kLogError, "Invalid IP address");
            return false;
        }
        remote->default_address[1] = address;
        remote->default_port[1] = port;
    }

    // Every "candidate" line must parse. A single bad line fails the whole section, while lines
    // with other fields are skipped.
    for (const IceSdpAttribute& a : media.attributes) {
        if (a.field != "candidate") {
            continue;
        }
        char foundation[33];
        int component = 0;
        char transport[16];
        unsigned priority = 0;
        char address[64];
        int port = 0;
        char type[16];
        if (std::sscanf(a.value.c_str(), "%32s %d %15s %u %63s %d typ %15s", foundation, &component,
                        transport, &priority, address, &port, type) != 7) {
            ice_log(kLogError, "error: Invalid ICE candidate line");
            return false;
        }
        IceRemoteCandidate candidate;
        // Only host, srflx and relay are accepted. Any other type, including prflx, rejects the
        // SDP.
        if (std::strcmp(type, "host") == 0) {
            candidate.type = NICE_CANDIDATE_TYPE_HOST;
        } else if (std::strcmp(type, "srflx") == 0) {
            candidate.type = NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
        } else if (std::strcmp(type, "relay") == 0) {
            candidate.type = NICE_CANDIDATE_TYPE_RELAYED;
        } else {
            ice_log(kLogError, "Error: invalid candidate type '%s'", type);
            return false;
        }
        if (!ParseAddress(address)) {
            ice_log(kLogError, "Error: invalid IP address '%s'", address);
            return false;
        }
        // A component below 1 or a port outside 1..65535 fails the parse, even for a candidate
        // whose transport would be skipped below.
        if (component < 1 || port < 1 || port > 65535) {
            ice_log(kLogError, "error: Invalid ICE candidate line");
            return false;
        }
        // RFC 6544 TCP candidates are not usable by a UDP-only agent: leave them out rather
        // than try them as UDP.
        if (strcasecmp(transport, "UDP") != 0) {
            LogDebug("ice_transport skipping a %s candidate", transport);
            continue;
        }
        candidate.component = component;
        candidate.foundation = foundation;
        candidate.priority = priority;
        candidate.address = address;
        candidate.port = port;
        remote->candidates.push_back(std::move(candidate));
        // component_count ends up as the highest component number among the kept UDP candidates.
        // It stays 0 when none are kept, which ActiveComponents reads as "no limit".
        remote->component_count = std::max(remote->component_count, component);
    }

    // The default address for component 1 comes from the m= port and the session c= line. Both are
    // required, unlike the rtcp line for component 2.
    if (media.port <= 0 || sdp.connection_address.empty()) {
        ice_log(kLogError, "Error: default address for component 0 not found");
        return false;
    }
    if (!ParseAddress(sdp.connection_address)) {
        ice_log(kLogError, "Invalid IP address in c= line");
        return false;
    }
    remote->default_address[0] = sdp.connection_address;
    remote->default_port[0] = media.port;
    return true;
}

}  // namespace

// Splits "host", "host:port", "[v6]" or "[v6]:port". For example, "srv:5000" gives host "srv" and
// port 5000. Text with two or more colons outside brackets is taken whole as the host. Any port
// text that does not parse leaves the default.
IceServer IceParseServer(std::string_view text)
{
    IceServer server;
    // Empty text yields an empty host, which means no server.
    if (text.empty()) {
        return server;
    }
    std::string_view host = text;
    std::string_view port;
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) {
            // Without a closing bracket, the whole text, bracket included, becomes the host and
            // the default port is kept.
            server.host = std::string(text);
            return server;
        }
        // close - 1 is the length between the brackets, so "[]" gives an empty host. Any text
        // after ']' other than ":port" is ignored.
        host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':') {
            port = text.substr(close + 2);
        }
    } else if (const size_t colon = text.rfind(':');
               colon != std::string_view::npos && text.find(':') == colon) {
        // One colon: host and port. More than one: a bare IPv6 address without a port.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    server.host = std::string(host);
    if (!port.empty()) {
        // The string_view is not null-terminated, so strtol needs this copy.
        const std::string digits(port);
        char* end = nullptr;
        const long value = std::strtol(digits.c_str(), &end, 10);
        // The port is used only when strtol consumed every character and the value is in range.
        // "srv:50x" and "srv:0" both keep 3478.
        if (end != nullptr && *end == '\0' && value > 0 && value <= 65535) {
            server.port = static_cast<int>(value);
        }
    }
    return server;
}

// These are the same type tokens ReadRemote accepts and IceAddLocalToSdp writes. prflx is only
// ever written, never accepted from the peer.
const char* ice_candidate_type_name(NiceCandidateType type)
{
    switch (type) {
        case NICE_CANDIDATE_TYPE_HOST:
            return "host";
        case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
            return "srflx";
        case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
            return "prflx";
        case NICE_CANDIDATE_TYPE_RELAYED:
            return "relay";
    }
    return "unknown";
}

// Takes t->mutex itself, so it must be called without the lock held, since std::mutex is not
// recursive. "negotiated" takes precedence over "negotiating"; anything else is shown as
// "waiting".
void ice_log_summary(IceTransport* t)
{
    std::lock_guard<std::mutex> lock(t->mutex);
    ice_log(kLogMessage, "components: %d, state: %s, role: %s, local ufrag: %s",
            t->config.component_count,
            t->negotiated    ? "negotiated"
            : t->negotiating ? "negotiating"
                             : "waiting",
            t->controlling ? "controlling" : "controlled", t->local_ufrag.c_str());
    for (const IceRemoteCandidate& c : t->remote.candidates) {
        ice_log(kLogMessage, "  remote %s component %d %s:%d", ice_candidate_type_name(c.type),
                c.component, c.address.c_str(), c.port);
    }
}

// Copies the agent reference, stream and local credentials under the lock, then does the libnice
// calls without it. The extra reference keeps the agent alive if DestroyInstance runs meanwhile.
// This needs a session, because IceInitSession is what sets the local credentials. Returns -1 for
// a missing agent or session or a bad index, and 0 otherwise.
int IceAddLocalToSdp(IceTransport* t, IceSdp* sdp, int media_index)
{
    NiceAgent* agent = nullptr;
    unsigned stream = 0;
    std::string ufrag;
    std::string pwd;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->agent == nullptr || !t->session || sdp == nullptr || media_index < 0 ||
            media_index >= static_cast<int>(sdp->media.size())) {
            return -1;
        }
        agent = static_cast<NiceAgent*>(g_object_ref(t->agent));
        stream = t->stream_id;
        ufrag = t->local_ufrag;
        pwd = t->local_pwd;
    }
    // Appends without removing existing lines, so calling this twice on the same SDP duplicates
    // the ICE attributes.
    std::vector<IceSdpAttribute>& out = sdp->media[media_index].attributes;
    out.push_back({"ice-ufrag", ufrag});
    out.push_back({"ice-pwd", pwd});
    for (int c = 1; c <= t->config.component_count; ++c) {
        GSList* list = nice_agent_get_local_candidates(agent, stream, c);
        int count = 0;
        // count rises only for lines actually written. Skipped TCP or non-relay candidates
        // therefore do not use up the limit of 16.
        for (GSList* i = list; i != nullptr && count < kMaxCandidatesPerComponent; i = i->next) {
            const auto* candidate = static_cast<const NiceCandidate*>(i->data);
            // Only UDP candidates are written, because ReadRemote on the peer side keeps only UDP.
            // With relay_only, only relayed candidates are offered.
            if (candidate->transport != NICE_CANDIDATE_TRANSPORT_UDP ||
                (t->config.relay_only && candidate->type != NICE_CANDIDATE_TYPE_RELAYED)) {
                continue;
            }
            char address[NICE_ADDRESS_STRING_LEN];
            nice_address_to_string(&candidate->addr, address);
            char value[256];
            // Writes the same order ReadRemote parses: foundation, component, transport, priority,
            // address, port, "typ", type. The foundation length is bounded by strnlen, so the read
            // stays inside the fixed array even without a terminator.
            std::snprintf(
                value, sizeof(value), "%.*s %u UDP %u %s %u typ %s",
                static_cast<int>(strnlen(candidate->foundation, NICE_CANDIDATE_MAX_FOUNDATION)),
                candidate->foundation, candidate->component_id, candidate->priority, address,
                nice_address_get_port(&candidate->addr), ice_candidate_type_name(candidate->type));
            out.push_back({"candidate", value});
            ++count;
        }
        // The list owns candidate copies, so each element and the list itself are freed here.
        g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    }
    g_object_unref(agent);
    return 0;
}

// Reports a restart when the peer's ufrag differs from the stored one, or when the peer sends a
// pwd that differs. For example, stored ufrag "abcd" against a new "wxyz" is a restart; the same
// ufrag with no pwd line is not. No session, no stored ufrag, or no ufrag in the SDP all give
// false. The attribute lookups read only sdp, so they run before the lock.
bool IceIsRestart(IceTransport* t, const IceSdp& sdp, int media_index)
{
    if (media_index < 0 || media_index >= static_cast<int>(sdp.media.size())) {
        return false;
    }
    const std::string* ufrag = FindAttribute(sdp.media[media_index], "ice-ufrag");
    const std::string* pwd = FindAttribute(sdp.media[media_index], "ice-pwd");
    std::lock_guard<std::mutex> lock(t->mutex);
    if (!t->session || t->remote.ufrag.empty() || ufrag == nullptr) {
        return false;
    }
    return *ufrag != t->remote.ufrag || (pwd != nullptr && *pwd != t->remote.pwd);
}

// Clears the stored remote info first, so a failed parse leaves none behind. It then parses into a
// local copy without holding the lock and moves the result in. Returns -2 on a parse error and 0
// on success.
int IceParseRemoteSdp(IceTransport* t, const IceSdp& sdp, int media_index)
{
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        t->remote = {};
    }
    IceRemoteInfo remote;
    if (!ReadRemote(sdp, media_index, &remote)) {
        return -2;
    }
    const int count = static_cast<int>(remote.candidates.size());
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        t->remote = std::move(remote);
    }
    ice_log(kLogMessage, "Done, %d remote candidate(s) added", count);
    // Called after the lock is released, because ice_log_summary takes the mutex itself.
    ice_log_summary(t);
    return 0;
}

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Offer/answer: payload matching, stream pairing and the direction rules of both roles.
#include "signalling/sdp_offer_answer.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "common/log.h"

namespace orvale {
namespace {

// Reads the number after the first '=' that follows "packetization-mode"; an fmtp without that
// parameter counts as mode 0. For example, "packetization-mode=1" gives 1.
int PacketizationMode(const std::string& fmtp)
{
    const char* found = std::strstr(fmtp.c_str(), "packetization-mode");
    if (found == nullptr) {
        return 0;
    }
    const char* equals = std::strchr(found, '=');
    return equals != nullptr ? std::atoi(equals + 1) : 0;
}

bool NamesMatch(const PayloadType& local, const PayloadType& remote)
{
    if (strcasecmp(local.mime_type.c_str(), remote.mime_type.c_str()) == 0) {
        return true;
    }
    // A local G729 also serves a peer that announces the annex-A variant, not the reverse.
    return strcasecmp(local.mime_type.c_str(), "G729") == 0 &&
           strcasecmp(remote.mime_type.c_str(), "G729A") == 0;
}

// Returns the first local payload with a matching name and clock rate. For H264, a local entry
// whose receive mode equals the peer's send mode is preferred; otherwise the last H264 entry with
// that rate is used. For example, with local modes 0 and 1 and a peer sending mode 1, the second
// entry is chosen. The result is null when nothing matches.
const PayloadType* FindLocalMatch(const std::vector<PayloadType>& local, const PayloadType& remote)
{
    const PayloadType* lastH264 = nullptr;
    for (const PayloadType& candidate : local) {
        if (!NamesMatch(candidate, remote) || candidate.clock_rate != remote.clock_rate) {
            continue;
        }
        if (strcasecmp(candidate.mime_type.c_str(), "H264") != 0) {
            return &candidate;
        }
        // H.264 needs the same packetization mode (RFC 6184); otherwise the last candidate serves.
        if (!candidate.recv_fmtp.empty() && !remote.send_fmtp.empty() &&
            PacketizationMode(candidate.recv_fmtp) == PacketizationMode(remote.send_fmtp)) {
            return &candidate;
        }
        lastH264 = &candidate;
    }
    return lastH264;
}

// Callers set port 0 on any stream for which this holds.
bool StartsWithTelephoneEvent(const StreamDescription& stream)
{
    return !stream.payloads.empty() && stream.payloads.front().IsTelephoneEvent();
}

// Sets the direction after reading an answer to our offer. A sendrecv offer takes the mirror of
// the answer, so a recvonly answer makes us sendonly. Any other offered direction is kept unless
// the answer is inactive.
StreamDirection OffererDirection(StreamDirection local, StreamDirection remote)
{
    if (local == StreamDirection::send_recv) {
        switch (remote) {
            case StreamDirection::recv_only:
                return StreamDirection::send_only;
            case StreamDirection::send_only:
                return StreamDirection::recv_only;
            case StreamDirection::inactive:
                return StreamDirection::inactive;
            case StreamDirection::send_recv:
                return StreamDirection::send_recv;
        }
    }
    return remote == StreamDirection::inactive ? StreamDirection::inactive : local;
}

// Sets our answer's direction. A sendrecv side mirrors the offer. A sendonly side stays sendonly
// only when the offerer can receive (recvonly or sendrecv), and a recvonly side stays recvonly
// only when the offerer can send; otherwise the result is inactive. For example, local recvonly
// against an offered recvonly gives inactive.
StreamDirection AnswererDirection(StreamDirection local, StreamDirection remote)
{
    switch (local) {
        case StreamDirection::send_recv:
            if (remote == StreamDirection::send_only) {
                return StreamDirection::recv_only;
            }
            if (remote == StreamDirection::recv_only) {
                return StreamDirection::send_only;
            }
            if (remote == StreamDirection::inactive) {
                return StreamDirection::inactive;
            }
            return StreamDirection::send_recv;
        case StreamDirection::send_only:
            return (remote == StreamDirection::recv_only || remote == StreamDirection::send_recv)
                       ? StreamDirection::send_only
                       : StreamDirection::inactive;
        case StreamDirection::recv_only:
            return (remote == StreamDirection::send_only || remote == StreamDirection::send_recv)
                       ? StreamDirection::recv_only
                       : StreamDirection::inactive;
        case StreamDirection::inactive:
            return StreamDirection::inactive;
    }
    // Reached only for a value outside the four enumerators.
    return StreamDirection::inactive;
}

// The direction an offered stream really asks for. A connection address of 0.0.0.0 (the older
// form of hold, RFC 3264 §8.4) means the offerer receives nothing, whatever its attribute says.
StreamDirection OfferedDirection(const MediaDescription* md, const StreamDescription& stream)
{
    const std::string& addr = stream.addr.empty() ? md->addr : stream.addr;
    if (addr != "0.0.0.0" && addr != "::") {
        return stream.dir;
    }
    if (stream.dir == StreamDirection::send_recv || stream.dir == StreamDirection::send_only) {
        return StreamDirection::send_only;
    }
    return StreamDirection::inactive;
}

// The first stream of `md` with the protocol and type of `stream` that `used` does not mark.
const StreamDescription* FindPartner(const MediaDescription* md, const StreamDescription& stream,
                                     const std::vector<bool>* used = nullptr)
{
    // Only the first nstreams entries are searched. When `used` is given, it must have at least
    // nstreams entries.
    for (int i = 0; i < md->nstreams; ++i) {
        if (used != nullptr && (*used)[static_cast<size_t>(i)]) {
            continue;
        }
        if (md->streams[i].proto == stream.proto && md->streams[i].type == stream.type) {
            return &md->streams[i];
        }
    }
    return nullptr;
}

// A refused answer stream: port 0 and the offered m= line's protocol and formats.
void Refuse(StreamDescription& out, const StreamDescription& offered)
{
    out.port = 0;
    out.proto_name = offered.proto_name;
    out.formats = offered.formats;
}

}  // namespace

// Builds the negotiated list in the peer's order, with one entry per remote payload that
// FindLocalMatch pairs with a local one. Each entry copies the local payload but takes the peer's
// number and, when present, the peer's fmtp. With one_matching_codec only the first matched codec
// is kept, while telephone-event entries always pass.
std::vector<PayloadType> match_payloads(const std::vector<PayloadType>& local,
                                        const std::vector<PayloadType>& remote, bool reading_answer,
                                        bool one_matching_codec)
{
    std::vector<PayloadType> result;
    bool codecKept = false;
    for (const PayloadType& theirs : remote) {
        const PayloadType* ours = FindLocalMatch(local, theirs);
        if (ours == nullptr) {
            LogMessage("No match for %s/%i", theirs.mime_type.c_str(), theirs.clock_rate);
            continue;
        }
        if (one_matching_codec && !ours->IsTelephoneEvent()) {
            if (codecKept) {
                continue;
            }
            codecKept = true;
        }
        PayloadType copy = *ours;
        if (!theirs.send_fmtp.empty()) {
            copy.send_fmtp = theirs.send_fmtp;
        }
        copy.number = theirs.number;  // this side sends with the peer's numbers
        result.push_back(copy);
        // When the answer uses a different number from the one we offered, a second copy carrying
        // our own number is added. For example, if we offered 101 and the answer says 100, both
        // 100 and 101 appear.
        if (reading_answer && theirs.number != ours->number) {
            LogMessage(
                "For payload type %s, proposed number was %i but the remote phone answered %i",
                ours->mime_type.c_str(), ours->number, theirs.number);
            PayloadType second = copy;
            second.number = ours->number;  // packets may still arrive with the number we offered
            result.push_back(second);
        }
    }
    return result;
}

// Pairs each local stream with the first remote stream of the same protocol and type. Result
// entries are packed, so a local stream without a partner leaves no gap, and nstreams counts only
// the paired streams.
void offer_answer_initiate_outgoing(const MediaDescription* local, const MediaDescription* remote,
                                    MediaDescription* result)
{
    int count = 0;
    if (result->streams.size() < static_cast<size_t>(local->nstreams)) {
        result->streams.resize(static_cast<size_t>(local->nstreams));
    }
    for (int i = 0; i < local->nstreams; ++i) {
        const StreamDescription& ls = local->streams[i];
        LogMessage("Processing for stream %i", i);
        const StreamDescription* rs = FindPartner(remote, ls);
        if (rs == nullptr) {
            LogMessage("No matching stream for %i", i);
            continue;
        }
        StreamDescription& out = result->streams[count++];
        out = StreamDescription();
        // A remote port of 0 means the answer refused this stream, so no payloads are matched and
        // the port ends up 0 below.
        if (rs->port != 0) {
            out.payloads = match_payloads(ls.payloads, rs->payloads, true, false);
        }
        out.proto = ls.proto;
        out.type = ls.type;
        out.type_name = ls.type_name;
        out.dir = OffererDirection(ls.dir, rs->dir);
        // An accepted stream takes the peer's address, port, bandwidth and ptime. A stream with no
        // payloads, or one that starts with telephone-event, gets port 0.
        if (!out.payloads.empty() && !StartsWithTelephoneEvent(out)) {
            out.addr = rs->addr;
            out.port = rs->port;
            out.bandwidth = rs->bandwidth;
            out.ptime = rs->ptime;
        } else {
            out.port = 0;
        }
    }
    result->nstreams = count;
    result->bandwidth = remote->bandwidth;
    result->addr = remote->addr;
}

void offer_answer_initiate_incoming(const MediaDescription* local, const MediaDescription* remote,
                                    MediaDescription* result, bool one_matching_codec)
{
    // Every offered stream gets its m= line in the answer (RFC 3264 §6). Each local stream
    // answers one offered stream at most, so no more streams are taken than this side runs.
    if (result->streams.size() < static_cast<size_t>(remote->nstreams)) {
        result->streams.resize(static_cast<size_t>(remote->nstreams));
    }
    // Marks the local streams already answering an offered stream; it is indexed like
    // local->streams.
    std::vector<bool> used(static_cast<size_t>(local->nstreams), false);
    int taken = 0;
    for (int i = 0; i < remote->nstreams; ++i) {
        const StreamDescription& rs = remote->streams[i];
        StreamDescription& out = result->streams[i];
        out = StreamDescription();
        // Once kMaxMediaStreams streams have been accepted, every further offered stream is
        // refused.
        const StreamDescription* ls =
            taken < kMaxMediaStreams ? FindPartner(local, rs, &used) : nullptr;
        // An offered stream with no free local partner is answered as inactive with port 0,
        // keeping the offer's protocol and formats.
        if (ls == nullptr) {
            out.proto = rs.proto;
            out.type = rs.type;
            out.type_name = rs.type_name;
            out.dir = StreamDirection::inactive;
            Refuse(out, rs);
            continue;
        }
        out.payloads = match_payloads(ls->payloads, rs.payloads, false, one_matching_codec);
        out.proto = ls->proto;
        out.type = ls->type;
        out.type_name = ls->type_name;
        out.dir = AnswererDirection(ls->dir, OfferedDirection(remote, rs));
        // A local stream is marked used only when the stream is accepted, so a refused pairing
        // leaves that local stream free for a later offered stream of the same kind.
        if (!out.payloads.empty() && !StartsWithTelephoneEvent(out) && rs.port != 0) {
            out.addr = ls->addr;
            out.ice = ls->ice;
            out.port = ls->port;
            out.bandwidth = ls->bandwidth;
            out.ptime = ls->ptime;
            // The pointer difference gives the local stream's index into `used`.
            used[static_cast<size_t>(ls - local->streams.data())] = true;
            ++taken;
        } else {
            Refuse(out, rs);
        }
    }
    result->nstreams = remote->nstreams;
    result->addr = local->addr;
    result->username = local->username;
    result->bandwidth = local->bandwidth;
}

// There is no refusal while any answered stream has a nonzero port. Otherwise the result is 302
// when no offered stream uses RTP/AVP, 304 when no RTP/AVP stream is audio, and 305 in all
// remaining cases. An offer with no streams gets 304.
SdpRefusal offer_answer_refusal(const MediaDescription* remote, const MediaDescription* result)
{
    for (int i = 0; i < result->nstreams; ++i) {
        if (result->streams[i].port > 0) {
            return {};
        }
    }
    bool rtp = false;
    bool audio = false;
    for (int i = 0; i < remote->nstreams; ++i) {
        const StreamDescription& stream = remote->streams[i];
        rtp = rtp || stream.proto == kStreamProtoRtpAvp;
        audio = audio || (stream.proto == kStreamProtoRtpAvp && stream.type == kStreamTypeAudio);
    }
    if (remote->nstreams > 0 && !rtp) {
        return {302, "Incompatible transport protocol"};
    }
    if (!audio) {
        return {304, "Media type not available"};
    }
    return {305, "Incompatible media format"};
}

// Copies the session address and bandwidth from the peer. For each stream with a port, it takes
// address, port, ptime and bandwidth from the remote stream at the same index; streams with port 0
// are left unchanged. This relies on result and remote sharing index order, as
// offer_answer_initiate_incoming produces.
void offer_answer_result_to_far_end(MediaDescription* result, const MediaDescription* remote)
{
    result->addr = remote->addr;
    result->bandwidth = remote->bandwidth;
    for (int i = 0; i < result->nstreams && i < remote->nstreams; ++i) {
        StreamDescription& stream = result->streams[i];
        if (stream.port > 0) {
            const StreamDescription& rs = remote->streams[i];
            stream.addr = rs.addr;
            stream.port = rs.port;
            stream.ptime = rs.ptime;
            stream.bandwidth = rs.bandwidth;
        }
    }
}

}  // namespace orvale

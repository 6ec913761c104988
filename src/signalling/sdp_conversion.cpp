// SPDX-License-Identifier: GPL-3.0-or-later
// Printing a media description as SDP and reading SDP into one, over libosip2's SDP objects.
#include "signalling/sdp_conversion.h"

#include <osipparser2/osip_port.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "signalling/sdp_osip.h"

namespace orvale {
namespace {

// Longest address or user name kept from a peer's SDP, and longest media name.
constexpr size_t kMaxAddressLength = 63;
constexpr size_t kMaxMediaNameLength = 31;

// The setters of libosip2's SDP objects keep the pointer they are given and release it when the
// message is freed, so every value is handed over as a fresh osip_strdup copy.
char* Dup(const std::string& text)
{
    return osip_strdup(text.c_str());
}

char* Dup(const char* text)
{
    return osip_strdup(text);
}

// Copies at most `limit` bytes of a peer's text, stopping earlier at its NUL; a null pointer gives
// an empty string. For example, a 100-character address with limit 63 keeps its first 63
// characters.
std::string Cut(const char* text, size_t limit)
{
    if (text == nullptr) {
        return {};
    }
    return std::string(text, strnlen(text, limit));
}

// Reads a leading integer as the C "%i" conversion does (decimal, 0x hexadecimal, 0 octal,
// leading blanks and a sign allowed). Returns false when no number starts the text; `end` points
// after the number.
bool ReadInt(const char* text, int* value, const char** end)
{
    if (text == nullptr) {
        return false;
    }
    char* stop = nullptr;
    errno = 0;
    const long number = std::strtol(text, &stop, 0);
    // strtol leaves `stop` at the start when no digits were read, as for "abc" or an empty string,
    // and that is the only failure reported.
    if (stop == text) {
        return false;
    }
    *value = static_cast<int>(number);
    if (end != nullptr) {
        *end = stop;
    }
    return true;
}

// Known stream types use their fixed SDP media names. Any other type prints the name kept from the
// peer's m= line, which sdp_to_media_description stores in type_name; the pointer then lives as
// long as `stream`.
const char* MediaName(const StreamDescription& stream)
{
    switch (stream.type) {
        case kStreamTypeAudio:
            return "audio";
        case kStreamTypeVideo:
            return "video";
        case kStreamTypeData:
            return "data";
        default:
            return stream.type_name.c_str();
    }
}

// An empty value is passed to libosip2 as null, so the attribute is printed as a bare flag such as
// a=sendrecv rather than a=field:value.
void AddAttribute(sdp_message_t* msg, int media, const char* field, const std::string& value)
{
    sdp_message_a_attribute_add(msg, media, Dup(field), value.empty() ? nullptr : Dup(value));
}

// Appends one m= section and then addresses it by `index`, so `index` must equal the number of
// sections already in msg. A stream that still carries the peer's raw format list is printed as a
// refusal; any other stream gets its payloads, bandwidth, rtcp, ptime, rtpmap and fmtp lines.
void AddMediaSection(sdp_message_t* msg, int index, const StreamDescription& stream)
{
    // Once ICE has set an RTP address, its port replaces the stream's own port on the m= line, and
    // the matching RTCP address goes into a=rtcp below.
    const int port = stream.ice.rtp_addr.empty() ? stream.port : stream.ice.rtp_port;
    if (!stream.formats.empty()) {
        // A refused stream of a peer's offer: its own protocol and formats, port 0.
        sdp_message_m_media_add(msg, Dup(MediaName(stream)), Dup(std::to_string(port)), nullptr,
                                Dup(stream.proto_name.empty() ? "RTP/AVP" : stream.proto_name));
        for (const std::string& format : stream.formats) {
            sdp_message_m_payload_add(msg, index, Dup(format));
        }
        AddAttribute(msg, index, stream_direction_name(stream.dir), "");
        return;
    }
    sdp_message_m_media_add(msg, Dup(MediaName(stream)), Dup(std::to_string(port)), nullptr,
                            Dup("RTP/AVP"));
    // Payload numbers go on the m= line in vector order, and the rtpmap loop below repeats that
    // same order.
    for (const PayloadType& pt : stream.payloads) {
        sdp_message_m_payload_add(msg, index, Dup(std::to_string(pt.number)));
    }
    // b=AS is written for a section only when its bandwidth is positive; 0 means no line.
    if (stream.bandwidth > 0) {
        sdp_message_b_bandwidth_add(msg, index, Dup("AS"), Dup(std::to_string(stream.bandwidth)));
    }
    // The test is on rtp_addr, but the RTCP pair is printed. For example, rtcp_port 5003 gives
    // "5003 IN IP4 " followed by rtcp_addr, and the address type is always IP4 here.
    if (!stream.ice.rtp_addr.empty()) {
        char value[128];
        std::snprintf(value, sizeof(value), "%d IN IP4 %s", stream.ice.rtcp_port,
                      stream.ice.rtcp_addr.c_str());
        AddAttribute(msg, index, "rtcp", value);
    }
    if (stream.ptime > 0) {
        AddAttribute(msg, index, "ptime", std::to_string(stream.ptime));
    }
    for (const PayloadType& pt : stream.payloads) {
        char value[256];
        // A positive channel count adds a third field. Number 0, PCMU, 8000 gives "0 PCMU/8000",
        // while number 96, opus, 48000 with 2 channels gives "96 opus/48000/2". Text longer than
        // the 256-byte buffer is truncated by snprintf.
        if (pt.channels > 0) {
            std::snprintf(value, sizeof(value), "%i %s/%i/%i", pt.number, pt.mime_type.c_str(),
                          pt.clock_rate, pt.channels);
        } else {
            std::snprintf(value, sizeof(value), "%i %s/%i", pt.number, pt.mime_type.c_str(),
                          pt.clock_rate);
        }
        AddAttribute(msg, index, "rtpmap", value);
        // Only recv_fmtp, the parameters this side announces, is printed; the peer's send_fmtp
        // never appears in our own SDP.
        if (!pt.recv_fmtp.empty()) {
            AddAttribute(msg, index, "fmtp", std::to_string(pt.number) + " " + pt.recv_fmtp);
        }
    }
    // Both shapes of section end with the direction flag, for example a=recvonly.
    AddAttribute(msg, index, stream_direction_name(stream.dir), "");
}

// Scans every b= line of section `media` (-1 is the session level) and keeps the value of the last
// AS line, matched case-insensitively. Other types such as TIAS are ignored, so a section without
// an AS line gives 0, and atoi turns a non-numeric value into 0.
int ReadBandwidth(sdp_message_t* msg, int media)
{
    int bandwidth = 0;
    for (int i = 0;; ++i) {
        sdp_bandwidth_t* b = sdp_message_bandwidth_get(msg, media, i);
        if (b == nullptr) {
            break;
        }
        if (b->b_bwtype != nullptr && strcasecmp(b->b_bwtype, "AS") == 0 &&
            b->b_bandwidth != nullptr) {
            bandwidth = std::atoi(b->b_bandwidth);
        }
    }
    return bandwidth;
}

// The comparison ignores case. A missing protocol, or anything other than RTP/AVP and RTP/SAVP
// (for example UDP/TLS/RTP/SAVPF), maps to kStreamProtoOther; the caller still keeps the text in
// proto_name.
int ReadProto(const char* proto)
{
    if (proto == nullptr) {
        return kStreamProtoOther;
    }
    if (strcasecmp(proto, "RTP/AVP") == 0) {
        return kStreamProtoRtpAvp;
    }
    if (strcasecmp(proto, "RTP/SAVP") == 0) {
        return kStreamProtoRtpSavp;
    }
    return kStreamProtoOther;
}

// Returns the value of the first a=ptime that starts with a number, or 0 when there is none. A
// ptime with an unreadable value is logged and the search moves on to the next attribute. Because
// ReadInt follows %i, both "20" and "0x14" give 20.
int ReadPtime(sdp_message_t* msg, int media)
{
    for (int i = 0;; ++i) {
        sdp_attribute_t* a = sdp_message_attribute_get(msg, media, i);
        if (a == nullptr) {
            return 0;
        }
        if (a->a_att_field == nullptr || std::strcmp(a->a_att_field, "ptime") != 0) {
            continue;
        }
        int value = 0;
        if (ReadInt(a->a_att_value, &value, nullptr)) {
            return value;
        }
        LogWarning("sdp has a strange a=ptime line (%s) ", a->a_att_value ? a->a_att_value : "");
    }
}

// The first of the four direction flags found in the section wins, and a section with none counts
// as sendrecv. Only the section's own attributes are searched, never the session-level ones.
StreamDirection ReadDirection(sdp_message_t* msg, int media)
{
    static const struct {
        const char* name;
        StreamDirection dir;
    } kDirections[] = {{"sendrecv", StreamDirection::send_recv},
                       {"sendonly", StreamDirection::send_only},
                       {"recvonly", StreamDirection::recv_only},
                       {"inactive", StreamDirection::inactive}};
    for (int i = 0;; ++i) {
        sdp_attribute_t* a = sdp_message_attribute_get(msg, media, i);
        if (a == nullptr) {
            return StreamDirection::send_recv;
        }
        for (const auto& d : kDirections) {
            if (a->a_att_field != nullptr && std::strcmp(a->a_att_field, d.name) == 0) {
                return d.dir;
            }
        }
    }
}

// The text after the payload number of the first attribute whose name begins with `prefix` and
// whose value starts with `number`; nullptr when there is none.
const char* FindPayloadAttribute(sdp_message_t* msg, int media, const char* prefix, int number)
{
    for (int i = 0;; ++i) {
        sdp_attribute_t* a = sdp_message_attribute_get(msg, media, i);
        if (a == nullptr) {
            return nullptr;
        }
        // Only the first four characters of `prefix` are compared, which is why callers pass
        // four-letter keys: "rtpm" for rtpmap and "fmtp".
        if (a->a_att_field == nullptr || std::strncmp(a->a_att_field, prefix, 4) != 0) {
            continue;
        }
        int found = 0;
        const char* rest = nullptr;
        // An attribute of that name whose value does not start with a number is logged and
        // skipped; it does not end the search.
        if (!ReadInt(a->a_att_value, &found, &rest)) {
            LogWarning("sdp has a strange a= line (%s) nb=%i", a->a_att_value ? a->a_att_value : "",
                       number);
            continue;
        }
        if (found == number) {
            // Blanks after the number are skipped, so "96 H264/90000" yields a pointer to
            // "H264/90000". The pointer points into the message's own storage and is valid only
            // while msg lives.
            while (*rest == ' ' || *rest == '\t') {
                ++rest;
            }
            return rest;
        }
    }
}

// Reads "name/rate[/channels]" into the payload (the channel count stays 1 when absent).
void ReadRtpmap(const char* text, PayloadType* pt)
{
    // With no slash the whole text becomes the name, and the clock rate keeps its earlier value.
    const char* slash = std::strchr(text, '/');
    if (slash == nullptr) {
        pt->mime_type = text;
        return;
    }
    pt->mime_type.assign(text, static_cast<size_t>(slash - text));
    const char* rest = nullptr;
    int rate = 0;
    // "opus/48000/2" gives rate 48000 and channels 2. "G722/8000" gives rate 8000 and leaves
    // channels unchanged. In "PCMU/8000/x" the second ReadInt fails, so channels also stays as it
    // was.
    if (ReadInt(slash + 1, &rate, &rest)) {
        pt->clock_rate = rate;
        int channels = 1;
        if (*rest == '/' && ReadInt(rest + 1, &channels, nullptr)) {
            pt->channels = channels;
        }
    }
}

// Builds the payload list of section `media` in the order of the m= line's formats. Each number is
// named from its rtpmap first, then from the profile, and is dropped when neither knows it. Its
// fmtp, if any, is stored as send_fmtp, which match_payloads carries into the negotiated payload.
void ReadPayloads(sdp_message_t* msg, int media, StreamDescription* stream,
                  const PayloadProfile* profile)
{
    for (int j = 0;; ++j) {
        const char* text = sdp_message_m_payload_get(msg, media, j);
        if (text == nullptr) {
            break;
        }
        int number = 0;
        // Formats that are not numbers are skipped here but stay in stream.formats, which the
        // caller fills beforehand.
        if (!ReadInt(text, &number, nullptr)) {
            continue;
        }
        PayloadType pt;
        pt.number = number;
        pt.channels = 1;
        if (const char* rtpmap = FindPayloadAttribute(msg, media, "rtpm", number)) {
            ReadRtpmap(rtpmap, &pt);
            if (strcasecmp(pt.mime_type.c_str(), "G722") == 0) {
                pt.clock_rate = 16000;  // RFC 3551: G.722 is announced at 8000 but samples at 16000
            }
        } else if (const PayloadType* known = profile != nullptr ? profile->Get(number) : nullptr) {
            pt.mime_type = known->mime_type;
            pt.clock_rate = known->clock_rate;
            pt.type = known->type;
        } else {
            LogWarning("payload number %i has no rtpmap and is unknown in AV Profile, ignored.",
                       number);
            continue;
        }
        if (const char* fmtp = FindPayloadAttribute(msg, media, "fmtp", number)) {
            pt.send_fmtp = fmtp;
        }
        LogMessage("Found payload %s/%i fmtp=%s", pt.mime_type.c_str(), pt.clock_rate,
                   pt.send_fmtp.c_str());
        stream->payloads.push_back(std::move(pt));
    }
}

// Digits only, at most `limit` in value.
bool IsNumber(const char* text, long limit)
{
    // Texts longer than five characters are refused before parsing, which still allows the largest
    // limit used here, 65535. For example, "08000" passes as a port, while "-1" and "+5" fail on
    // their first character.
    if (text == nullptr || *text == '\0' || std::strlen(text) > 5) {
        return false;
    }
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    return std::strtol(text, nullptr, 10) <= limit;
}

}  // namespace

// Checks the m= sections in order and returns at the first problem found. Within a section the
// order of checks decides which warning is given: section count, then port syntax, then the
// presence of a format, then RTP formats as numbers up to 127, then a connection address for a
// stream whose port is not 0.
SdpRefusal sdp_check_offer(sdp_message_t* msg)
{
    // A session-level c= line serves every section, and in that case no section needs a c= line of
    // its own.
    const bool sessionAddress = sdp_message_c_addr_get(msg, -1, 0) != nullptr;
    int i = 0;
    for (; sdp_message_endof_media(msg, i) == 0; ++i) {
        // The section at index kMaxSdpMediaSections is one past the allowed count, so reaching it
        // means there are too many.
        if (i >= kMaxSdpMediaSections) {
            return {399, "Too many media streams"};
        }
        const char* port = sdp_message_m_port_get(msg, i);
        // The raw media object is read for its port count, the "/2" of "m=audio 49170/2 RTP/AVP
        // 0". When present, it must also be a number no greater than 65535.
        sdp_media_t* media = static_cast<sdp_media_t*>(osip_list_get(&msg->m_medias, i));
        if (!IsNumber(port, 65535) ||
            (media->m_number_of_port != nullptr && !IsNumber(media->m_number_of_port, 65535))) {
            return {307, "Session description parameter not understood"};
        }
        const char* proto = sdp_message_m_proto_get(msg, i);
        // Only RTP protocols are required to have numeric formats; for other protocols any format
        // text is accepted, but every section still needs at least one format.
        const bool rtp = proto != nullptr && strncasecmp(proto, "RTP/", 4) == 0;
        if (sdp_message_m_payload_get(msg, i, 0) == nullptr) {
            return {305, "Incompatible media format"};
        }
        for (int j = 0; rtp; ++j) {
            const char* format = sdp_message_m_payload_get(msg, i, j);
            if (format == nullptr) {
                break;
            }
            if (!IsNumber(format, 127)) {
                return {305, "Incompatible media format"};
            }
        }
        // A port of 0 marks a disabled stream, which needs no address. The port text has already
        // passed IsNumber at this point.
        if (std::strtol(port, nullptr, 10) != 0 && !sessionAddress &&
            sdp_message_c_addr_get(msg, i, 0) == nullptr) {
            return {399, "No connection address"};
        }
    }
    return {};
}

// Returns a message that the caller owns and must release with sdp_message_free; the result is
// null only when sdp_message_init fails. Only streams below nstreams that also exist in the vector
// are printed.
sdp_message_t* media_description_to_sdp(const MediaDescription* md)
{
    sdp_message_t* msg = nullptr;
    if (sdp_message_init(&msg) != 0) {
        return nullptr;
    }
    // Any colon in the address marks it as IPv6, so o= and c= both say IP6; a dotted address gives
    // IP4.
    const bool ipv6 = md->addr.find(':') != std::string::npos;
    const char* addrType = ipv6 ? "IP6" : "IP4";
    sdp_message_v_version_set(msg, Dup("0"));
    // The session id and version are fixed numbers, so every printed description carries the same
    // o= values. An empty user name becomes "-".
    sdp_message_o_origin_set(msg, Dup(md->username.empty() ? "-" : md->username), Dup("123456"),
                             Dup("654321"), Dup("IN"), Dup(addrType), Dup(md->addr));
    sdp_message_s_name_set(msg, Dup("call"));
    // On hold, the session c= line carries the unspecified address of the address family instead
    // of md->addr.
    if (media_description_is_on_hold(md)) {
        sdp_message_c_connection_add(msg, -1, Dup("IN"), Dup(addrType),
                                     Dup(ipv6 ? "::0" : "0.0.0.0"), nullptr, nullptr);
    } else {
        sdp_message_c_connection_add(msg, -1, Dup("IN"), Dup(addrType), Dup(md->addr), nullptr,
                                     nullptr);
    }
    sdp_message_t_time_descr_add(msg, Dup("0"), Dup("0"));
    if (md->bandwidth > 0) {
        sdp_message_b_bandwidth_add(msg, -1, Dup("AS"), Dup(std::to_string(md->bandwidth)));
    }
    int sections = 0;
    for (int i = 0; i < md->nstreams && i < static_cast<int>(md->streams.size()); ++i) {
        const StreamDescription& stream = md->streams[i];
        // An m= line needs a format (RFC 4566): a stream with nothing to list is left out.
        if (!stream.payloads.empty() || !stream.formats.empty()) {
            // `sections` counts only the streams actually printed, so the indexes passed to
            // libosip2 stay contiguous. For example, if streams 0 and 2 are printed and stream 1
            // is skipped, they become sections 0 and 1.
            AddMediaSection(msg, sections++, stream);
        }
    }
    return msg;
}

// Reuses md->streams, growing it as needed and resetting each entry it uses; entries beyond the
// sections read are left as they were, and nstreams tells how many are valid. At most
// kMaxSdpMediaSections sections are read, and the function always returns 0.
int sdp_to_media_description(sdp_message_t* msg, MediaDescription* md,
                             const PayloadProfile* profile)
{
    md->addr = Cut(sdp_message_c_addr_get(msg, -1, 0), kMaxAddressLength);
    md->bandwidth = ReadBandwidth(msg, -1);
    int count = 0;
    for (int i = 0; i < kMaxSdpMediaSections && sdp_message_endof_media(msg, i) == 0; ++i) {
        if (static_cast<size_t>(i) >= md->streams.size()) {
            md->streams.resize(static_cast<size_t>(i) + 1);
        }
        StreamDescription& stream = md->streams[static_cast<size_t>(i)];
        // The entry is reset first so that nothing from an earlier description survives in a
        // reused entry.
        stream = StreamDescription();
        const char* proto = sdp_message_m_proto_get(msg, i);
        stream.proto = ReadProto(proto);
        stream.proto_name = Cut(proto, kMaxMediaNameLength);
        for (int j = 0;; ++j) {
            const char* format = sdp_message_m_payload_get(msg, i, j);
            if (format == nullptr) {
                break;
            }
            // The raw formats are kept alongside the parsed payloads so that a refused stream can
            // be answered with the same format list.
            stream.formats.emplace_back(Cut(format, kMaxMediaNameLength));
        }
        stream.addr = Cut(sdp_message_c_addr_get(msg, i, 0), kMaxAddressLength);
        const char* port = sdp_message_m_port_get(msg, i);
        // A missing port reads as 0, the same as a disabled stream.
        stream.port = port != nullptr ? std::atoi(port) : 0;
        stream.ptime = ReadPtime(msg, i);
        const char* name = sdp_message_m_media_get(msg, i);
        if (name != nullptr && strcasecmp(name, "audio") == 0) {
            stream.type = kStreamTypeAudio;
        } else if (name != nullptr && strcasecmp(name, "video") == 0) {
            stream.type = kStreamTypeVideo;
        } else if (name != nullptr && strcasecmp(name, "data") == 0) {
            stream.type = kStreamTypeData;
        } else {
            // Any other media name keeps its text so that MediaName can print it back.
            stream.type = kStreamTypeOther;
            stream.type_name = Cut(name, kMaxMediaNameLength);
        }
        stream.bandwidth = ReadBandwidth(msg, i);
        stream.dir = ReadDirection(msg, i);
        ReadPayloads(msg, i, &stream, profile);
        ++count;
    }
    md->nstreams = count;
    return 0;
}

// Returns empty text when either building or printing fails; the printed buffer and the message
// are released here in every case.
std::string media_description_to_sdp_text(const MediaDescription* md)
{
    sdp_message_t* msg = media_description_to_sdp(md);
    if (msg == nullptr) {
        return {};
    }
    char* text = nullptr;
    std::string result;
    if (sdp_message_to_str(msg, &text) == 0 && text != nullptr) {
        result = text;
    }
    osip_free(text);
    sdp_message_free(msg);
    return result;
}

sdp_message_t* sdp_parse_text(std::string_view text)
{
    // SDP is text: a NUL byte ends the reading. libosip2's SDP parser can step a few bytes past
    // the end of an unterminated or odd last line, so the text gets a line end and spare NULs.
    if (text.find('\0') != std::string_view::npos) {
        return nullptr;
    }
    sdp_message_t* msg = nullptr;
    if (sdp_message_init(&msg) != 0) {
        return nullptr;
    }
    std::string copy(text);
    if (copy.empty() || copy.back() != '\n') {
        // A last line without a newline gets CRLF added, so "v=0" becomes "v=0\r\n" and empty text
        // becomes a lone line end.
        copy += "\r\n";
    }
    copy.append(8, '\0');
    // On a parse failure the half-filled message is freed, so callers receive either null or a
    // complete message that they must free.
    if (sdp_message_parse(msg, copy.c_str()) != 0) {
        sdp_message_free(msg);
        return nullptr;
    }
    return msg;
}

// Returns -1 only for text that does not parse; the parsed message lives only for the duration of
// this call.
int sdp_text_to_media_description(std::string_view text, MediaDescription* md,
                                  const PayloadProfile* profile)
{
    sdp_message_t* msg = sdp_parse_text(text);
    if (msg == nullptr) {
        return -1;
    }
    sdp_to_media_description(msg, md, profile);
    sdp_message_free(msg);
    return 0;
}

SdpRefusal sdp_text_check_offer(std::string_view text)
{
    sdp_message_t* msg = sdp_parse_text(text);
    if (msg == nullptr) {
        // Text that cannot be parsed is refused with 399 before any of the structural checks run.
        return {399, "Session description not understood"};
    }
    SdpRefusal refusal = sdp_check_offer(msg);
    sdp_message_free(msg);
    return refusal;
}

// The body owns its parsed message and frees it when destroyed.
SdpBody::~SdpBody()
{
    if (message != nullptr) {
        sdp_message_free(message);
    }
}

// Deleting a body through this functor also frees its message, through the destructor above.
void SdpBodyDelete::operator()(SdpBody* body) const
{
    delete body;
}

// Copies the message into plain strings, so the result remains usable after the message is freed.
// Attributes without a name are skipped, a missing value becomes empty, and the order of sections
// and attributes follows the message.
SdpDescription sdp_describe(sdp_message_t* msg)
{
    SdpDescription out;
    if (const char* address = sdp_message_c_addr_get(msg, -1, 0)) {
        out.connection_address = address;
    }
    for (int i = 0; sdp_message_endof_media(msg, i) == 0; ++i) {
        SdpMediaLine line;
        if (const char* media = sdp_message_m_media_get(msg, i)) {
            line.media = media;
        }
        if (const char* port = sdp_message_m_port_get(msg, i)) {
            line.port = std::atoi(port);
        }
        if (const char* proto = sdp_message_m_proto_get(msg, i)) {
            line.protocol = proto;
        }
        for (int j = 0; const char* format = sdp_message_m_payload_get(msg, i, j); ++j) {
            line.formats.emplace_back(format);
        }
        if (const char* address = sdp_message_c_addr_get(msg, i, 0)) {
            line.connection_address = address;
        }
        for (int j = 0; sdp_attribute_t* a = sdp_message_attribute_get(msg, i, j); ++j) {
            if (a->a_att_field != nullptr) {
                line.attributes.push_back(
                    {a->a_att_field, a->a_att_value != nullptr ? a->a_att_value : ""});
            }
        }
        out.media.push_back(std::move(line));
    }
    return out;
}

// `out` is emptied before parsing, so a failure leaves an empty description rather than stale
// data.
bool sdp_description_parse(std::string_view text, SdpDescription* out)
{
    *out = SdpDescription();
    sdp_message_t* msg = sdp_parse_text(text);
    if (msg == nullptr) {
        return false;
    }
    *out = sdp_describe(msg);
    sdp_message_free(msg);
    return true;
}

// The attribute count of each section is recorded before the hook runs, and only entries appended
// beyond that count are written back. For example, a section that has 3 attributes before the hook
// and 5 after it gains the last 2. Changes to existing fields and any sections the hook adds are
// not carried back into the message.
void sdp_run_hook(SdpHook hook, SignallingOp* op, sdp_message_t* msg)
{
    if (hook == nullptr || msg == nullptr) {
        return;
    }
    SdpDescription description = sdp_describe(msg);
    std::vector<size_t> before;
    for (const SdpMediaLine& line : description.media) {
        before.push_back(line.attributes.size());
    }
    hook(op, &description);
    for (size_t i = 0; i < before.size() && i < description.media.size(); ++i) {
        const std::vector<SdpAttribute>& attributes = description.media[i].attributes;
        for (size_t j = before[i]; j < attributes.size(); ++j) {
            AddAttribute(msg, static_cast<int>(i), attributes[j].field.c_str(),
                         attributes[j].value);
        }
    }
}

}  // namespace orvale

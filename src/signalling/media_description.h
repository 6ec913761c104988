// SPDX-License-Identifier: GPL-3.0-or-later
// What a call's media looks like on one side: the session address and up to four streams. The
// signalling layer turns it into SDP and back, and computes the agreed result of an offer/answer.
#pragma once

#include <string>
#include <vector>

#include "signalling/payload_type.h"

namespace orvale {

enum class StreamDirection : int {
    send_recv = 0,
    send_only = 1,
    recv_only = 2,
    inactive = 3,
};
const char* stream_direction_name(StreamDirection direction);

inline constexpr int kStreamProtoOther = 0;
inline constexpr int kStreamProtoRtpAvp = 1;
inline constexpr int kStreamProtoRtpSavp = 2;

inline constexpr int kStreamTypeAudio = 0;
inline constexpr int kStreamTypeVideo = 1;
inline constexpr int kStreamTypeData = 2;
inline constexpr int kStreamTypeOther = 3;

// Default candidate addresses of a stream when ICE runs (empty rtp_addr: no ICE).
struct StreamIceBlock {
    std::string rtp_addr;
    int rtp_port = 0;
    std::string rtcp_addr;
    int rtcp_port = 0;
};

struct StreamDescription {
    int proto = kStreamProtoRtpAvp;
    int type = kStreamTypeAudio;
    std::string type_name;  // media name of a stream of type "other"
    std::string addr;       // empty: the session address applies
    int port = 0;           // 0: stream refused or disabled
    std::vector<PayloadType> payloads;
    int bandwidth = 0;  // kbit/s, 0 = none
    int ptime = 0;      // ms, 0 = none
    StreamIceBlock ice;
    StreamDirection dir = StreamDirection::send_recv;
    // Read from a peer's m= line: its protocol text and its format tokens, in order. An answer
    // that refuses the stream repeats them (RFC 3264 §6); when `formats` is set the m= line is
    // printed with these instead of the payload list.
    std::string proto_name;
    std::vector<std::string> formats;
};

// Streams of a call this side takes at most (the media it can run).
inline constexpr int kMaxMediaStreams = 4;
// Media sections read from a peer's SDP; an offer with more is refused.
inline constexpr int kMaxSdpMediaSections = 64;

// Reference counted: the creator holds one reference, every further holder takes one, and the
// last release frees it. `streams` has at least kMaxMediaStreams slots; a description read from
// a peer, or answering one, has one per media section.
struct MediaDescription {
    int refcount = 1;
    std::string addr;      // session address; a colon marks IPv6
    std::string username;  // user name of the o= line
    int nstreams = 0;
    int bandwidth = 0;  // session bandwidth in kbit/s, 0 = none
    std::vector<StreamDescription> streams = std::vector<StreamDescription>(kMaxMediaStreams);
};

MediaDescription* media_description_new();
MediaDescription* media_description_ref(MediaDescription* md);
void media_description_unref(MediaDescription* md);

// On hold: every stream sends only or is inactive, and at least one sends only.
bool media_description_has_dir(const MediaDescription* md, StreamDirection dir);
bool media_description_is_on_hold(const MediaDescription* md);

}  // namespace orvale

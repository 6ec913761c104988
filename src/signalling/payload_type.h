// SPDX-License-Identifier: GPL-3.0-or-later
// The codec descriptor shared by the core and the SDP layer, and the payload profile (128 slots
// indexed by RTP payload number).
#pragma once

#include <array>
#include <optional>
#include <string>

namespace orvale {

inline constexpr int kPayloadTypeAudio = 0;
inline constexpr int kPayloadTypeAudioPacketized = 1;
inline constexpr int kPayloadTypeVideo = 2;

// Flag bit: enabled in a codec list.
inline constexpr int kPayloadTypeEnabled = 0x10;

struct PayloadType {
    int type = kPayloadTypeAudio;  // 0 or 1 audio, 2 video
    int clock_rate = 0;
    int normal_bitrate = 0;  // bit/s
    std::string mime_type;
    int channels = 0;
    std::string recv_fmtp;  // format parameters this side announces
    std::string send_fmtp;  // format parameters the peer asked for
    int flags = 0;
    int user_data = 0;  // the media engine's payload number
    int number = -1;    // RTP payload number in a payload list

    bool IsTelephoneEvent() const;
};

inline constexpr int kPayloadProfileSize = 128;

// The payload types one core knows by number: its core fills it from the media engine's codecs and
// hands it to the SDP reading, which names payloads a peer lists without an rtpmap from it. Each
// core has its own; it is used only on the thread that runs that core.
class PayloadProfile {
public:
    // nullptr for an empty slot or a number outside 0..127.
    const PayloadType* Get(int number) const;
    // Numbers outside 0..127 are ignored.
    void Set(int number, PayloadType type);
    void Clear();

private:
    std::array<std::optional<PayloadType>, kPayloadProfileSize> slots_;
};

}  // namespace orvale

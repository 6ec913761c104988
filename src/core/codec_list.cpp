// SPDX-License-Identifier: GPL-3.0-or-later
// Codec lists of the core.
#include "core/codec_list.h"

#include <strings.h>

#include <algorithm>
#include <string>

#include "common/log.h"

namespace orvale {
namespace {

// Preference order by MIME type: the index is the rank, and a lower index comes first in a list.
constexpr const char* kPreference[] = {
    "opus",   "iSAC",      "ilbc", "speex",           "gsm", "g722", "pcmu",
    "pcma",   "L16",       "cn",   "telephone-event", "red", "H264", "MP4V-ES",
    "theora", "H263-1998", "H263",
};
// Names not in the table get this count as their rank, which places them after every listed name.
constexpr int kPreferenceCount = static_cast<int>(sizeof(kPreference) / sizeof(kPreference[0]));

// MIME types are compared exactly here, unlike the case-insensitive comparisons elsewhere in the
// file.
bool SameCodec(const PayloadType& a, const PayloadType& b)
{
    return a.number == b.number && a.mime_type == b.mime_type && a.clock_rate == b.clock_rate;
}

}  // namespace

int codec_rank(std::string_view name)
{
    // The copy provides the terminating null that strcasecmp needs, which a string_view does not
    // guarantee.
    const std::string text(name);
    for (int i = 0; i < kPreferenceCount; ++i) {
        if (strcasecmp(text.c_str(), kPreference[i]) == 0) {
            return i;
        }
    }
    return kPreferenceCount;
}

void codec_list_insert_ranked(CodecList& list, const PayloadType& codec)
{
    const int rank = codec_rank(codec.mime_type);
    // The codec is inserted before the first entry of equal or worse rank, so among equal ranks
    // the newest comes first. Example: in [opus, pcmu], gsm (rank 4) goes before pcmu (rank 6).
    auto it = std::find_if(list.begin(), list.end(), [rank](const PayloadType& other) {
        return codec_rank(other.mime_type) >= rank;
    });
    list.insert(it, codec);
}

CodecList codec_list_from_profile(const PayloadProfile& profile, bool video)
{
    CodecList list;
    // Profile entries of the other media kind are skipped. Each kept codec takes its slot number
    // as its payload number and is enabled.
    for (int number = 0; number < kPayloadProfileSize - 1; ++number) {
        const PayloadType* type = profile.Get(number);
        if (type == nullptr) {
            continue;
        }
        const bool isVideo = type->type == kPayloadTypeVideo;
        if (isVideo != video) {
            continue;
        }
        PayloadType codec = *type;
        codec.number = number;
        codec.flags |= kPayloadTypeEnabled;
        LogMessage("Adding new codec %s/%i with fmtp %s", codec.mime_type.c_str(), codec.clock_rate,
                   codec.recv_fmtp.c_str());
        codec_list_insert_ranked(list, codec);
    }
    return list;
}

void codec_list_reorder(CodecList& list, std::string_view names, const PayloadProfile& profile)
{
    // Every codec is disabled first; only those named in the list are enabled again.
    for (auto& codec : list) {
        codec.flags &= ~kPayloadTypeEnabled;
    }
    CodecList reordered;
    size_t start = 0;
    // "<=" lets the last name, after the final comma, be read. Empty names from ",," or a trailing
    // comma are skipped, and an empty string names nothing.
    while (start <= names.size()) {
        size_t comma = names.find(',', start);
        if (comma == std::string_view::npos) {
            comma = names.size();
        }
        const std::string name(names.substr(start, comma - start));
        start = comma + 1;
        if (name.empty()) {
            continue;
        }
        // A name takes every clock the profile has it at (telephone-event comes at 8 and 48 kHz).
        for (int number = 0; number < kPayloadProfileSize; ++number) {
            const PayloadType* type = profile.Get(number);
            if (type == nullptr || strcasecmp(type->mime_type.c_str(), name.c_str()) != 0) {
                continue;
            }
            PayloadType codec = *type;
            codec.number = number;
            auto old = std::find_if(list.begin(), list.end(),
                                    [&](const PayloadType& p) { return SameCodec(p, codec); });
            if (old != list.end()) {
                // A codec already in the list keeps its own settings and moves to the front, in
                // the order the names are given. A profile entry not yet in the list is added as
                // new.
                codec = *old;
                list.erase(old);
            } else if (std::any_of(reordered.begin(), reordered.end(),
                                   [&](const PayloadType& p) { return SameCodec(p, codec); })) {
                continue;  // named twice
            }
            codec.flags |= kPayloadTypeEnabled;
            reordered.push_back(codec);
        }
    }
    // Unnamed codecs follow in their old order and stay disabled.
    for (auto& codec : list) {
        reordered.push_back(codec);
    }
    list = std::move(reordered);
}

int codec_bandwidth_kbps(int bitrate)
{
    // Bits per second divided by 400 is the payload bytes of one packet at 50 packets a second. 40
    // bytes per packet are added before converting back to kbit/s. Example: 64000 gives 160 + 40 =
    // 200 bytes, times 8 times 50 = 80000 bit/s, which is 80.
    const double payload = static_cast<double>(bitrate) / 400.0;
    return static_cast<int>((payload + 8 + 12 + 20) * 8 * 50 / 1000);
}

int audio_bandwidth_estimate(const CodecList& audio)
{
    // Estimates from the enabled codec with the highest bitrate; with none enabled the estimate is
    // 0.
    int best = -1;
    for (const auto& codec : audio) {
        if ((codec.flags & kPayloadTypeEnabled) != 0 && codec.normal_bitrate > best) {
            best = codec.normal_bitrate;
        }
    }
    return best < 0 ? 0 : codec_bandwidth_kbps(best);
}

DirectionLimits compute_direction_limits(int limit, int audio_estimate)
{
    DirectionLimits out;
    // A limit of 0 returns the default-constructed limits. Otherwise audio gets at most its
    // estimate and video gets the rest less 10: a limit of 128 with an estimate of 80 gives 80 and
    // 38.
    if (limit == 0) {
        return out;
    }
    out.audio = std::min(limit, audio_estimate);
    out.video = std::max(limit - out.audio - 10, 0);
    return out;
}

bool audio_codec_usable(const PayloadType& codec, int upload_kbps, int download_kbps,
                        bool video_enabled)
{
    if ((codec.flags & kPayloadTypeEnabled) == 0) {
        return false;
    }
    int limit = 0;
    // When both limits are positive, the smaller one applies. When at most one is, the larger
    // applies, so a non-positive limit is ignored and two of them mean no limit at all.
    if (upload_kbps > 0 && download_kbps > 0) {
        limit = std::min(upload_kbps, download_kbps);
    } else {
        limit = std::max(upload_kbps, download_kbps);
    }
    if (limit <= 0) {
        return true;
    }
    // Example: a 64000 bit/s codec needs 80 kbit/s, so a 64 kbit/s limit rejects it.
    if (codec_bandwidth_kbps(codec.normal_bitrate) > limit) {
        return false;
    }
    // Under a 200 kbit/s limit with video on, codecs clocked above 16000 are rejected to leave
    // room for video.
    return !(limit < 200 && video_enabled && codec.clock_rate > 16000);
}

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// The core's audio and video codec lists: ranking by preference, reordering by name, and the
// bandwidth figures derived from them.
#pragma once

#include <string_view>
#include <vector>

#include "signalling/payload_type.h"

namespace orvale {

using CodecList = std::vector<PayloadType>;

// Position of a codec name (case-insensitive) in the preference table; names not in it rank
// after all of them.
int codec_rank(std::string_view name);

// Inserts before the first codec whose rank is greater than or equal to its own.
void codec_list_insert_ranked(CodecList& list, const PayloadType& codec);

// Scans payload numbers 0..126 of `profile`; the audio list takes types 0 and 1, the video list
// type 2. Every codec is marked enabled and inserted by rank.
CodecList codec_list_from_profile(const PayloadProfile& profile, bool video);

// Reorders by a comma-separated list of names: each name, looked up in `profile` (lowest payload
// number first), is enabled and moved (or added) to the front part in the given order; the rest
// follow, disabled. Unknown names and repeated names are skipped.
void codec_list_reorder(CodecList& list, std::string_view names, const PayloadProfile& profile);

// Bandwidth in kbit/s of one stream of a codec with `bitrate` bit/s at 50 packets per second
// with IP, UDP and RTP headers.
int codec_bandwidth_kbps(int bitrate);

// The audio bandwidth estimate: codec_bandwidth_kbps of the enabled codec with the highest
// normal bit rate (0 without one).
int audio_bandwidth_estimate(const CodecList& audio);

struct DirectionLimits {
    int audio = -1;  // kbit/s, -1: none
    int video = -1;
};
// Limits of one direction from the user's limit L (0: none) and the audio estimate.
DirectionLimits compute_direction_limits(int limit, int audio_estimate);

// Whether an enabled audio codec may be offered under the upload and download limits (0: none).
bool audio_codec_usable(const PayloadType& codec, int upload_kbps, int download_kbps,
                        bool video_enabled);

}  // namespace orvale

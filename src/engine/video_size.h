// SPDX-License-Identifier: GPL-3.0-or-later
// The video size indices of the facade and the sizes the engine supports.
#pragma once

#include <optional>

namespace orvale {

struct VideoSize {
    int width;
    int height;
};

inline constexpr int kDefaultVideoSizeIndex = 8;

// Size of index 1..30; nullopt outside.
std::optional<VideoSize> video_size_for_index(int index);

// Whether the size is one of 1080p, 720p, svga, 4cif, vga, cif, qvga, qcif, D1-PAL, D1-NTSC.
bool video_size_supported(VideoSize size);

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Video size tables.
#include "engine/video_size.h"

namespace orvale {

// Maps a 1-based index to kSizes[index - 1]. For example, kDefaultVideoSizeIndex 8 reads
// kSizes[7], which is 352x288.
std::optional<VideoSize> video_size_for_index(int index)
{
    static constexpr VideoSize kSizes[] = {
        {128, 96},  {160, 120},  {176, 144},  {320, 200},   {320, 240},   {352, 240},
        {400, 240}, {352, 288},  {512, 288},  {640, 368},   {576, 448},   {640, 480},
        {720, 432}, {768, 432},  {704, 480},  {768, 448},   {720, 480},   {800, 448},
        {768, 480}, {800, 480},  {704, 576},  {800, 600},   {960, 544},   {1024, 576},
        {960, 720}, {1024, 768}, {1280, 720}, {1440, 1080}, {1600, 1200}, {1920, 1080},
    };
    // The table holds 30 entries, so this bound must change whenever entries are added or removed.
    if (index < 1 || index > 30) {
        return std::nullopt;
    }
    return kSizes[index - 1];
}

// Compares width and height exactly against a fixed list. A size can therefore be supported
// without having an index; 720x576 is one such size.
bool video_size_supported(VideoSize size)
{
    static constexpr VideoSize kSupported[] = {
        {1920, 1080}, {1280, 720}, {800, 600}, {704, 576}, {640, 480},
        {352, 288},   {320, 240},  {176, 144}, {720, 576}, {720, 480},
    };
    for (const auto& s : kSupported) {
        if (s.width == size.width && s.height == size.height) {
            return true;
        }
    }
    return false;
}

}  // namespace orvale

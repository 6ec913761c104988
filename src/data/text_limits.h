// SPDX-License-Identifier: GPL-3.0-or-later
// Widths of the stores' text fields and the cut that keeps a text within them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvale {

inline constexpr size_t kShortTextMax = 127;  // names, numbers, passwords
inline constexpr size_t kDateTextMax = 31;    // call start date
inline constexpr size_t kPathTextMax = 2047;  // recording folders and files

// At most `limit` bytes of UTF-8 text, never ending inside a character.
inline std::string CutText(std::string_view text, size_t limit)
{
    if (text.size() <= limit) {
        return std::string(text);
    }
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace orvale

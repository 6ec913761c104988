// SPDX-License-Identifier: GPL-3.0-or-later
// Reading "key=value" settings text, shared by the provisioning loader and the build-time
// generator of the scrambled settings table.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/settings.h"

namespace orvale {

// Values found in one text, by setting; settings the text does not name stay empty.
using SettingValues = std::array<std::optional<std::string>, kSettingCount>;

// Parses the whole text. Blank lines and lines whose first non-blank character is '#' are
// skipped; every other line is "key=value" with a known key named once, and a value that passes
// ValidateSetting. Blanks around key and value are dropped, as is a "\r" at the end of a line.
// On error returns "SOURCE:LINE: reason" and leaves `out` unspecified.
std::optional<std::string> ParseSettingsText(std::string_view text, std::string_view source,
                                             SettingValues& out);

}  // namespace orvale

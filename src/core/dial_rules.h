// SPDX-License-Identifier: GPL-3.0-or-later
// Turning a dialled number into the user part of an address: flattening, dial prefix and the
// "+" to "00" escape of an account.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvale {

// Only digits and the characters space ( ) + - / ; an empty text is not a number.
bool is_phone_number(std::string_view text);

// Normalises `number` as for an output buffer of `size` characters (the result holds at most
// size - 1). Texts that are not phone numbers are copied unchanged. `prefix` may be empty.
std::string normalize_number(std::string_view number, std::string_view prefix, bool escape_plus,
                             size_t size);

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Dial rules of an account.
#include "core/dial_rules.h"

#include <cctype>
#include <string>

#include "common/log.h"

namespace orvale {

// An empty text is rejected before the loop, because the loop alone would accept it.
bool is_phone_number(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        // Any other character rejects the whole text: "555-12 34" passes, "555x" fails.
        if (!digit && c != ' ' && c != '(' && c != ')' && c != '+' && c != '-' && c != '/') {
            return false;
        }
    }
    return true;
}

std::string normalize_number(std::string_view number, std::string_view prefix, bool escape_plus,
                             size_t size)
{
    // With size 0, the size - 1 used below would wrap around, so the result is empty at once.
    if (size == 0) {
        return {};
    }
    if (!is_phone_number(number)) {
        return std::string(number.substr(0, size - 1));
    }
    std::string flat;
    // Only '+' and digits are kept, so "+49 (30) 123" flattens to "+4930123".
    for (char c : number) {
        if (c == '+' || std::isdigit(static_cast<unsigned char>(c)) != 0) {
            flat.push_back(c);
        }
    }
    LogMessage("Flattened number is '%s'", flat.c_str());
    std::string result;
    // The prefix is added only to numbers of up to ten characters that do not start with '+'. A
    // ten-character number loses its first character: "0301234567" with prefix "+49" gives
    // "+49301234567". Shorter numbers are kept whole.
    if (flat.size() <= 10 && (flat.empty() || flat[0] != '+') && !prefix.empty()) {
        std::string prefixText(prefix);
        LogMessage("Need to prefix with %s", prefixText.c_str());
        result = prefixText + (flat.size() == 10 ? flat.substr(1) : flat);
    } else {
        LogMessage("No need to add a prefix");
        result = flat;
    }
    // The escape runs after prefixing, so a '+' that comes from the prefix also becomes "00".
    if (escape_plus && !result.empty() && result[0] == '+' && size > 2) {
        result = "00" + result.substr(1);
    }
    if (result.size() > size - 1) {
        result.resize(size - 1);
    }
    return result;
}

}  // namespace orvale

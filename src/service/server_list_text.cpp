// SPDX-License-Identifier: GPL-3.0-or-later
// Server-list text parsing.
#include "service/server_list_text.h"

#include <climits>

#include "common/settings.h"

namespace orvale {
namespace {

// First byte of a GBK double-byte character.
bool IsGbkLead(unsigned char c)
{
    // A byte from 0x81 through 0xFE starts a double-byte character; SplitGbk then skips the byte
    // after it unread, so a separator value there never splits.
    return c >= 0x81 && c <= 0xFE;
}

}  // namespace

std::vector<std::string_view> SplitGbk(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        // A lead byte that is the very last byte has no partner and is read as a single byte.
        if (IsGbkLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
            i += 2;
            continue;
        }
        if (text[i] == separator) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
        ++i;
    }
    // After a trailing separator start equals the size, so no empty last piece is added; "a;;b;"
    // gives "a", "" and "b".
    if (start < text.size()) {
        pieces.push_back(text.substr(start));
    }
    return pieces;
}

int LeadingInt(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 keeps long digit runs from overflowing, yet "-2147483648" still
        // negates to exactly INT_MIN while larger magnitudes clamp.
        if (value > INT_MAX) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    value = negative ? -value : value;
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

std::optional<ServerFields> ParseServerPiece(std::string_view piece)
{
    std::vector<std::string_view> fields = SplitGbk(piece, ',');
    // Fields past the third are ignored; "h,5060" is dropped, while "h,x,y" parses with port and
    // priority 0.
    if (fields.size() < 3) {
        return std::nullopt;
    }
    ServerFields out;
    out.host = std::string(fields[0].substr(0, kServerHostMax));
    out.port = LeadingInt(fields[1]);
    out.priority = LeadingInt(fields[2]);
    return out;
}

std::string DefaultServerListText()
{
    return GetSetting(Setting::DefaultServerHost) + "," + std::to_string(kDefaultServerPort) +
           ",1,0";
}

}  // namespace orvale

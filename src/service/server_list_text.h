// SPDX-License-Identifier: GPL-3.0-or-later
// The server-list text: "host,port,priority,extra" entries separated by ";".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvale {

// Longest host name kept from an entry.
inline constexpr size_t kServerHostMax = 63;

// Splits `text` at `separator`, reading it as GBK: a separator byte that is the second byte of a
// double-byte character does not split. Pieces between two adjacent separators stay (empty) so
// that later pieces keep their position; a separator at the very end makes no empty last piece.
std::vector<std::string_view> SplitGbk(std::string_view text, char separator);

// One entry of the list text.
struct ServerFields {
    std::string host;
    int port = 0;
    int priority = 0;
};

// The fields of one piece; an entry of fewer than three fields is none.
std::optional<ServerFields> ParseServerPiece(std::string_view piece);

// Decimal integer from the leading digits (an optional sign first), 0 when there are none;
// values beyond the range of int are clamped.
int LeadingInt(std::string_view text);

// The stored copy used when nothing was ever stored: the service's SIP host, port 65061,
// priority 1.
std::string DefaultServerListText();

}  // namespace orvale

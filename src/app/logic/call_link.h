// SPDX-License-Identifier: GPL-3.0-or-later
// Call links: what a sip: or tel: link handed to the client (command line, a later start, the
// desktop's URL handler) dials.
#pragma once

#include <QString>
#include <optional>

namespace orvale::app {

// Longest link taken from the command line or the socket, in bytes.
inline constexpr int kMaxCallLinkLength = 256;

// What a sip: or tel: link dials: "sip:user@host[:port]" (password, parameters and headers
// dropped) or the number of a tel: link (digits, '+', '*', '#'; visual separators and parameters
// dropped). The scheme is matched without case; a tel: link may be %-encoded (launchers pass
// URLs). nullopt, with the reason in `why`, for any other scheme, an over-long or malformed link.
std::optional<QString> ParseCallLink(const QString& link, QString* why = nullptr);

}  // namespace orvale::app

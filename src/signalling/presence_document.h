// SPDX-License-Identifier: GPL-3.0-or-later
// Presence documents: the bodies of our NOTIFY and PUBLISH requests in the three families
// (PIDF, XPIDF, the vendor family), and the status read from a peer's NOTIFY body.
#pragma once

#include <string>
#include <string_view>

namespace orvale {

enum PresenceStatus : int {
    presence_offline = 0,
    presence_online = 1,
    presence_busy = 2,
    presence_berightback = 3,
    presence_away = 4,
    presence_onthephone = 5,
    presence_outtolunch = 6,
    presence_busy_alt = 7,  // sent as busy
    presence_away_alt = 8,  // sent as away
};

enum class PresenceFormat { pidf, xpidf, vendor };

// The process-wide format of outgoing documents: PIDF until a NOTIFY shows the peer speaks one of
// the other families; it never switches back.
PresenceFormat presence_document_format();
void presence_learn_format(std::string_view notify_body);
void presence_document_format_reset();  // back to PIDF (a fresh process)

// "application/pidf+xml" or "application/xpidf+xml".
const char* presence_content_type();

// The document for `status` about `entity` (a SIP URI) in the current format.
std::string presence_document(int status, const std::string& entity);
std::string presence_document(PresenceFormat format, int status, const std::string& entity);

// The status a NOTIFY body announces (first match of a fixed list of words).
PresenceStatus presence_status_from_body(std::string_view body);

}  // namespace orvale

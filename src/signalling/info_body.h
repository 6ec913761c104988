// SPDX-License-Identifier: GPL-3.0-or-later
// Readers and writers of in-dialog request bodies: the DTMF digit of a dtmf-relay INFO, the
// status line a transfer's NOTIFY carries as message/sipfrag, and whether a request really came
// from this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvale {

// The digit of an "application/dtmf-relay" body: the word "Signal" (else "signal"), optional
// blanks, a required "=", optional blanks, then the next non-blank character. Nothing when neither
// word is present or no character follows.
std::optional<char> dtmf_relay_digit(std::string_view body);

// The INFO body that carries `digit`: "Signal=%c\r\nDuration=250\r\n".
std::string dtmf_relay_body(char digit);

// The message/sipfrag body reporting `status` (RFC 3420, RFC 3515 §2.4.5): its status line with
// the standard reason phrase, "SIP/2.0 200 OK\r\n".
std::string sipfrag_body(int status);

// The status code of a message/sipfrag body that starts with a status line ("SIP/2.0 ddd ..."),
// its line ending, headers or trailing bytes aside; nothing when it does not start with one.
std::optional<int> sipfrag_status(std::string_view body);

// Whether an address text is a loopback address (127.0.0.0/8, ::1, or IPv4-mapped loopback).
bool is_loopback_address(std::string_view address);

// A request counts as coming from this machine only when the datagram's real source address is
// loopback, and its top Via names loopback too (with a loopback `received` when it has one).
bool request_is_from_loopback(std::string_view via_host, std::string_view via_received,
                              std::string_view source_address);

}  // namespace orvale

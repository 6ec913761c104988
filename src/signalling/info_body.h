// SPDX-License-Identifier: GPL-3.0-or-later
// Readers of in-dialog request bodies: the DTMF digit of a dtmf-relay INFO, and whether a request
// really came from this machine.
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

// Whether an address text is a loopback address (127.0.0.0/8, ::1, or IPv4-mapped loopback).
bool is_loopback_address(std::string_view address);

// A request counts as coming from this machine only when the datagram's real source address is
// loopback, and its top Via names loopback too (with a loopback `received` when it has one).
bool request_is_from_loopback(std::string_view via_host, std::string_view via_received,
                              std::string_view source_address);

}  // namespace orvale

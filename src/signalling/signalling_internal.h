// SPDX-License-Identifier: GPL-3.0-or-later
// Shared inside the signalling layer (its .cpp files only include it): op lists, SDP bodies, Via
// reading, and the event handlers of each concern.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "signalling/sdp_osip.h"
#include "signalling/signalling.h"

namespace orvale::signalling_detail {

// --- op lists
void list_add(std::vector<SignallingOp*>& list, SignallingOp* op);
void list_remove(std::vector<SignallingOp*>& list, SignallingOp* op);
bool list_contains(const std::vector<SignallingOp*>& list, SignallingOp* op);
SignallingOp* find_op_by_cid(SignallingContext* ctx, int cid);
SignallingOp* find_op_by_rid(SignallingContext* ctx, int rid);
SignallingOp* find_op_by_sid(SignallingContext* ctx, int sid);
SignallingOp* find_op_by_call_id(const std::vector<SignallingOp*>& list, const std::string& id);
// The op an event belongs to: by call id, registration id, subscription id, else (answers) by
// the Call-ID value among out-of-dialog requests.
SignallingOp* find_op(SignallingContext* ctx, const sip::SipEvent& ev);

// --- SDP bodies
// Prints `sdp` into the message body as application/sdp ("Fail to print sdp message !").
void set_sdp_body(sip::SipMessage& msg, sdp_message_t* sdp);
// The offer from the op's local description, passed through the outgoing hook when `hooked`.
// nullptr when there is no local description.
sdp_message_t* build_local_sdp(SignallingOp* op, bool hooked);
// When the message carries SDP: parses it, optionally hands it to the incoming hook, and
// replaces the op's remote description. Returns whether there was SDP. With `refusal`, the SDP
// is an offer: one that cannot be used (sdp_check_offer) leaves the op as it was, fills
// `refusal` and returns false.
bool read_remote_sdp(SignallingOp* op, const sip::SipMessage& msg, bool incoming_hook,
                     SdpRefusal* refusal = nullptr);
// Answers the server transaction `tid` with 488 Not Acceptable Here and the refusal's Warning.
void send_not_acceptable(SignallingContext* ctx, int tid, const SdpRefusal& refusal);
bool has_sdp(const sip::SipMessage& msg);
void free_sdp_answer(SignallingOp* op);

// --- addresses
// RFC 3581 reading of a top Via: the received address and port, when the Via gives them.
struct ReceivedAddress {
    std::string host;
    int port = 5060;
};
std::optional<ReceivedAddress> received_and_rport(const sip::SipMessage& msg);
// The route with the `lr` parameter; empty when it does not parse ("Bad route  %s!").
std::string normalize_route(const std::string& route);
// The same contact with host and port replaced (port 5060 is written as none), or empty.
// `strip_params` drops the URI's parameters and headers and the header's own parameters.
std::string contact_with_host_port(const std::string& contact, const std::string& host, int port,
                                   bool strip_params = false);
// Contact update of a dialog from the top Via of `msg`.
void update_dialog_contact(SignallingOp* op, const sip::SipMessage& msg);

// --- handlers (each returns whether the event may be released)
bool handle_call_event(SignallingContext* ctx, std::unique_ptr<sip::SipEvent>& ev);
bool handle_registration_event(SignallingContext* ctx, std::unique_ptr<sip::SipEvent>& ev);
bool handle_authentication(SignallingContext* ctx, std::unique_ptr<sip::SipEvent>& ev,
                           bool registration);
void authentication_ok(SignallingContext* ctx, const sip::SipEvent& ev);
void call_message_new(SignallingContext* ctx, const sip::SipEvent& ev);
// A final answer to one of our requests inside a call (or its time-out, status 0).
void call_message_answered(SignallingContext* ctx, const sip::SipEvent& ev);
void other_request(SignallingContext* ctx, const sip::SipEvent& ev);
void other_request_reply(SignallingContext* ctx, const sip::SipEvent& ev);
void subscription_event(SignallingContext* ctx, const sip::SipEvent& ev);
void subscription_closed_event(SignallingContext* ctx, const sip::SipEvent& ev);
void incoming_subscription_event(SignallingContext* ctx, const sip::SipEvent& ev);

}  // namespace orvale::signalling_detail

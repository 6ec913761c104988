// SPDX-License-Identifier: GPL-3.0-or-later
// A dialog (RFC 3261 12) of a call or a subscription: osip's dialog state and what the stack adds
// (the ACK and 2xx kept for retransmissions, the ACK wait). Never included outside src/sipstack.
#pragma once

#include <memory>
#include <string>

#include "sipstack/session_timer.h"
#include "sipstack/transaction_layer.h"

namespace orvale::sip {

struct Dialog {
    int did = 0;
    osip_dialog_t* od = nullptr;
    OsipMessagePtr last_ack;  // ACK sent for the last 2xx to our INVITE
    OsipMessagePtr last_2xx;  // our last 2xx to an INVITE (UAS)
    int invite_cseq = 0;      // CSeq of our last INVITE in this dialog
    bool closed = false;
    bool established = false;  // a 2xx created or confirmed it
    // UAS: our 2xx to the initial INVITE waits for its ACK until this time (RFC 3261 13.3.1.4).
    bool awaiting_ack = false;
    Clock::time_point ack_deadline{};
    // RFC 4028 session timer, and what a refresh repeats: our last SDP of the dialog (offer or
    // answer, unchanged so that it changes nothing) and the Contact we last gave.
    SessionTimer session;
    std::string local_sdp;
    std::string local_sdp_type;
    std::string local_contact;
    ~Dialog();
};

// Keeps the SDP body (and, with `contact`, the Contact) of `message`, which we send in `d`.
void RememberLocal(Dialog* d, osip_message_t* message, bool contact);
// Takes the remote target from the Contact of `message` (RFC 3261 12.2.1.2).
void RefreshTarget(Dialog* d, osip_message_t* message);
// The dialog that an answer to our request creates; null when it cannot.
std::unique_ptr<Dialog> NewDialogAsUac(TransactionLayer& layer, osip_message_t* answer);
// The dialog that a request to us creates, with our tag `local_tag`; null when it cannot.
std::unique_ptr<Dialog> NewDialogAsUas(TransactionLayer& layer, osip_message_t* request,
                                       const std::string& local_tag);

}  // namespace orvale::sip

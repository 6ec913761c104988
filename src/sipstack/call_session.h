// SPDX-License-Identifier: GPL-3.0-or-later
// A call (RFC 3261 13-15): its INVITE transactions, its dialogs (early, confirmed, forked), the
// CANCEL held until a provisional answer, and how it ends, over the stack's transaction
// interface. Never included outside src/sipstack.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sipstack/dialog.h"
#include "sipstack/transaction_layer.h"

namespace orvale::sip {

class Call {
public:
    explicit Call(int id) : cid(id) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The dialog `did` of this call; null when it has none of that id.
    Dialog* FindDialog(int did) const;
    // True when `answer` is to our initial INVITE, which a 2xx already answered on a dialog
    // other than `d` (a second branch of a forked request).
    bool IsForked2xx(osip_message_t* answer, const Dialog* d) const;
    // Confirms dialog `d` (null: a new one) with the 2xx `answer` to our INVITE.
    Dialog* ConfirmDialogAsUac(TransactionLayer& layer, Dialog* d, osip_message_t* answer);
    // A 2xx from a second branch of a forked INVITE (RFC 3261 13.2.2.4): the dialog it makes is
    // confirmed with an ACK and ended with a BYE at once. `early` is the dialog a provisional
    // answer of that branch made, if any.
    void EndForkedDialog(TransactionLayer& layer, osip_message_t* answer, Dialog* early);
    // The ACK of the last 2xx to our INVITE in dialog `d`.
    static int BuildAck(TransactionLayer& layer, Dialog* d, OsipMessagePtr* out);
    // Builds and sends the ACK of the last 2xx to our INVITE in dialog `d`.
    static void Acknowledge(TransactionLayer& layer, Dialog* d);
    // Sends `request` (taken) in a new client transaction of this call, in dialog `d` or outside
    // any (CANCEL). Returns the transaction id or a negative result.
    int SendInDialog(TransactionLayer& layer, Dialog* d, OsipMessagePtr request);
    // Ends the call: BYE on dialog `did` (or the established one), CANCEL of our INVITE (held
    // until its first provisional answer), or 603 to the peer's INVITE.
    int Terminate(TransactionLayer& layer, int did);

    // The dialog that the answer `answer` to our INVITE belongs to; null when none matches.
    Dialog* FindDialogForAnswer(osip_message_t* answer) const;
    // Our 2xx `answer` to the peer's INVITE on `tr`, which `d` belongs to: confirms the dialog and
    // retransmits the 2xx until its ACK arrives or 64*T1 passes (RFC 3261 13.3.1.4).
    void OnOwn2xx(TransactionLayer& layer, osip_transaction_t* tr, Dialog* d,
                  osip_message_t* answer);
    // Ends, with a BYE, each dialog whose 2xx got no ACK by its deadline; tells the application
    // (kCallClosed "no ACK").
    void AckWaitPass(TransactionLayer& layer, Clock::time_point now);
    // The earliest deadline of a 2xx waiting for its ACK; nullopt for none.
    std::optional<Clock::time_point> AckDeadline() const;
    // True when nothing of the call is left (no live transaction, no open dialog); `last_did`
    // is then the id of its last dialog (-1 for none).
    bool Finished(int* last_did) const;
    // Stops the 2xx retransmissions of every dialog (the call is being released).
    void StopRetransmissions(TransactionLayer& layer);

    const int cid;
    osip_transaction_t* out_invite = nullptr;  // our initial INVITE (ICT)
    osip_transaction_t* in_invite = nullptr;   // the peer's initial INVITE (IST)
    std::string local_tag;                     // our To tag when we are the callee
    std::vector<std::unique_ptr<Dialog>> dialogs;
    int live_transactions = 0;       // live transactions of this call (not counting
                                     // non-INVITE server ones)
    bool cancel_pending = false;     // terminate asked before any provisional answer
    bool terminated = false;         // the caller asked to end the call
    OsipMessagePtr initial_request;  // the peer's initial INVITE (retransmission check)
};

}  // namespace orvale::sip

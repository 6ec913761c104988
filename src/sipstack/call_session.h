// SPDX-License-Identifier: GPL-3.0-or-later
// A call (RFC 3261 13-15): its INVITE transactions, its dialogs (early, confirmed, forked), the
// CANCEL held until a provisional answer, the ACK wait of our 2xx and how it ends, over the
// stack's transaction interface. Never included outside src/sipstack.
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
    // A call we start; its INVITE goes out with SendInvite.
    explicit Call(int cid);
    // A call the peer's INVITE on `tr` starts: the dialog it makes, 100 Trying at once.
    static std::unique_ptr<Call> FromInvite(TransactionLayer& layer, int cid,
                                            osip_transaction_t* tr, osip_message_t* invite);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Whether the INVITE server transaction `tr` may still be answered.
    static bool ServerInviteOpen(const osip_transaction_t* tr);

    int cid() const { return cid_; }
    // Our To tag when we are the callee (empty when we called).
    const std::string& local_tag() const { return local_tag_; }

    // The dialog `did` of this call; null when it has none of that id.
    Dialog* FindDialog(int did) const;
    // The dialog a request from the peer belongs to; null when none matches.
    Dialog* FindDialogForRequest(osip_message_t* request) const;
    // Whether an open dialog of the call has this Call-ID and these two tags in either order
    // (RFC 3891 Replaces).
    bool HasDialog(const std::string& call_id, const std::string& tag_a,
                   const std::string& tag_b) const;
    // Whether `invite` repeats the peer's initial INVITE (same Call-ID, From tag, CSeq and
    // branch).
    bool IsInitialInvite(osip_message_t* invite) const;

    // --- what the application does -------------------------------------------------------------
    // Sends our (initial or re-sent) INVITE outside any dialog. Returns the transaction id.
    int SendInvite(TransactionLayer& layer, OsipMessagePtr invite);
    // Sends `request` in a new client transaction of this call, in dialog `d` or outside any
    // (CANCEL). A BYE closes the dialog. Returns the transaction id or a negative result.
    int SendInDialog(TransactionLayer& layer, Dialog* d, OsipMessagePtr request);
    // Sends the answer `answer` on the peer's INVITE or re-INVITE `tr` of dialog `did`; a 2xx is
    // retransmitted until its ACK arrives or 64*T1 passes (RFC 3261 13.3.1.4).
    int SendAnswer(TransactionLayer& layer, osip_transaction_t* tr, int did, OsipMessagePtr answer);
    // The ACK of the last 2xx to our INVITE in dialog `d`.
    static int BuildAck(TransactionLayer& layer, Dialog* d, OsipMessagePtr* out);
    // Sends `ack` (kept by `d` for retransmitted 2xx) outside any transaction.
    static int SendAck(TransactionLayer& layer, Dialog* d, OsipMessagePtr ack);
    // Ends the call: BYE on dialog `did` (or the established one), CANCEL of our INVITE (held
    // until its first provisional answer), or 603 to the peer's INVITE.
    int Terminate(TransactionLayer& layer, int did);

    // --- what the peer does --------------------------------------------------------------------
    // An answer to a request of this call on `tr`.
    void OnAnswer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer);
    // A request of this call on `tr` got no answer.
    void OnTimeout(TransactionLayer& layer, osip_transaction_t* tr);
    // A request from the peer on `tr` inside dialog `d`.
    void OnRequestInDialog(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* request,
                           Dialog* d);
    // The peer's CANCEL on `tr` of its INVITE on `invite_tr`.
    void OnCancel(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* cancel,
                  osip_transaction_t* invite_tr);
    // An ACK outside any transaction (the ACK of our 2xx) in dialog `d`.
    void OnAck(TransactionLayer& layer, Dialog* d, osip_message_t* ack);
    // A 2xx to our INVITE that matched no transaction (a retransmission, or a forked branch).
    // False when it is not this call's.
    bool OnUnmatched2xx(TransactionLayer& layer, osip_message_t* answer);
    // A repeated INVITE or re-INVITE of dialog `d` (or, null, of every dialog): our 2xx again.
    void RepeatOwn2xx(TransactionLayer& layer, Dialog* d, osip_message_t* invite) const;
    // A transaction of this call is about to be freed.
    void OnTransactionGone(osip_transaction_t* tr);

    // --- timers and the end --------------------------------------------------------------------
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

    // --- session timers (RFC 4028), call_session_timer.cpp --------------------------------------
    // Sends each refresh that is due and ends, with a BYE, each session that the peer should have
    // refreshed and did not.
    void SessionTimerPass(TransactionLayer& layer, Clock::time_point now);
    // The earliest refresh or expiry of the call's dialogs; nullopt for none.
    std::optional<Clock::time_point> SessionTimerDeadline() const;
    // Answers 422 with our Min-SE (RFC 4028 8) to an INVITE or UPDATE on `tr` whose
    // Session-Expires is below our minimum; false when the interval is acceptable.
    static bool RefuseShortInterval(TransactionLayer& layer, osip_transaction_t* tr,
                                    osip_message_t* request, const std::string& to_tag);

private:
    // Starts a client transaction of this call for `request` in dialog `did` (-1: none); a
    // `quiet` one makes no event.
    int StartTransaction(TransactionLayer& layer, OsipMessagePtr request, int did, bool quiet,
                         osip_transaction_t** out_tr = nullptr);
    void Answer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* request,
                int status, const std::string& to_tag);
    void OnInviteAnswer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer);
    void OnProvisional(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer,
                       bool reinvite);
    // The dialog that the answer `answer` to our INVITE belongs to; null when none matches.
    Dialog* FindDialogForAnswer(osip_message_t* answer) const;
    // True when `answer` is to our initial INVITE, which a 2xx already answered on a dialog
    // other than `d` (a second branch of a forked request).
    bool IsForked2xx(osip_message_t* answer, const Dialog* d) const;
    // Confirms dialog `d` (null: a new one) with the 2xx `answer` to our INVITE.
    Dialog* ConfirmDialogAsUac(TransactionLayer& layer, Dialog* d, osip_message_t* answer);
    // A 2xx from a second branch of a forked INVITE (RFC 3261 13.2.2.4): the dialog it makes is
    // confirmed with an ACK and ended with a BYE at once. `early` is the dialog a provisional
    // answer of that branch made, if any.
    void EndForkedDialog(TransactionLayer& layer, osip_message_t* answer, Dialog* early);
    // Builds and sends the ACK of the last 2xx to our INVITE in dialog `d`.
    static void Acknowledge(TransactionLayer& layer, Dialog* d);
    // Sends the ACK `d` keeps to the next hop it names.
    static int SendLastAck(TransactionLayer& layer, const Dialog* d);
    // Our 2xx `answer` on `tr`, which `d` belongs to: confirms the dialog and retransmits the
    // 2xx until its ACK arrives.
    void OnOwn2xx(TransactionLayer& layer, osip_transaction_t* tr, Dialog* d,
                  osip_message_t* answer);

    // Supported: timer, and the Session-Expires we ask for, on an INVITE or UPDATE we send in
    // dialog `d` (null: our initial INVITE).
    void AddSessionTimerHeaders(TransactionLayer& layer, const Dialog* d,
                                osip_message_t* request) const;
    // Our 2xx `answer` to the peer's INVITE or UPDATE `request` in `d` carries the session timer
    // the request asked for, which starts with it.
    static void AnswerSessionTimer(Dialog* d, osip_message_t* request, osip_message_t* answer);
    // A 2xx to our INVITE or UPDATE in `d`: the timer it sets (or none).
    static void OnSessionAnswer(Dialog* d, osip_message_t* answer);
    // The peer's UPDATE without a body in `d` (a session refresh): answered here.
    void OnRefreshUpdate(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* request,
                         Dialog* d);
    // Sends our refresh of `d`: UPDATE where the peer allows it, else a re-INVITE repeating our
    // last SDP.
    void SendRefresh(TransactionLayer& layer, Dialog* d);
    // The answer to our refresh on `tr` (null: it timed out).
    void OnRefreshAnswer(TransactionLayer& layer, osip_transaction_t* tr, osip_message_t* answer);
    // Ends the session of `d` with a BYE and tells the application why (kCallClosed).
    void EndSession(TransactionLayer& layer, Dialog* d, const char* why, osip_message_t* answer);

    const int cid_;
    osip_transaction_t* out_invite_ = nullptr;  // our initial INVITE (ICT)
    osip_transaction_t* in_invite_ = nullptr;   // the peer's initial INVITE (IST)
    std::string local_tag_;
    std::vector<std::unique_ptr<Dialog>> dialogs_;
    // Live transactions of this call, not counting the non-INVITE server ones.
    int live_transactions_ = 0;
    bool cancel_pending_ = false;     // terminate asked before any provisional answer
    bool terminated_ = false;         // the caller asked to end the call
    OsipMessagePtr initial_request_;  // the peer's initial INVITE (retransmission check)
};

}  // namespace orvale::sip

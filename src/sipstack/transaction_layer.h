// SPDX-License-Identifier: GPL-3.0-or-later
// The narrow interface between the stack's transaction layer and the objects that use it
// (registrations, subscriptions, calls): build and send requests and answers, start and stop the
// retransmissions of a 2xx, queue an event. Never included outside src/sipstack.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sipstack/osip_includes.h"
#include "sipstack/osip_ptr.h"
#include "sipstack/session_timer.h"
#include "sipstack/sip_event.h"

namespace orvale::sip {

using Clock = std::chrono::steady_clock;

// A copy of `message`; null when there is none or it cannot be copied.
OsipMessagePtr CloneMessage(const osip_message_t* message);

// What a transaction belongs to; stored as the transaction's instance pointer.
enum class TxOwner { kCall, kRegistration, kSubscription, kNotification, kMessage };

struct TxContext {
    TxOwner owner = TxOwner::kMessage;
    int cid = -1;
    int did = -1;
    int rid = -1;
    int sid = -1;
    int nid = -1;
    // Destinations still to try after a send failure (DNS SRV targets), host and port.
    std::vector<std::pair<std::string, int>> next_targets;
    // Set once the request went out through the transport (the first send).
    bool sent = false;
    // Key of the transaction in the stack's matching index (empty when not indexed).
    std::string key;
    // A request the stack sent on its own (the BYE of a forked dialog): its answers make no event.
    bool quiet = false;
    // A session refresh the stack sent on its own (RFC 4028): its answers go to the call's
    // session timer, not to the application.
    bool session_refresh = false;
};

// Helpers on osip messages shared by the stack's objects.
bool DeclaredBodyFits(const osip_message_t* message, std::string_view text);
std::string RandomToken(size_t length);
std::string MessageMethod(osip_message_t* message);
int TagOf(osip_from_t* header, std::string* out);
bool IsNumericHost(const std::string& host);
SipMessage CloneToSipMessage(const osip_message_t* message);
TxContext* ContextOf(osip_transaction_t* tr);
// Whether the non-INVITE server transaction `tr` may still be answered (no final answer yet).
bool NonInviteServerOpen(const osip_transaction_t* tr);
void SetHeaderValue(osip_message_t* message, const char* name, const std::string& value);
std::string HeaderValue(osip_message_t* message, const char* name);
// The branch parameter of the top Via; empty when there is none.
std::string TopBranch(osip_message_t* message);

// The Subscription-State value of a NOTIFY.
SubscriptionState ParseSubscriptionState(const std::string& value);
// The event type of an answer by its status class.
SipEventType ByClass(int status, SipEventType proceeding, SipEventType answered,
                     SipEventType redirected, SipEventType request_failure,
                     SipEventType server_failure, SipEventType global_failure);
// Expiry granted by an answer to a REGISTER or SUBSCRIBE: the expires parameter of the answer's
// Contact that matches the request's first Contact, else the answer's Expires, else the request's
// Expires; -1 when none is given.
int GrantedExpires(osip_message_t* request, osip_message_t* answer);
// The URI that names the next hop of a request: the first Route when it is a loose router, else
// the request URI; null when the request has none.
osip_uri_t* NextHopUri(osip_message_t* request);
// Next hop of a request: host and port of NextHopUri (its maddr when it has one).
HostPort NextHop(osip_message_t* request);
// When to refresh something that expires in `expires` seconds from now: 15 s early, or at half
// time for short expiries.
Clock::time_point RefreshTime(int expires);

struct Dialog;

class TransactionLayer {
public:
    virtual ~TransactionLayer() = default;
    // Creates a client transaction for `request` (taken), links `ctx` and queues the send (after
    // DNS when the next hop is a name). Returns the transaction id or a negative result.
    virtual int StartClientTransaction(OsipMessagePtr request, std::unique_ptr<TxContext> ctx,
                                       osip_transaction_t** out_tr = nullptr) = 0;
    // An event about transaction `tr` (ids from its context) and the answer `response`.
    virtual std::unique_ptr<SipEvent> NewEvent(SipEventType type, osip_transaction_t* tr,
                                               osip_message_t* response) = 0;
    // Queues an event for the application.
    virtual void Push(std::unique_ptr<SipEvent> event) = 0;
    // A fresh branch in the top Via of a request about to be sent again.
    virtual void NewBranch(osip_message_t* request) = 0;
    // Queues `answer` (taken) on the server transaction `tr`.
    virtual int SendAnswerOnTransaction(osip_transaction_t* tr, OsipMessagePtr answer) = 0;
    // The answer `status` to `request`, with `to_tag` when the request has none.
    virtual int BuildAnswer(OsipMessagePtr* out, osip_message_t* request, int status,
                            const std::string& to_tag) = 0;
    // A request inside dialog `d` (next CSeq, route set, remote target).
    virtual int BuildRequestInDialog(OsipMessagePtr* out, Dialog* d, const std::string& method) = 0;
    // A new id for a call, dialog, registration or subscription.
    virtual int NewId() = 0;
    // 64*T1: how long an unconfirmed 2xx or an ended subscription is waited for.
    virtual Clock::duration SixtyFourT1() const = 0;
    // The session intervals (RFC 4028) we ask for and accept.
    virtual const SessionTimerSettings& SessionTimers() const = 0;
    // Sends `message` to `host`:`port` outside any transaction (an ACK of a 2xx, a 2xx sent
    // again); 0 when it left.
    virtual int SendOutsideTransaction(osip_message_t* message, const std::string& host,
                                       int port) = 0;
    // The CANCEL of `invite` (RFC 3261 9.1).
    virtual int BuildCancel(osip_message_t* invite, OsipMessagePtr* out) = 0;
    // Stops the 2xx retransmissions of dialog `d` (the dialog is being ended).
    virtual void StopRetransmissions(Dialog* d) = 0;
    // Retransmits our 2xx `answer` (copied) of dialog `d` until its ACK arrives.
    virtual void StartRetransmissions(Dialog* d, osip_message_t* answer) = 0;
    // Stops the retransmissions of the 2xx that `ack` confirms.
    virtual void AckReceived(osip_message_t* ack) = 0;
};

}  // namespace orvale::sip

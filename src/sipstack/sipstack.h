// SPDX-License-Identifier: GPL-3.0-or-later
// The SIP stack: one UDP transport (with scrambling and keep-alive), transactions, dialogs, calls,
// registrations, subscriptions, digest authentication and DNS, run by its own thread under one
// lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sipstack/sip_event.h"
#include "sipstack/sip_message.h"
#include "sipstack/sip_uri.h"

namespace orvale::sip {

// Keep-alive period set when the stack is initialised.
inline constexpr int kDefaultKeepAlivePeriodMs = 17000;
// Largest datagram read from the socket, the largest a UDP datagram can carry (the receive
// buffer holds one more byte for a NUL).
inline constexpr int kMaxDatagram = 65535;
// RFC 3261 timer T1, the round-trip estimate that the stack's own timers are multiples of.
inline constexpr int kDefaultTimerT1Ms = 500;

// Results of the stack's operations: >= 0 success (or an id), negative failure.
enum SipResult : int {
    kSipOk = 0,
    kSipError = -1,
    kSipBadParameter = -2,
    kSipWrongState = -3,
    kSipNotFound = -4,
    kSipNoMemory = -5,
    kSipSyntaxError = -6,
    kSipNoNetwork = -7,
};

class SipStack {
public:
    SipStack();
    ~SipStack();
    SipStack(const SipStack&) = delete;
    SipStack& operator=(const SipStack&) = delete;

    // Prepares the transaction layer and the event queue (no socket yet). Keep-alive 17000 ms.
    int Init();
    // Stops the stack thread, drops every transaction, dialog, call, registration and
    // subscription, empties the event queue and closes the socket. Init may then run again.
    void Shutdown();
    bool IsInitialised() const;

    // Binds the UDP socket and starts the stack thread. Address "0.0.0.0" (or empty) for IPv4,
    // "::0" for IPv6 (IPv6-only); port 0 lets the system choose, a negative port means 5060.
    int Listen(std::string_view address, int port);
    // The port the socket is bound to (read back when 0 was asked), 0 before Listen.
    int ListenPort() const;

    // The one stack lock; the signalling layer holds it around every build and send. Recursive:
    // every operation below also takes it.
    void Lock();
    void Unlock();

    // Options.
    void SetKeepAlivePeriod(int period_ms);  // <= 0 switches keep-alives off; restarts the timer
    int KeepAlivePeriod() const;
    void SetUserAgent(std::string_view user_agent);
    // T1 of the stack's own timers: a 2xx to an INVITE that no ACK confirms within 64*T1 ends its
    // dialog with a BYE; an ended subscription waits as long for the notifier's last NOTIFY.
    // Values <= 0 restore the default.
    void SetTimerT1(int t1_ms);
    // Session timers (RFC 4028): the interval our INVITEs ask for (0: none; a peer's request is
    // still honoured) and the smallest one we accept (422 below it). <= 0 for the minimum
    // restores 90 s, the RFC's floor; a smaller one serves tests that cannot wait that long.
    void SetSessionTimers(int expires_s, int min_se_s);
    void SetDnsNaptr(bool use);  // NAPTR is never used; kept for the caller's switch
    // DNS servers as "host:port,host:port" (tests point the resolver at a local server).
    int SetDnsServers(std::string_view servers);
    // Address written in Via and default Contact headers; empty lets the stack choose.
    void SetLocalAddress(std::string_view address);
    // Forgets the local addresses it found toward destinations (the host's addresses or routes
    // changed): the next message looks the route up again.
    void ForgetLocalAddresses();

    // Takes the next event without waiting; null when the queue is empty.
    std::unique_ptr<SipEvent> GetEvent();
    // Waits up to `timeout_ms` for the next event.
    std::unique_ptr<SipEvent> WaitEvent(int timeout_ms);
    // A descriptor that polls readable while events are queued, so an application loop can take
    // them as they arrive instead of on its next timer tick. Taking the last event resets it.
    // The same descriptor serves the whole life of the object (across Shutdown and Init).
    int EventFd() const;

    // --- Calls ---------------------------------------------------------------------------------
    // Builds an initial INVITE. `route` may be empty; `subject` becomes the Subject header.
    int CallBuildInitialInvite(SipMessage* out, std::string_view to, std::string_view from,
                               std::string_view route, std::string_view subject);
    // Sends it in a new call; returns the call id (> 0) or a negative result.
    int CallSendInitialInvite(SipMessage invite);
    // Builds an answer to the INVITE (or re-INVITE) server transaction `tid`, only while that
    // transaction has not completed.
    int CallBuildAnswer(int tid, int status, SipMessage* out);
    // Sends it; a 2xx is retransmitted until the ACK arrives.
    int CallSendAnswer(int tid, int status, SipMessage answer);
    // Builds the ACK for the 2xx that established (or refreshed) dialog `did`.
    int CallBuildAck(int did, SipMessage* out);
    // Sends it and keeps it for the 2xx's retransmissions.
    int CallSendAck(int did, SipMessage ack);
    // Builds a request inside dialog `did` (INVITE for a re-INVITE, INFO, REFER, NOTIFY, ...).
    int CallBuildRequest(int did, std::string_view method, SipMessage* out);
    // Builds a NOTIFY inside dialog `did` with a Subscription-State (active: "active;expires=180").
    int CallBuildNotify(int did, SubscriptionState state, SipMessage* out);
    // Sends it; returns the transaction id.
    int CallSendRequest(int did, SipMessage request);
    // Sends CANCEL, BYE or a final answer as the state of the call and dialog requires.
    int CallTerminate(int cid, int did);
    // kSipOk when call `cid` exists and, for `did` > 0, has that dialog; kSipNotFound otherwise.
    int CallFindDialog(int cid, int did);
    // Call id of the dialog named by a Replaces header value (RFC 3891), or a negative result.
    int CallFindByReplaces(std::string_view replaces);

    // --- Registrations -------------------------------------------------------------------------
    // Builds the first REGISTER of a new registration; returns the registration id (> 0).
    int RegisterBuildInitial(SipMessage* out, std::string_view from, std::string_view proxy,
                             std::string_view contact, int expires);
    // Builds the next REGISTER of registration `rid` (same Call-ID, CSeq+1) with a new expiry.
    // Fails while the registration's last transaction is unfinished.
    int RegisterBuild(int rid, int expires, SipMessage* out);
    int RegisterSend(int rid, SipMessage request);
    // Forgets a registration (no message is sent).
    int RegisterRemove(int rid);

    // --- Out-of-dialog requests ----------------------------------------------------------------
    // Builds a request outside any dialog; an OPTIONS carries "Expires: 120".
    int MessageBuildRequest(SipMessage* out, std::string_view method, std::string_view to,
                            std::string_view from, std::string_view route);
    // Sends it; returns the transaction id.
    int MessageSendRequest(SipMessage request);
    int MessageBuildAnswer(int tid, int status, SipMessage* out);
    int MessageSendAnswer(int tid, int status, SipMessage answer);

    // --- Subscriptions -------------------------------------------------------------------------
    int SubscribeBuildInitial(SipMessage* out, std::string_view to, std::string_view from,
                              std::string_view route, std::string_view event, int expires);
    // Returns the subscription id (> 0).
    int SubscribeSendInitial(SipMessage request);
    // Refresh (or, with "Expires: 0", un-SUBSCRIBE) inside the subscription's dialog `did`.
    int SubscribeBuildRefresh(int did, SipMessage* out);
    int SubscribeSendRefresh(int did, SipMessage request);
    // Incoming subscriptions: answer the SUBSCRIBE transaction, then NOTIFY in its dialog.
    int InSubscriptionBuildAnswer(int tid, int status, SipMessage* out);
    int InSubscriptionSendAnswer(int tid, int status, SipMessage answer);
    int InSubscriptionBuildNotify(int did, SubscriptionState state, SipMessage* out);
    int InSubscriptionSendRequest(int did, SipMessage request);

    // --- Authentication ------------------------------------------------------------------------
    // Stores credentials; an empty user id means the username, an empty realm matches any realm.
    int AddAuthenticationInfo(std::string_view username, std::string_view userid,
                              std::string_view password, std::string_view realm);
    void ClearAuthenticationInfo();
    // The usual reaction to an event: a 401/407 re-sends the request with credentials and a new
    // CSeq; a 3xx to an INVITE follows the Contact; a 422 retries with the Min-SE.
    int DefaultAction(const SipEvent& event);
    // Re-sends registrations and subscriptions that are about to expire.
    void AutomaticRefresh();
    // Milliseconds until AutomaticRefresh has a refresh to send (0 when one is due), -1 when
    // none is scheduled.
    long long NextRefreshMs();
    // Makes EventFd readable without queuing an event, for news from another thread that the
    // application takes on its next pass (the next GetEvent that finds the queue empty
    // resets it).
    void WakeApplication();
    // Reacts to answers that need no decision: a 412 to a PUBLISH publishes again.
    void AutomaticAction();

    // --- Receive path --------------------------------------------------------------------------
    // Handles one datagram as if read from the socket (scrambling, size check, parsing,
    // transactions), then runs the transaction layer once. Used by the socket reader, tests and
    // the fuzz target.
    void InjectDatagram(const uint8_t* data, size_t length, std::string_view host, int port);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Holds the stack lock for a scope.
class SipStackLock {
public:
    explicit SipStackLock(SipStack& stack) : stack_(stack) { stack_.Lock(); }
    ~SipStackLock() { stack_.Unlock(); }
    SipStackLock(const SipStackLock&) = delete;
    SipStackLock& operator=(const SipStackLock&) = delete;

private:
    SipStack& stack_;
};

}  // namespace orvale::sip

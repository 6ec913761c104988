// SPDX-License-Identifier: GPL-3.0-or-later
// Inside of the SIP stack: the transport, the transaction layer's glue, the tables of objects and
// the dispatch to them. Included by the files that run these (stack, transport, dispatch) and by
// the application's operations; the objects see only the transaction interface. Never included
// outside src/sipstack.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sipstack/call_table.h"
#include "sipstack/dialog.h"
#include "sipstack/digest_auth.h"
#include "sipstack/message_build.h"
#include "sipstack/notification.h"
#include "sipstack/osip_includes.h"
#include "sipstack/registration.h"
#include "sipstack/sipstack.h"
#include "sipstack/subscription.h"
#include "sipstack/transaction_layer.h"

namespace orvale::sip {

class DnsResolver;

struct SipStack::Impl : TransactionLayer, LocalEndpoint {
    // Locks. `mutex` is the stack lock; `queue_mutex` guards only the event queue.
    std::recursive_mutex mutex;
    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<std::unique_ptr<SipEvent>> queue;
    // eventfd, non-zero exactly while `queue` is not empty (both changed under `queue_mutex`).
    int event_fd = -1;
    void SignalQueued();
    void ResetQueued();
    // Events queued by the stack thread signal `event_fd` when that thread releases the lock,
    // so the application does not wake only to wait for the lock (stack thread only).
    bool signal_deferred = false;
    void SignalDeferred();

    osip_t* osip = nullptr;
    bool initialised = false;

    // Transport.
    int sock = -1;
    int family = AF_INET;
    int port = 0;
    std::string local_address;         // forced by SetLocalAddress
    std::string bound_address;         // listen address
    std::vector<char> receive_buffer;  // one datagram (stack thread)
    int wake_pipe[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> running{false};

    // Options.
    int keepalive_period_ms = kDefaultKeepAlivePeriodMs;
    bool keepalive_restart = true;
    bool keepalive_timer_set = false;
    Clock::time_point keepalive_next{};
    int t1_ms = kDefaultTimerT1Ms;
    bool dns_naptr = false;
    SessionTimerSettings session_timers;

    // Objects.
    int next_id = 1;
    std::map<int, osip_transaction_t*> transactions;  // live, by transaction id
    // RFC 3261 17.1.3 / 17.2.3 matching by branch, so that matching does not walk every
    // transaction of the stack.
    std::unordered_map<std::string, osip_transaction_t*> tx_index;
    bool work_added = false;
    // Application threads holding the lock through SipStack::Lock (changed under `mutex`), work
    // queued meanwhile for the transaction machines, and when the stack thread's poll ends.
    int app_lock_depth = 0;
    bool run_pending = false;
    std::chrono::steady_clock::time_point poll_deadline{};
    std::vector<osip_transaction_t*> to_free;
    CallTable calls;
    std::map<int, std::unique_ptr<Registration>> registrations;
    std::map<int, std::unique_ptr<Subscription>> subscriptions;
    std::map<int, std::unique_ptr<Notification>> notifications;
    DigestCredentials credentials;
    // PUBLISH: last entity tag per request URI (RFC 3903), and PUBLISHes to send again after 412.
    std::map<std::string, std::string> publish_etags;
    std::vector<OsipMessagePtr> republish;

    std::unique_ptr<DnsResolver> dns;
    std::string dns_servers;

    // --- stack.cpp: the thread, the transaction layer's glue, the event queue
    int NewId() override { return next_id++; }
    void Wake();
    // New work for the transaction machines: run by the application thread when it releases
    // the lock, else by the stack thread.
    void RequestRun();
    void RunPendingOnUnlock();
    void ThreadMain();
    // Under the lock: the descriptors and the time-out of the stack thread's next poll.
    int PreparePoll(std::vector<pollfd>* fds);
    // Milliseconds until the next transaction timer falls due, rounded up (0 when one is due);
    // -1 when the transaction layer gives no usable time.
    long long NextTimerMs();
    // Timers (unless `with_timers` is false), then the queued events of every transaction.
    void RunTransactions(bool with_timers = true);
    void FreeKilledTransactions();
    // Timers the stack keeps itself: the ACK wait of our 2xx, session refreshes and expiries
    // (RFC 4028) and the end of un-subscribed subscriptions. DialogTimersMs answers the
    // milliseconds until the next one, -1 for none.
    void DialogTimersPass(Clock::time_point now);
    long long DialogTimersMs(Clock::time_point now) const;
    Clock::duration SixtyFourT1() const override { return std::chrono::milliseconds(64LL * t1_ms); }
    const SessionTimerSettings& SessionTimers() const override { return session_timers; }
    void ClearAll();
    void Push(std::unique_ptr<SipEvent> event) override;
    std::unique_ptr<SipEvent> NewEvent(SipEventType type, osip_transaction_t* tr,
                                       osip_message_t* response) override;
    osip_transaction_t* FindTransaction(int tid);
    // Matching key of a message: client side for answers and our requests, server side for
    // incoming requests. Empty when the branch lacks the RFC 3261 magic cookie.
    static std::string MatchKey(osip_message_t* message, bool server);
    // Creates a client transaction for `request`, links `ctx` and queues the send (after DNS
    // when the next hop is a name). Returns the transaction id or a negative result.
    int StartClientTransaction(OsipMessagePtr request, std::unique_ptr<TxContext> ctx,
                               osip_transaction_t** out_tr = nullptr) override;
    // Queues an answer on a server transaction.
    int SendAnswerOnTransaction(osip_transaction_t* tr, OsipMessagePtr answer) override;
    // A transaction ended: unlinked from its object, freed after the pass.
    void OnTransactionKilled(osip_transaction_t* tr);

    // --- transport_udp.cpp: the socket, sends, keep-alives, local addresses, DNS before a send
    int OpenSocket(std::string_view address, int port);
    void CloseSocket();
    void ReadSocket();
    void HandleDatagram(char* data, size_t length, const std::string& host, int port);
    int SendMessage(osip_transaction_t* tr, osip_message_t* message, const std::string& host,
                    int port);
    int SendRaw(const char* data, size_t length, const sockaddr* addr, socklen_t addr_len);
    void KeepAlivePass(Clock::time_point now);
    std::string LocalAddressFor(const std::string& destination) override;
    int LocalPort() const override { return port; }
    // Route look-ups of LocalAddressFor, kept for a second: a call set-up builds several
    // messages to the same destination, and each look-up costs four system calls.
    struct LocalAddressEntry {
        std::string address;
        Clock::time_point expires;
    };
    std::map<std::string, LocalAddressEntry> local_address_cache;
    // The address this host sends from towards `target` (a numeric address).
    std::string RouteLocalAddress(const std::string& target);
    std::string ViaProtocol() const override { return "UDP"; }
    // Queues the send of `evt` on `tr`, after a DNS look-up of the next hop when it is a name;
    // false while that look-up runs.
    bool ResolveAndSend(osip_transaction_t* tr, OsipEventPtr evt);

    // --- dispatch.cpp: incoming messages, new requests, answers and time-outs to their objects
    void HandleIncoming(OsipEventPtr evt, const std::string& host, int port);
    void HandleUnmatchedAck(osip_message_t* ack);
    // The RFC 3261 8.2 checks of a new request: 0 when it may proceed, else the status to
    // answer (505, 400, 416, 420; for 420 the option tags go to `unsupported`).
    static int CheckRequest(osip_message_t* request, std::string* unsupported);
    void OnNewRequest(osip_transaction_t* tr, osip_message_t* request);
    void OnNewInvite(osip_transaction_t* tr, osip_message_t* invite);
    void OnCancel(osip_transaction_t* tr, osip_message_t* cancel);
    void OnOutOfDialogRequest(osip_transaction_t* tr, osip_message_t* request);
    void AnswerStatus(osip_transaction_t* tr, int status);
    void OnClientAnswer(osip_transaction_t* tr, osip_message_t* answer);
    void OnClientTimeout(osip_transaction_t* tr);
    void OnMessageAnswer(osip_transaction_t* tr, osip_message_t* answer);

    // --- messages (built by `builder`)
    MessageBuilder builder{*this};
    int BuildRequestInDialog(OsipMessagePtr* out, Dialog* d, const std::string& method) override
    {
        return builder.BuildRequestInDialog(out, d, method);
    }
    int BuildAnswer(OsipMessagePtr* out, osip_message_t* request, int status,
                    const std::string& to_tag) override
    {
        return builder.BuildAnswer(out, request, status, to_tag);
    }
    int BuildCancel(osip_message_t* invite, OsipMessagePtr* out) override
    {
        return builder.BuildCancel(invite, out);
    }
    void NewBranch(osip_message_t* request) override { MessageBuilder::NewBranch(request); }

    // --- stack.cpp: sends and retransmissions outside transactions
    int SendOutsideTransaction(osip_message_t* message, const std::string& host, int port) override;
    void StopRetransmissions(Dialog* d) override;
    void StartRetransmissions(Dialog* d, osip_message_t* answer) override;
    void AckReceived(osip_message_t* ack) override;

    Registration* FindRegistration(int rid)
    {
        auto it = registrations.find(rid);
        return it != registrations.end() ? it->second.get() : nullptr;
    }

    // --- dispatch.cpp: subscriptions in both directions
    Subscription* FindSubscriptionByDialog(int did);
    Notification* FindNotificationByDialog(int did);
    Subscription* MatchSubscription(osip_message_t* notify);
    // A NOTIFY outside any call: handed to the subscription it matches, else 481.
    void OnNotify(osip_transaction_t* tr, osip_message_t* notify);
    void OnNewSubscribe(osip_transaction_t* tr, osip_message_t* subscribe, Notification* existing);
    // Drops an incoming subscription after its last NOTIFY (kInSubscriptionReleased).
    void ReleaseNotification(Notification* n);
    Notification* MatchNotification(osip_message_t* subscribe);
    // Removes an ended outgoing subscription and tells the application (kSubscriptionReleased).
    void ReleaseSubscription(int sid);
};

// The stack whose transaction layer is running on this thread (osip's callbacks carry no user
// pointer when they retransmit a 2xx).
extern thread_local SipStack::Impl* t_running_stack;

}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// The stack object: lifecycle, the stack thread, the transaction layer's callbacks, the event
// queue.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

#include "common/log.h"
#include "sipstack/dns.h"
#include "sipstack/stack_internal.h"
#include "sipstack/trace.h"

namespace orvale::sip {

// Runs a libosip2 transaction layer on its own stack thread and hands the results to the
// application through an event queue. ThreadMain polls the UDP socket, a wake pipe and the DNS
// sockets outside the lock. Under the recursive stack lock it reads datagrams, runs timers and the
// transaction machines through RunTransactions, then works out the next poll time-out. The osip
// callbacks are free functions that find their Impl through this thread_local, which
// RunTransactions sets for the length of a pass, or through the osip application context, and
// forward to Impl methods. Events wait in a deque guarded by `queue_mutex` and are announced
// through an eventfd and a condition variable. Killed transactions are unlinked in their callback
// and freed only after the pass.
thread_local SipStack::Impl* t_running_stack = nullptr;
// The stack whose own thread this is.
thread_local SipStack::Impl* t_stack_thread = nullptr;

namespace {

// Timer K of our non-INVITE client transactions: T1 instead of T4.
constexpr int kTimerKMs = 500;
// Longest sleep of the stack thread when nothing is due (a guard, not a tick).
constexpr long long kLongestPollMs = 60000;

// Prefers the stack running a pass on this thread, because some callbacks arrive without a usable
// transaction. Otherwise `tr->config` is the osip_t, whose application context Init set to the
// Impl. Returns null when neither is known, and every callback then does nothing.
SipStack::Impl* StackOf(osip_transaction_t* tr)
{
    if (t_running_stack != nullptr)
        return t_running_stack;
    if (tr != nullptr && tr->config != nullptr) {
        return static_cast<SipStack::Impl*>(
            osip_get_application_context(static_cast<osip_t*>(tr->config)));
    }
    return nullptr;
}

// Answers -1 when no stack is found or there is no host, else the result of SendMessage. The
// socket argument is ignored because the stack always sends from its own socket.
int CbSend(osip_transaction_t* tr, osip_message_t* sip, char* host, int port, int /*socket*/)
{
    SipStack::Impl* impl = StackOf(tr);
    if (impl == nullptr || host == nullptr)
        return -1;
    return impl->SendMessage(tr, sip, host, port);
}

void CbAnswer(int /*type*/, osip_transaction_t* tr, osip_message_t* sip)
{
    if (SipStack::Impl* impl = StackOf(tr))
        impl->OnClientAnswer(tr, sip);
}

void CbRequest(int /*type*/, osip_transaction_t* tr, osip_message_t* sip)
{
    if (SipStack::Impl* impl = StackOf(tr))
        impl->OnNewRequest(tr, sip);
}

void CbTimeout(int /*type*/, osip_transaction_t* tr, osip_message_t* /*sip*/)
{
    if (SipStack::Impl* impl = StackOf(tr))
        impl->OnClientTimeout(tr);
}

// Server-side transport errors are registered but dropped here; client-side ones (ICT, NICT) end
// the transaction as a time-out.
void CbTransportError(int type, osip_transaction_t* tr, int /*error*/)
{
    SipStack::Impl* impl = StackOf(tr);
    if (impl == nullptr)
        return;
    if (type == OSIP_ICT_TRANSPORT_ERROR || type == OSIP_NICT_TRANSPORT_ERROR) {
        impl->OnClientTimeout(tr);
    }
}

void CbKill(int /*type*/, osip_transaction_t* tr)
{
    if (SipStack::Impl* impl = StackOf(tr))
        impl->OnTransactionKilled(tr);
}

// Must run after osip_init and before any transaction executes. Every answer class of both client
// machines goes to CbAnswer, and the listed incoming request kinds go to CbRequest.
void InstallCallbacks(osip_t* osip)
{
    osip_set_cb_send_message(osip, &CbSend);
    for (int type :
         {OSIP_ICT_STATUS_1XX_RECEIVED, OSIP_ICT_STATUS_2XX_RECEIVED, OSIP_ICT_STATUS_3XX_RECEIVED,
          OSIP_ICT_STATUS_4XX_RECEIVED, OSIP_ICT_STATUS_5XX_RECEIVED, OSIP_ICT_STATUS_6XX_RECEIVED,
          OSIP_NICT_STATUS_1XX_RECEIVED, OSIP_NICT_STATUS_2XX_RECEIVED,
          OSIP_NICT_STATUS_3XX_RECEIVED, OSIP_NICT_STATUS_4XX_RECEIVED,
          OSIP_NICT_STATUS_5XX_RECEIVED, OSIP_NICT_STATUS_6XX_RECEIVED}) {
        osip_set_message_callback(osip, type, &CbAnswer);
    }
    for (int type : {OSIP_IST_INVITE_RECEIVED, OSIP_NIST_REGISTER_RECEIVED, OSIP_NIST_BYE_RECEIVED,
                     OSIP_NIST_OPTIONS_RECEIVED, OSIP_NIST_INFO_RECEIVED, OSIP_NIST_CANCEL_RECEIVED,
                     OSIP_NIST_NOTIFY_RECEIVED, OSIP_NIST_SUBSCRIBE_RECEIVED,
                     OSIP_NIST_UNKNOWN_REQUEST_RECEIVED}) {
        osip_set_message_callback(osip, type, &CbRequest);
    }
    osip_set_message_callback(osip, OSIP_ICT_STATUS_TIMEOUT, &CbTimeout);
    osip_set_message_callback(osip, OSIP_NICT_STATUS_TIMEOUT, &CbTimeout);
    for (int type : {OSIP_ICT_TRANSPORT_ERROR, OSIP_IST_TRANSPORT_ERROR, OSIP_NICT_TRANSPORT_ERROR,
                     OSIP_NIST_TRANSPORT_ERROR}) {
        osip_set_transport_error_callback(osip, type, &CbTransportError);
    }
    for (int type : {OSIP_ICT_KILL_TRANSACTION, OSIP_IST_KILL_TRANSACTION,
                     OSIP_NICT_KILL_TRANSACTION, OSIP_NIST_KILL_TRANSACTION}) {
        osip_set_kill_transaction_callback(osip, type, &CbKill);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The implementation's core loop.

void SipStack::Impl::Wake()
{
    // Before Listen the pipe is -1 and nothing is written. A failed write on the non-blocking pipe
    // means it is full, so a wake-up is already pending and the result can be ignored.
    if (wake_pipe[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = write(wake_pipe[1], &byte, 1);
    }
}

void SipStack::Impl::SignalQueued()
{
    // Adds 1 to the eventfd counter, which makes it readable. ResetQueued reads the counter back
    // to zero, so any number of signals clears with one read.
    if (event_fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(event_fd, &one, sizeof one);
    }
}

void SipStack::Impl::ResetQueued()
{
    if (event_fd >= 0) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = read(event_fd, &count, sizeof count);
    }
}

// Signals only when the queue goes from empty to non-empty, which keeps `event_fd` set exactly
// while events wait. On the stack thread the signal is put off until SignalDeferred runs after the
// lock is released. notify_all runs after `queue_mutex` is released and wakes WaitEvent callers.
void SipStack::Impl::Push(std::unique_ptr<SipEvent> event)
{
    LogDebug("sip: event %s tid=%d cid=%d did=%d rid=%d", SipEventTypeName(event->type), event->tid,
             event->cid, event->did, event->rid);
    {
        std::lock_guard<std::mutex> guard(queue_mutex);
        if (queue.empty()) {
            if (t_stack_thread == this) {
                signal_deferred = true;
            } else {
                SignalQueued();
            }
        }
        queue.push_back(std::move(event));
    }
    queue_cv.notify_all();
}

// The ids stay at their defaults when the transaction has no TxContext. `textinfo` is the answer's
// reason phrase, or empty when there is none.
std::unique_ptr<SipEvent> SipStack::Impl::NewEvent(SipEventType type, osip_transaction_t* tr,
                                                   osip_message_t* response)
{
    auto event = std::make_unique<SipEvent>();
    event->type = type;
    if (tr != nullptr) {
        event->tid = tr->transactionid;
        event->request = CloneToSipMessage(tr->orig_request);
        if (TxContext* ctx = ContextOf(tr)) {
            event->cid = ctx->cid;
            event->did = ctx->did;
            event->rid = ctx->rid;
            event->sid = ctx->sid;
            event->nid = ctx->nid;
        }
    }
    if (response != nullptr) {
        event->response = CloneToSipMessage(response);
        event->textinfo = response->reason_phrase != nullptr ? response->reason_phrase : "";
    }
    return event;
}

osip_transaction_t* SipStack::Impl::FindTransaction(int tid)
{
    auto it = transactions.find(tid);
    return it != transactions.end() ? it->second : nullptr;
}

std::string SipStack::Impl::MatchKey(osip_message_t* message, bool server)
{
    auto* via = static_cast<osip_via_t*>(osip_list_get(&message->vias, 0));
    if (via == nullptr || message->cseq == nullptr || message->cseq->method == nullptr)
        return {};
    osip_generic_param_t* branch = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("branch"), &branch);
    if (branch == nullptr || branch->gvalue == nullptr ||
        std::strncmp(branch->gvalue, "z9hG4bK", 7) != 0)
        return {};
    std::string method = message->cseq->method;
    if (server && method == "ACK")
        method = "INVITE";
    std::string key = (server ? "s|" : "c|") + std::string(branch->gvalue) + "|" + method;
    if (server) {
        key += "|";
        key += via->host != nullptr ? via->host : "";
        key += ":";
        key += via->port != nullptr ? via->port : "5060";
    }
    return key;
}

// Returns kSipWrongState before Init or with a null request, and kSipError when osip cannot build
// the transaction; in both cases the unique_ptrs still free the request and context. From the
// release on, the context belongs to the transaction, and FreeKilledTransactions deletes it.
int SipStack::Impl::StartClientTransaction(OsipMessagePtr request, std::unique_ptr<TxContext> ctx,
                                           osip_transaction_t** out_tr)
{
    if (osip == nullptr || request == nullptr)
        return kSipWrongState;
    osip_transaction_t* tr = nullptr;
    const bool invite = MSG_IS_INVITE(request.get());
    if (osip_transaction_init(&tr, invite ? ICT : NICT, osip, request.get()) != 0)
        return kSipError;
    if (!invite && tr->nict_context != nullptr && tr->nict_context->timer_k_length > kTimerKMs) {
        // Timer K only absorbs answers repeated after the final one; such a late answer finds no
        // transaction and is dropped anyway. A short K keeps the transaction lists small.
        tr->nict_context->timer_k_length = kTimerKMs;
    }
    osip_transaction_set_your_instance(tr, ctx.release());
    // The transaction is entered in both tables before the send, so an answer that arrives at once
    // finds it.
    transactions[tr->transactionid] = tr;
    if (out_tr != nullptr)
        *out_tr = tr;
    if (TxContext* c = ContextOf(tr)) {
        c->key = MatchKey(request.get(), false);
        if (!c->key.empty())
            tx_index[c->key] = tr;
    }
    // The event takes the request; the transaction keeps it as its original request.
    OsipEventPtr evt(osip_new_outgoing_sipmessage(request.release()));
    evt->transactionid = tr->transactionid;
    // If a pass is already running on this thread, this flag makes its loop go round again and
    // execute the new event.
    work_added = true;
    if (!ResolveAndSend(tr, std::move(evt))) {
        // The next hop is a name: the send waits for DNS; the transaction stays alive meanwhile.
    }
    RequestRun();
    // The id is returned even while the send still waits for DNS.
    return tr->transactionid;
}

// `tr` is dereferenced unchecked and must be a live server transaction. The answer is released
// only after the event exists, so on kSipError the OsipMessagePtr still frees it.
int SipStack::Impl::SendAnswerOnTransaction(osip_transaction_t* tr, OsipMessagePtr answer)
{
    if (answer == nullptr)
        return kSipBadParameter;
    osip_event_t* evt = osip_new_outgoing_sipmessage(answer.get());
    if (evt == nullptr)
        return kSipError;
    [[maybe_unused]] osip_message_t* taken = answer.release();  // now the event's
    evt->transactionid = tr->transactionid;
    osip_transaction_add_event(tr, evt);
    work_added = true;
    RequestRun();
    return kSipOk;
}

// A null transaction tells SendMessage the message belongs to no transaction.
int SipStack::Impl::SendOutsideTransaction(osip_message_t* message, const std::string& host,
                                           int dest_port)
{
    return SendMessage(nullptr, message, host, dest_port);
}

void SipStack::Impl::StopRetransmissions(Dialog* d)
{
    if (d != nullptr && d->od != nullptr && osip != nullptr)
        osip_stop_retransmissions_from_dialog(osip, d->od);
}

// Unlike StopRetransmissions, this does not check `d` or `d->od`; callers must pass a dialog that
// has both.
void SipStack::Impl::StartRetransmissions(Dialog* d, osip_message_t* answer)
{
    // libosip2 keeps its own copy of the message.
    osip_start_200ok_retransmissions(osip, d->od, answer, sock);
}

void SipStack::Impl::AckReceived(osip_message_t* ack)
{
    if (osip != nullptr)
        osip_stop_200ok_retransmissions(osip, ack);
}

// A pass running on this thread picks up the work itself. While the application holds Lock, the
// run is left to Unlock. Otherwise the stack thread is woken.
void SipStack::Impl::RequestRun()
{
    if (t_running_stack == this)
        return;  // the running pass sees `work_added`
    if (app_lock_depth > 0) {
        run_pending = true;
        return;
    }
    Wake();
}

void SipStack::Impl::RunPendingOnUnlock()
{
    // Called with the lock held, when the application thread leaves its outermost Lock. The
    // message leaves from this thread at once instead of after a wake-up of the stack thread,
    // which saves one thread hop on every request and answer the application sends.
    if (!run_pending || t_running_stack != nullptr)
        return;
    run_pending = false;
    // Without a running thread or an osip instance the work cannot run here, so it is left to the
    // stack thread.
    if (!running.load() || osip == nullptr) {
        Wake();
        return;
    }
    // Only the queued messages: timers stay with the stack thread.
    RunTransactions(false);
    // The stack thread still has to wake when a timer just started falls due before its poll
    // ends (retransmissions, time-outs).
    const long long timer_ms = NextTimerMs();
    const long long own_ms = DialogTimersMs(Clock::now());
    // The earlier of the two times wins, and the result is -1 only when both are -1. Example: osip
    // 200 ms and own 50 ms give 50; osip -1 and own 80 give 80.
    const long long ms = own_ms >= 0 && (timer_ms < 0 || own_ms < timer_ms) ? own_ms : timer_ms;
    // The thread is woken when no time is known, or when a timer falls due before its current poll
    // ends. Example: the poll ends in 60 s and a retransmission is due in 500 ms, so a wake lets
    // PreparePoll pick the shorter wait.
    if (ms < 0 || Clock::now() + std::chrono::milliseconds(ms) < poll_deadline)
        Wake();
}

// A negative tv_sec means osip gave no usable time. Example: 1 s and 1 µs gives 1000 + (1 + 999) /
// 1000 = 1001 ms; 0 s and 0 µs gives 0.
long long SipStack::Impl::NextTimerMs()
{
    timeval tv{};
    osip_timers_gettimeout(osip, &tv);
    if (tv.tv_sec < 0)
        return -1;
    // Rounded up: a wait cut to 0 ms would spin until the timer falls due.
    return static_cast<long long>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
}

void SipStack::Impl::RunTransactions(bool with_timers)
{
    // The previous value is restored at the end, so a pass started from inside another keeps the
    // outer stack's context.
    SipStack::Impl* previous = t_running_stack;
    t_running_stack = this;
    if (with_timers) {
        DialogTimersPass(Clock::now());
        osip_timers_ict_execute(osip);
        osip_timers_ist_execute(osip);
        osip_timers_nict_execute(osip);
        osip_timers_nist_execute(osip);
    }
    // Callbacks may queue further events (automatic answers): run until nothing is left.
    for (int pass = 0; pass < 8; ++pass) {
        work_added = false;
        osip_ict_execute(osip);
        osip_ist_execute(osip);
        osip_nict_execute(osip);
        osip_nist_execute(osip);
        if (!work_added)
            break;
    }
    if (with_timers)
        osip_retransmissions_execute(osip);
    // Freeing happens only here, after every machine has finished with the transactions killed
    // during the pass.
    FreeKilledTransactions();
    calls.ReleaseFinished(*this);
    t_running_stack = previous;
}

// Calls hear only of their non-NIST transactions. Every registration, subscription and
// notification is told whatever the owner, and each must ignore transactions that are not its own.
// The index entry is erased only while it still points at this transaction, since a newer one with
// the same key may have replaced it.
void SipStack::Impl::OnTransactionKilled(osip_transaction_t* tr)
{
    // Never free inside the kill callback: the FSM still holds the transaction.
    osip_remove_transaction(osip, tr);
    transactions.erase(tr->transactionid);
    TxContext* ctx = ContextOf(tr);
    if (ctx != nullptr && !ctx->key.empty()) {
        auto it = tx_index.find(ctx->key);
        if (it != tx_index.end() && it->second == tr)
            tx_index.erase(it);
    }
    if (ctx != nullptr && ctx->owner == TxOwner::kCall && tr->ctx_type != NIST) {
        if (Call* call = calls.Find(ctx->cid))
            call->OnTransactionGone(tr);
    }
    for (auto& [rid, reg] : registrations)
        reg->OnTransactionGone(tr);
    for (auto& [sid, sub] : subscriptions)
        sub->OnTransactionGone(tr);
    for (auto& [nid, n] : notifications)
        n->OnTransactionGone(tr);
    to_free.push_back(tr);
}

void SipStack::Impl::FreeKilledTransactions()
{
    for (osip_transaction_t* tr : to_free) {
        // The context is deleted and the instance pointer cleared before osip frees the
        // transaction.
        delete ContextOf(tr);
        osip_transaction_set_your_instance(tr, nullptr);
        osip_transaction_free2(tr);
    }
    to_free.clear();
}

void SipStack::Impl::DialogTimersPass(Clock::time_point now)
{
    calls.AckWaitPass(*this, now);
    calls.SessionTimerPass(*this, now);
    // The ids are collected first because ReleaseSubscription erases from `subscriptions`, which
    // would invalidate the loop's iterator.
    std::vector<int> ended;
    for (auto& [sid, sub] : subscriptions) {
        if (auto at = sub->ReleaseAt(); at && now >= *at)
            ended.push_back(sid);
    }
    for (int sid : ended)
        ReleaseSubscription(sid);
}

// Returns -1 when no deadline exists. Example: a deadline 1.2 ms ahead gives ceil = 2; a deadline
// already passed gives 0 through the max.
long long SipStack::Impl::DialogTimersMs(Clock::time_point now) const
{
    auto next = calls.AckDeadline().value_or(Clock::time_point::max());
    next = std::min(next, calls.SessionTimerDeadline().value_or(Clock::time_point::max()));
    for (const auto& [sid, sub] : subscriptions) {
        if (auto at = sub->ReleaseAt())
            next = std::min(next, *at);
    }
    if (next == Clock::time_point::max())
        return -1;
    return std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

// Transactions are taken out of osip and freed directly. Retransmissions of subscription and
// notification dialogs are stopped before their tables are cleared. The queue is emptied and the
// eventfd reset under `queue_mutex`, so no stale event or signal remains.
void SipStack::Impl::ClearAll()
{
    for (auto& [tid, tr] : transactions) {
        osip_remove_transaction(osip, tr);
        to_free.push_back(tr);
    }
    transactions.clear();
    tx_index.clear();
    FreeKilledTransactions();
    calls.Clear(*this);
    for (auto& [sid, sub] : subscriptions)
        StopRetransmissions(sub->dialog());
    for (auto& [nid, n] : notifications)
        StopRetransmissions(n->dialog());
    registrations.clear();
    subscriptions.clear();
    notifications.clear();
    credentials = DigestCredentials();
    publish_etags.clear();
    republish.clear();
    std::lock_guard<std::mutex> guard(queue_mutex);
    queue.clear();
    ResetQueued();
}

int SipStack::Impl::PreparePoll(std::vector<pollfd>* fds)
{
    // The thread sleeps until a transaction timer or the keep-alive falls due; new work wakes
    // it through the wake pipe, datagrams and DNS answers through their sockets.
    long long timer_ms = NextTimerMs();
    const long long own_ms = DialogTimersMs(Clock::now());
    if (own_ms >= 0 && (timer_ms < 0 || own_ms < timer_ms))
        timer_ms = own_ms;
    // Example: an osip timer in 1200 ms and a dialog timer in 300 ms give 300. With no timer at
    // all the wait is 60 s.
    int wait_ms = timer_ms >= 0 ? static_cast<int>(std::min(timer_ms, kLongestPollMs))
                                : static_cast<int>(kLongestPollMs);
    // With keep-alives on, the wait ends no later than the next keep-alive, and never below 0.
    // When the keep-alive timer is not yet set or must restart, the wait is 0, so KeepAlivePass
    // runs at once.
    if (keepalive_period_ms > 0 && keepalive_timer_set && !keepalive_restart) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(keepalive_next - Clock::now()).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
    } else if (keepalive_period_ms > 0) {
        wait_ms = 0;
    }
    fds->clear();
    // ThreadMain relies on the order: index 0 is the socket and index 1 is the wake pipe. DNS
    // appends its sockets after them and may shorten `wait_ms`.
    fds->push_back({sock, POLLIN, 0});
    fds->push_back({wake_pipe[0], POLLIN, 0});
    if (dns)
        dns->AddPollFds(fds, &wait_ms);
    // RunPendingOnUnlock compares new timers against this deadline.
    poll_deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    return wait_ms;
}

// Runs on the stack thread after it released the stack lock. The signal is given only if the queue
// still holds events, since the application may have drained it in the meantime.
void SipStack::Impl::SignalDeferred()
{
    if (!signal_deferred)
        return;
    signal_deferred = false;
    std::lock_guard<std::mutex> guard(queue_mutex);
    if (!queue.empty())
        SignalQueued();
}

// Sets the thread_local marker first, so that Push on this thread defers its eventfd signal.
void SipStack::Impl::ThreadMain()
{
    t_stack_thread = this;
    pthread_setname_np(pthread_self(), "sip-stack");
    std::vector<pollfd> fds;
    int wait_ms = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        wait_ms = PreparePoll(&fds);
    }
    while (running.load()) {
        // The poll runs outside the lock, so application threads can work meanwhile. Its result is
        // not checked; the revents decide what is done.
        poll(fds.data(), fds.size(), wait_ms);
        {
            std::lock_guard<std::recursive_mutex> guard(mutex);
            // Shutdown may have cleared `running` while the poll slept.
            if (!running.load())
                break;
            if (fds[1].revents & POLLIN) {
                char buf[64];
                // The pipe is drained completely, so several wakes cost a single pass.
                while (read(wake_pipe[0], buf, sizeof buf) > 0) {
                }
            }
            if (fds[0].revents & POLLIN)
                ReadSocket();
            if (dns)
                dns->Process(fds);
            RunTransactions();
            KeepAlivePass(Clock::now());
            wait_ms = PreparePoll(&fds);
        }
        // The application hears of new events once the lock is free for it to handle them.
        SignalDeferred();
    }
}

// ---------------------------------------------------------------------------------------------
// The public object.

SipStack::SipStack() : impl_(std::make_unique<Impl>())
{
    // The eventfd is non-blocking, so ResetQueued never blocks on a zero count. If creation fails
    // it stays -1 and signalling does nothing.
    impl_->event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SipStack::~SipStack()
{
    Shutdown();
    if (impl_->event_fd >= 0)
        close(impl_->event_fd);
}

int SipStack::EventFd() const
{
    return impl_->event_fd;
}

// Returns kSipWrongState when already initialised and kSipNoMemory when osip_init fails. The
// application context is set before any transaction exists, so StackOf can find this Impl. DNS
// servers given earlier through SetDnsServers are applied here.
int SipStack::Init()
{
    InstallTraceHook();
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (impl_->initialised)
        return kSipWrongState;
    InitOsipParserOnce();
    if (osip_init(&impl_->osip) != 0)
        return kSipNoMemory;
    osip_set_application_context(impl_->osip, impl_.get());
    InstallCallbacks(impl_->osip);
    impl_->keepalive_period_ms = kDefaultKeepAlivePeriodMs;
    impl_->keepalive_restart = true;
    impl_->keepalive_timer_set = false;
    impl_->dns = std::make_unique<DnsResolver>(impl_->family);
    if (!impl_->dns_servers.empty())
        impl_->dns->SetServers(impl_->dns_servers);
    impl_->initialised = true;
    return kSipOk;
}

bool SipStack::IsInitialised() const
{
    return impl_->initialised;
}

// The exchange lets only one caller wake and join the thread. The join happens before taking the
// lock, because ThreadMain takes it. A second call finds the stack uninitialised and returns.
void SipStack::Shutdown()
{
    if (impl_->running.exchange(false)) {
        impl_->Wake();
        if (impl_->thread.joinable())
            impl_->thread.join();
    }
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (!impl_->initialised)
        return;
    impl_->ClearAll();
    impl_->dns.reset();
    impl_->CloseSocket();
    osip_release(impl_->osip);
    impl_->osip = nullptr;
    impl_->initialised = false;
}

// Requires Init and no open socket; a negative port becomes 5060. The stack thread starts only
// here, so before Listen a Wake does nothing.
int SipStack::Listen(std::string_view address, int port)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (!impl_->initialised || impl_->sock >= 0)
        return kSipWrongState;
    if (port < 0)
        port = 5060;
    int rc = impl_->OpenSocket(address, port);
    if (rc != kSipOk)
        return rc;
    if (pipe2(impl_->wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        impl_->CloseSocket();
        return kSipError;
    }
    impl_->running = true;
    impl_->thread = std::thread([impl = impl_.get()] { impl->ThreadMain(); });
    return kSipOk;
}

int SipStack::ListenPort() const
{
    return impl_->port;
}

// The depth counts nested Locks of the application, so RequestRun can leave the run to the
// outermost Unlock.
void SipStack::Lock()
{
    impl_->mutex.lock();
    impl_->app_lock_depth++;
}

void SipStack::Unlock()
{
    // Runs while the depth is still 1 and the lock is still held, so the pass runs under the lock.
    if (impl_->app_lock_depth == 1)
        impl_->RunPendingOnUnlock();
    impl_->app_lock_depth--;
    impl_->mutex.unlock();
}

void SipStack::SetKeepAlivePeriod(int period_ms)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    impl_->keepalive_period_ms = period_ms;
    impl_->keepalive_restart = true;
    impl_->Wake();
}

int SipStack::KeepAlivePeriod() const
{
    return impl_->keepalive_period_ms;
}

void SipStack::SetUserAgent(std::string_view user_agent)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    impl_->builder.SetUserAgent(std::string(user_agent));
}

void SipStack::SetTimerT1(int t1_ms)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    // Zero or a negative value restores the default.
    impl_->t1_ms = t1_ms > 0 ? t1_ms : kDefaultTimerT1Ms;
    impl_->Wake();
}

void SipStack::SetSessionTimers(int expires_s, int min_se_s)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    SessionTimerSettings& settings = impl_->session_timers;
    // A non-positive minimum takes the RFC default. Expires is raised to at least the minimum:
    // (1800, 90) gives 1800, and (30, 90) gives 90. An expires of 0 or less turns session timers
    // off.
    settings.min_se_s = min_se_s > 0 ? min_se_s : kRfcMinSessionExpires;
    settings.expires_s = expires_s > 0 ? std::max(expires_s, settings.min_se_s) : 0;
}

void SipStack::SetDnsNaptr(bool use)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    impl_->dns_naptr = use;
}

int SipStack::SetDnsServers(std::string_view servers)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    impl_->dns_servers = servers;
    if (impl_->dns)
        return impl_->dns->SetServers(impl_->dns_servers);
    return kSipOk;
}

void SipStack::SetLocalAddress(std::string_view address)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    impl_->local_address = address;
}

void SipStack::ForgetLocalAddresses()
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    impl_->local_address_cache.clear();
}

// Signals the eventfd with no event. The next GetEvent then returns null and clears the signal.
void SipStack::WakeApplication()
{
    std::lock_guard<std::mutex> guard(impl_->queue_mutex);
    impl_->SignalQueued();
}

// Never blocks: it returns null at once when the queue is empty.
std::unique_ptr<SipEvent> SipStack::GetEvent()
{
    std::lock_guard<std::mutex> guard(impl_->queue_mutex);
    if (impl_->queue.empty()) {
        // A wake-up without an event (WakeApplication) is over once the application looked.
        impl_->ResetQueued();
        return nullptr;
    }
    auto event = std::move(impl_->queue.front());
    impl_->queue.pop_front();
    if (impl_->queue.empty())
        impl_->ResetQueued();
    return event;
}

std::unique_ptr<SipEvent> SipStack::WaitEvent(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(impl_->queue_mutex);
    // The predicate covers spurious wake-ups and events queued before the wait began.
    impl_->queue_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return !impl_->queue.empty(); });
    if (impl_->queue.empty())
        return nullptr;
    auto event = std::move(impl_->queue.front());
    impl_->queue.pop_front();
    if (impl_->queue.empty())
        impl_->ResetQueued();
    return event;
}

void SipStack::InjectDatagram(const uint8_t* data, size_t length, std::string_view host, int port)
{
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (!impl_->initialised)
        return;
    // Longer input is cut to kMaxDatagram. The buffer has one extra zero byte, so the datagram
    // ends in a terminator.
    length = std::min<size_t>(length, kMaxDatagram);
    std::vector<char> buffer(length + 1, 0);
    std::memcpy(buffer.data(), data, length);
    impl_->HandleDatagram(buffer.data(), length, std::string(host), port);
    // The injected datagram is processed on the calling thread, timers included, instead of
    // waiting for the stack thread.
    impl_->RunTransactions();
}

}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// The ICE transport's life over libnice: worker thread, instance, session, negotiation, sending
// and tear-down.
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "ice/ice_transport_internal.h"

namespace orvale {

namespace {

// One component each for RTP and RTCP. component_count is clamped to this value, and
// IceGetDefaultAddresses fills exactly this many slots.
constexpr int kMaxComponents = 2;
// How long IceInitSession waits for gathering before it goes on with what it has: STUN and TURN
// answer in well under a second when they answer at all, and the caller is the UI thread.
constexpr auto kGatheringWait = std::chrono::seconds(2);
// How long tear-down waits for the agent to release its TURN allocations.
constexpr auto kCloseWait = std::chrono::seconds(2);

// exchange(true) lets only the first IceLibraryInit install the log handlers until
// IceLibraryShutdown clears the flag.
std::atomic<bool> g_library_ready{false};

// Maps error and critical to kLogError, warning to kLogWarning, and everything else that reaches
// here to kLogMessage. A null domain is shown as "libnice".
void LibraryLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    const int ours = (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0 ? kLogError
                     : (level & G_LOG_LEVEL_WARNING) != 0                      ? kLogWarning
                                                                               : kLogMessage;
    LogPrint(ours, "%s: %s", domain != nullptr ? domain : "libnice", message);
}

// The op numbers are those passed to OnComplete: 0 for gathering, named "initialization", and 1
// for negotiation.
const char* OperationName(int op)
{
    switch (op) {
        case 0:
            return "initialization";
        case 1:
            return "negotiation";
        default:
            return "unknown_op";
    }
}

// Makes the transport's context the thread default, so the sources libnice attaches to it run on
// this thread. g_main_loop_run returns only after the quit queued by IceShutdown.
void WorkerMain(IceTransport* t)
{
    pthread_setname_np(pthread_self(), "ice_transport");
    g_main_context_push_thread_default(t->context);
    g_main_loop_run(t->loop);
    g_main_context_pop_thread_default(t->context);
}

// Closes closed agents on the worker: libnice releases TURN allocations only when the close
// starts on the agent's own context. The last reference goes when the close is done.
struct CloseJob {
    // Used to disconnect the handlers connected with t as data, and to count the close down in
    // OnAgentClosed.
    IceTransport* t;
    // Carries the reference the transport held. OnAgentClosed drops it once the close completes.
    NiceAgent* agent;
};

// Runs on the worker when the asynchronous close completes. It drops the agent's last transport
// reference, then lowers pending_closes and notifies, so that IceShutdown's wait can end.
void OnAgentClosed(GObject* source, GAsyncResult* /*result*/, gpointer data)
{
    auto* t = static_cast<IceTransport*>(data);
    g_object_unref(source);
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        --t->pending_closes;
    }
    t->changed.notify_all();
}

// Disconnects every handler whose data is t before closing, so a closing agent no longer calls
// into the transport. The job is freed at once because the close callback receives t directly.
// Returning G_SOURCE_REMOVE makes the job run only once.
gboolean CloseOnWorker(gpointer data)
{
    auto* job = static_cast<CloseJob*>(data);
    g_signal_handlers_disconnect_matched(job->agent, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         job->t);
    nice_agent_close_async(job->agent, OnAgentClosed, job->t);
    delete job;
    return G_SOURCE_REMOVE;
}

// Takes the instance away from the transport and closes it on the worker.
void DestroyInstance(IceTransport* t)
{
    NiceAgent* agent = nullptr;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        agent = t->agent;
        t->agent = nullptr;
        t->stream_id = 0;
        t->session = false;
        t->negotiating = false;
        t->negotiated = false;
        t->remote = {};
        if (agent != nullptr) {
            ++t->pending_closes;
        }
    }
    // Wakes IceInitSession, whose wait also ends when the agent is gone.
    t->changed.notify_all();
    if (agent != nullptr) {
        // g_main_context_invoke runs CloseOnWorker directly when the caller already owns the
        // context, as on the worker, and otherwise queues it there.
        g_main_context_invoke(t->context, CloseOnWorker, new CloseJob{t, agent});
    }
}

// An ICE operation finished: record it, tell the binding, and tear the instance down on failure.
void OnComplete(IceTransport* t, int op, bool ok, const char* error)
{
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        // status is set for both operations, and IceInitSession waits on it. failed stays set
        // until the next IceCreate.
        t->status = ok ? IceStatus::success : IceStatus::failure;
        if (op == 0) {
            t->gathering_done = true;
        }
        if (op == 1) {
            t->negotiating = false;
            t->negotiated = ok;
        }
        if (!ok) {
            t->failed = true;
        }
    }
    t->changed.notify_all();
    if (!ok) {
        // Torn down before the binding hears of it, so that it finds the instance gone.
        ice_log(kLogError, "ICE %s failed: %s", OperationName(op), error);
        DestroyInstance(t);
        if (t->on_completion != nullptr) {
            t->on_completion(t->user, kIceFailed);
        }
        return;
    }
    ice_log(kLogMessage, "ICE %s successful", OperationName(op));
    if (t->on_completion != nullptr) {
        // Success of op 1 is reported as kIceNegotiated, and anything else as kIceGathered.
        t->on_completion(t->user, op == 1 ? kIceNegotiated : kIceGathered);
    }
}

// gathering_done is also set when gathering fails, so a done signal after a failure, or a second
// one, is ignored and completion is reported once.
void OnGatheringDone(NiceAgent* /*agent*/, guint /*stream*/, gpointer data)
{
    auto* t = static_cast<IceTransport*>(data);
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->gathering_done) {
            return;
        }
    }
    OnComplete(t, 0, true, nullptr);
}

// Components that take part in the checks: ours, limited to what the peer announced.
int ActiveComponents(const IceTransport* t)
{
    const int remote = t->remote.component_count;
    return remote > 0 && remote < t->config.component_count ? remote : t->config.component_count;
}

// State changes are ignored unless a negotiation is running and the component is active. Once
// OnComplete clears negotiating, later changes are dropped, so each negotiation completes once.
// Success needs every active component ready, while one failed active component fails the whole
// negotiation.
void OnComponentState(NiceAgent* /*agent*/, guint /*stream*/, guint component, guint state,
                      gpointer data)
{
    auto* t = static_cast<IceTransport*>(data);
    bool done = false;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        const int active = ActiveComponents(t);
        if (!t->negotiating || component < 1 || static_cast<int>(component) > active) {
            return;
        }
        if (state == NICE_COMPONENT_STATE_READY) {
            // component is at most active, which is at most component_count, and component_ready
            // was sized to component_count, so the index is in range.
            t->component_ready[component - 1] = true;
            done = true;
            for (int i = 0; i < active; ++i) {
                done = done && t->component_ready[i];
            }
        } else if (state == NICE_COMPONENT_STATE_FAILED) {
            failed = true;
        }
    }
    // OnComplete takes the mutex and calls the binding, so it runs after the lock is released.
    if (done) {
        OnComplete(t, 1, true, nullptr);
    } else if (failed) {
        char text[64];
        std::snprintf(text, sizeof(text), "no working candidate pair on component %u", component);
        OnComplete(t, 1, false, text);
    }
}

// Runs on the worker. Component 1 goes to on_rtp and component 2 to on_rtcp; data for any other
// component is dropped. The callbacks are read without taking the mutex.
void OnReceive(NiceAgent* /*agent*/, guint /*stream*/, guint component, guint length, gchar* data,
               gpointer user)
{
    auto* t = static_cast<IceTransport*>(user);
    IceReceiveFunction target = component == 1 ? t->on_rtp : component == 2 ? t->on_rtcp : nullptr;
    if (target != nullptr) {
        target(t->user, data, static_cast<int>(length));
    }
}

// Resolves a server name through the system resolver (libnice takes addresses only).
bool ResolveServer(const IceServer& server, std::string* address)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(server.host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    char text[NI_MAXHOST];
    const bool ok = getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof(text), nullptr, 0,
                                NI_NUMERICHOST) == 0;
    freeaddrinfo(found);
    if (ok) {
        *address = text;
    }
    return ok;
}

// Runs on the worker: the servers are resolved there so that a slow resolver never holds the
// caller, then gathering starts.
gboolean GatherOnWorker(gpointer data)
{
    auto* t = static_cast<IceTransport*>(data);
    NiceAgent* agent = nullptr;
    unsigned stream = 0;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->agent == nullptr) {
            return G_SOURCE_REMOVE;
        }
        agent = static_cast<NiceAgent*>(g_object_ref(t->agent));
        stream = t->stream_id;
    }
    std::string error;
    std::string stun_address;
    std::string address;
    if (!t->stun.host.empty() && !ResolveServer(t->stun, &stun_address)) {
        error = "cannot resolve the STUN server " + t->stun.host;
    }
    if (error.empty() && !t->turn.host.empty()) {
        if (ResolveServer(t->turn, &address)) {
            // A TURN server over UDP that is also the STUN server already tells the mapped
            // address in its allocation; a separate binding to the same address and port from
            // the same socket would be taken for TURN traffic and only time out.
            if (!t->config.turn_over_tcp && address == stun_address &&
                t->turn.port == t->stun.port) {
                stun_address.clear();
            }
            const NiceRelayType type =
                t->config.turn_over_tcp ? NICE_RELAY_TYPE_TURN_TCP : NICE_RELAY_TYPE_TURN_UDP;
            // Relay info is set per component, so every component can gather its own relayed
            // candidate.
            for (int c = 1; c <= t->config.component_count; ++c) {
                nice_agent_set_relay_info(
                    agent, stream, c, address.c_str(), static_cast<guint>(t->turn.port),
                    t->config.turn_user.c_str(), t->config.turn_password.c_str(), type);
            }
        } else {
            error = "cannot resolve the TURN server " + t->turn.host;
        }
    }
    if (error.empty() && !stun_address.empty()) {
        g_object_set(agent, "stun-server", stun_address.c_str(), "stun-server-port",
                     static_cast<guint>(t->stun.port), nullptr);
    }
    if (error.empty() && !nice_agent_gather_candidates(agent, stream)) {
        error = "no local address to gather candidates on";
    }
    g_object_unref(agent);
    if (!error.empty()) {
        OnComplete(t, 0, false, error.c_str());
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

// Messages longer than 1023 characters are cut off by vsnprintf.
void ice_log(int level, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    LogPrint(level, "ice_transport %s", text);
}

const char* IceStateName(IceState state)
{
    switch (state) {
        case IceState::made:
            return "made";
        case IceState::gathering:
            return "gathering";
        case IceState::gathered:
            return "gathered";
        case IceState::negotiating:
            return "negotiating";
        case IceState::negotiated:
            return "negotiated";
        case IceState::failed:
            return "failed";
    }
    return "unknown";
}

void IceLibraryInit()
{
    if (g_library_ready.exchange(true)) {
        return;
    }
    // GLib and libnice need no set-up of their own: each transport brings its own main context.
    // The library's warnings go to the engine log. Its debug output is left to GLib's own
    // handler (shown only when asked for with G_MESSAGES_DEBUG): it carries TURN and ICE
    // passwords, which the engine log never does.
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL |
                                                    G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
    // The handlers cover both libnice log domains.
    for (const char* domain : {"libnice", "libnice-stun"}) {
        g_log_set_handler(domain, levels, LibraryLog, nullptr);
    }
}

// Only clears the flag. The handlers stay installed, and a later IceLibraryInit installs them
// again.
void IceLibraryShutdown()
{
    g_library_ready.store(false);
}

// Clamps component_count, so 0 or 3 becomes 2. Gives each transport its own context, loop and
// worker thread, which start at once. No agent exists until IceCreate, and IceShutdown frees
// everything.
IceTransport* IceTransportNew(const IceTransportConfig& config)
{
    auto* t = new IceTransport;
    t->config = config;
    if (t->config.component_count < 1 || t->config.component_count > kMaxComponents) {
        t->config.component_count = kMaxComponents;
    }
    t->stun = IceParseServer(config.stun_server);
    t->turn = IceParseServer(config.turn_server);
    t->context = g_main_context_new();
    t->loop = g_main_loop_new(t->context, FALSE);
    t->worker = std::thread(WorkerMain, t);
    return t;
}

// Stored without the mutex, while OnReceive and OnComplete read them on the worker. Setting them
// before IceCreate means they are in place before any data or completion arrives.
void IceSetCallbacks(IceTransport* t, IceReceiveFunction rtp, IceReceiveFunction rtcp,
                     IceCompletionFunction completion, void* user)
{
    t->on_rtp = rtp;
    t->on_rtcp = rtcp;
    t->on_completion = completion;
    t->user = user;
}

// Builds and configures the agent on the transport's context before publishing it under the lock,
// so other threads never see a half-set-up agent. Handlers get t as data, which CloseOnWorker
// later matches to disconnect them. Returns -1 when an agent already exists or libnice fails.
int IceCreate(IceTransport* t)
{
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->agent != nullptr) {
            ice_log(kLogError, "ICE instance already created, destroy it first");
            return -1;
        }
    }
    NiceAgent* agent =
        nice_agent_new_full(t->context, NICE_COMPATIBILITY_RFC5245,
                            static_cast<NiceAgentOption>(NICE_AGENT_OPTION_REGULAR_NOMINATION));
    if (agent == nullptr) {
        ice_log(kLogError, "error creating ice");
        return -1;
    }
    // No UPnP (it multicasts SSDP) and UDP candidates only: the SDP lines carry UDP.
    g_object_set(agent, "upnp", FALSE, "ice-tcp", FALSE, "ice-udp", TRUE, "keepalive-conncheck",
                 FALSE, nullptr);
    if (t->config.relay_only) {
        g_object_set(agent, "force-relay", TRUE, nullptr);
    }
    for (const std::string& text : t->config.local_addresses) {
        NiceAddress address;
        // A local address that does not parse is only warned about. Gathering then uses the
        // remaining addresses.
        if (nice_address_set_from_string(&address, text.c_str())) {
            nice_agent_add_local_address(agent, &address);
        } else {
            ice_log(kLogWarning, "ignoring the local address '%s'", text.c_str());
        }
    }
    // nice_agent_add_stream returns 0 on failure. The agent is then dropped before anything refers
    // to it.
    const guint stream = nice_agent_add_stream(agent, t->config.component_count);
    if (stream == 0) {
        g_object_unref(agent);
        ice_log(kLogError, "error creating ice");
        return -1;
    }
    nice_agent_set_stream_name(agent, stream, "audio");
    for (int c = 1; c <= t->config.component_count; ++c) {
        nice_agent_attach_recv(agent, stream, c, t->context, OnReceive, t);
    }
    g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(OnGatheringDone), t);
    g_signal_connect(agent, "component-state-changed", G_CALLBACK(OnComponentState), t);
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        t->agent = agent;
        t->stream_id = stream;
        t->status = IceStatus::pending;
        t->gathering_done = false;
        t->failed = false;
        t->component_ready.assign(t->config.component_count, false);
    }
    ice_log(kLogMessage, "ICE instance successfully created");
    // Gathering is queued on the worker, and this returns before it finishes. IceInitSession waits
    // for the outcome.
    g_main_context_invoke(t->context, GatherOnWorker, t);
    return 0;
}

// Returns -1 without an agent, -2 when a session exists, and -3 when the agent vanished or
// gathering failed during the wait. If the wait times out it goes on with the candidates gathered
// so far. It clears the stored remote info, so the new session starts without peer data.
int IceInitSession(IceTransport* t, bool controlling)
{
    std::unique_lock<std::mutex> lock(t->mutex);
    if (t->agent == nullptr) {
        ice_log(kLogError, "Error: No ICE instance, create it first");
        return -1;
    }
    if (t->session) {
        ice_log(kLogError, "Error: Session already created");
        return -2;
    }
    // wait_for releases the mutex while waiting, so OnComplete and DestroyInstance can take it and
    // notify.
    t->changed.wait_for(lock, kGatheringWait,
                        [t] { return t->agent == nullptr || t->status != IceStatus::pending; });
    if (t->agent == nullptr || t->status == IceStatus::failure) {
        lock.unlock();
        ice_log(kLogError, "ICE init session failed");
        return -3;
    }
    if (t->status == IceStatus::pending) {
        ice_log(kLogWarning,
                "ICE gathering still running; the session starts with the "
                "candidates gathered so far");
    }
    // The reference is taken while the lock is held, so DestroyInstance cannot drop the agent
    // between unlock and use.
    auto* agent = static_cast<NiceAgent*>(g_object_ref(t->agent));
    const unsigned stream = t->stream_id;
    lock.unlock();

    g_object_set(agent, "controlling-mode", controlling ? TRUE : FALSE, nullptr);
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    const bool ok = nice_agent_get_local_credentials(agent, stream, &ufrag, &pwd);
    g_object_unref(agent);
    if (!ok) {
        ice_log(kLogError, "error creating session");
        return -1;
    }
    lock.lock();
    t->session = true;
    t->controlling = controlling;
    t->local_ufrag = ufrag;
    t->local_pwd = pwd;
    t->remote = {};
    lock.unlock();
    // libnice hands out newly allocated credential strings. They are freed only after being copied
    // into the transport.
    g_free(ufrag);
    g_free(pwd);
    ice_log(kLogMessage, "ICE session created");
    return 0;
}

// Returns -1 and leaves out untouched when there is no instance. Otherwise both slots are
// value-initialized first. A slot for a component beyond component_count, or without a default
// candidate, stays that way.
int IceGetDefaultAddresses(IceTransport* t, IceDefaultAddress out[2])
{
    NiceAgent* agent = nullptr;
    unsigned stream = 0;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->agent == nullptr) {
            return -1;
        }
        agent = static_cast<NiceAgent*>(g_object_ref(t->agent));
        stream = t->stream_id;
    }
    for (int c = 1; c <= kMaxComponents; ++c) {
        out[c - 1] = {};
        if (c > t->config.component_count) {
            continue;
        }
        NiceCandidate* candidate = nice_agent_get_default_local_candidate(agent, stream, c);
        if (candidate == nullptr) {
            continue;
        }
        char text[NICE_ADDRESS_STRING_LEN];
        nice_address_to_string(&candidate->addr, text);
        out[c - 1].address = text;
        out[c - 1].port = static_cast<int>(nice_address_get_port(&candidate->addr));
        nice_candidate_free(candidate);
    }
    g_object_unref(agent);
    return 0;
}

// Returns -1 without an agent, -2 without a session, -3 without remote candidates, and -4 when
// libnice rejects the credentials or candidates. The remote info is copied under the lock so that
// a concurrent parse cannot change it midway. negotiating is set before the libnice calls, so
// OnComponentState does not drop early state changes.
int IceStartNegotiation(IceTransport* t)
{
    NiceAgent* agent = nullptr;
    unsigned stream = 0;
    IceRemoteInfo remote;
    int active = 0;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->agent == nullptr) {
            ice_log(kLogError, "Error: No ICE instance, create it first");
            return -1;
        }
        if (!t->session) {
            ice_log(kLogError, "Error: No ICE session, initialize first");
            return -2;
        }
        if (t->remote.candidates.empty()) {
            ice_log(kLogError, "Error: No remote info, input remote info first");
            return -3;
        }
        agent = static_cast<NiceAgent*>(g_object_ref(t->agent));
        stream = t->stream_id;
        remote = t->remote;
        active = ActiveComponents(t);
        t->negotiating = true;
        t->negotiated = false;
        t->component_ready.assign(t->config.component_count, false);
    }
    ice_log(kLogMessage, "Starting ICE negotiation..");
    bool ok =
        nice_agent_set_remote_credentials(agent, stream, remote.ufrag.c_str(), remote.pwd.c_str());
    // Only active components get remote candidates. A component with no matching candidate, for
    // example under relay_only when the peer sent none relayed, is skipped without failing.
    for (int c = 1; ok && c <= active; ++c) {
        GSList* list = nullptr;
        for (const IceRemoteCandidate& rc : remote.candidates) {
            if (rc.component != c ||
                (t->config.relay_only && rc.type != NICE_CANDIDATE_TYPE_RELAYED)) {
                continue;
            }
            NiceCandidate* candidate = nice_candidate_new(rc.type);
            candidate->stream_id = stream;
            candidate->component_id = c;
            candidate->transport = NICE_CANDIDATE_TRANSPORT_UDP;
            candidate->priority = rc.priority;
            g_strlcpy(candidate->foundation, rc.foundation.c_str(), NICE_CANDIDATE_MAX_FOUNDATION);
            nice_address_set_from_string(&candidate->addr, rc.address.c_str());
            nice_address_set_port(&candidate->addr, static_cast<guint>(rc.port));
            list = g_slist_append(list, candidate);
        }
        // nice_agent_set_remote_candidates returns the number added, or a negative value on error.
        ok = list == nullptr || nice_agent_set_remote_candidates(agent, stream, c, list) >= 0;
        g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    }
    g_object_unref(agent);
    // A start failure only clears negotiating. It is not reported through OnComplete and the
    // instance is kept.
    if (!ok) {
        {
            std::lock_guard<std::mutex> lock(t->mutex);
            t->negotiating = false;
        }
        ice_log(kLogError, "Error starting ICE");
        return -4;
    }
    ice_log(kLogMessage, "ICE negotiation started");
    return 0;
}

// Returns -1 without an agent, -2 without a session, -3 before negotiation succeeds, and -4 for a
// component outside 1..ActiveComponents. A libnice send error is only logged, and the return is
// still 0.
int IceSend(IceTransport* t, int component, const void* data, int length)
{
    NiceAgent* agent = nullptr;
    unsigned stream = 0;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->agent == nullptr) {
            return -1;
        }
        if (!t->session) {
            return -2;
        }
        if (!t->negotiated) {
            ice_log(kLogError, "Error: ICE negotiation has not been started or is in progress");
            return -3;
        }
        if (component < 1 || component > ActiveComponents(t)) {
            ice_log(kLogError, "Error: invalid component ID");
            return -4;
        }
        agent = static_cast<NiceAgent*>(g_object_ref(t->agent));
        stream = t->stream_id;
    }
    if (nice_agent_send(agent, stream, component, static_cast<guint>(length),
                        static_cast<const gchar*>(data)) < 0) {
        ice_log(kLogError, "Error sending data");
    }
    g_object_unref(agent);
    return 0;
}

// Returns -2 without a session. session is true only while an agent exists, because
// DestroyInstance clears both together, so t->agent is set here.
int IceStopSession(IceTransport* t)
{
    NiceAgent* agent = nullptr;
    unsigned stream = 0;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (!t->session) {
            ice_log(kLogError, "Error: No ICE session, initialize first");
            return -2;
        }
        t->session = false;
        t->negotiating = false;
        t->negotiated = false;
        t->remote = {};
        agent = static_cast<NiceAgent*>(g_object_ref(t->agent));
        stream = t->stream_id;
    }
    // A restart stops the checks and forgets the peer; the local candidates stay.
    nice_agent_restart_stream(agent, stream);
    g_object_unref(agent);
    ice_log(kLogMessage, "ICE session stopped");
    return 0;
}

// Returns -1 without an instance. It returns before the close finishes on the worker.
int IceDestroy(IceTransport* t)
{
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        if (t->agent == nullptr) {
            return -1;
        }
    }
    DestroyInstance(t);
    ice_log(kLogMessage, "ICE instance destroyed");
    return 0;
}

// Accepts null. It waits up to kCloseWait for pending closes and goes on after the warning if they
// have not finished. It then stops the loop, joins the worker and frees everything, after which t
// must not be used.
void IceShutdown(IceTransport* t)
{
    if (t == nullptr) {
        return;
    }
    ice_log(kLogMessage, "Shutting down..");
    DestroyInstance(t);
    {
        std::unique_lock<std::mutex> lock(t->mutex);
        if (!t->changed.wait_for(lock, kCloseWait, [t] { return t->pending_closes == 0; })) {
            ice_log(kLogWarning, "the ICE instance did not close in time");
        }
    }
    // Quit from inside the loop: a quit issued before the worker entered the loop would be lost.
    g_main_context_invoke(
        t->context,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        t->loop);
    // join returns once the quit queued above has ended g_main_loop_run in WorkerMain.
    t->worker.join();
    g_main_loop_unref(t->loop);
    g_main_context_unref(t->context);
    delete t;
}

// Checks in order: failed, negotiated, negotiating, then no agent. After a failure the agent is
// gone but failed stays set, so this reports failed until IceCreate resets it. After a plain
// IceDestroy it reports made.
IceState IceGetState(IceTransport* t)
{
    std::lock_guard<std::mutex> lock(t->mutex);
    if (t->failed) {
        return IceState::failed;
    }
    if (t->negotiated) {
        return IceState::negotiated;
    }
    if (t->negotiating) {
        return IceState::negotiating;
    }
    if (t->agent == nullptr) {
        return IceState::made;
    }
    // An open session counts as gathered even when IceInitSession went on after its wait timed
    // out.
    return t->gathering_done || t->session ? IceState::gathered : IceState::gathering;
}

bool IceIsNegotiated(IceTransport* t)
{
    std::lock_guard<std::mutex> lock(t->mutex);
    return t->negotiated;
}

bool IceHasInstance(IceTransport* t)
{
    std::lock_guard<std::mutex> lock(t->mutex);
    return t->agent != nullptr;
}

int IceRemoteCandidateCount(IceTransport* t)
{
    std::lock_guard<std::mutex> lock(t->mutex);
    return static_cast<int>(t->remote.candidates.size());
}

}  // namespace orvale

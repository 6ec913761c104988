// SPDX-License-Identifier: GPL-3.0-or-later
// The signalling context and the operation object: creation, callbacks table, listening, op
// fields and lists.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/log.h"
#include "signalling/signalling_internal.h"

namespace orvale {

using namespace signalling_detail;

// Reads the steady clock, so the value is monotonic and unaffected by wall-clock changes; its zero
// point is unspecified, so only differences between two readings carry meaning.
uint64_t signalling_tick_ms()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

namespace {

// Body shared by every stub that FillStubs installs: each time a callback the user left empty
// fires, it logs one warning and does nothing else.
void Unimplemented()
{
    LogWarning("Unimplemented SAL callback");
}

// Fills every empty entry that the core must have with a stub that only logs.
void FillStubs(SignallingCallbacks* cb)
{
    // Entries the caller already set are kept. After this function runs, every entry checked here
    // is non-null, so the dispatch code calls them without null checks. call_ack_received is not
    // filled here, which is why Ack checks it before calling.
    if (cb->call_arrived == nullptr)
        cb->call_arrived = [](SignallingOp*) { Unimplemented(); };
    if (cb->call_alerting == nullptr)
        cb->call_alerting = [](SignallingOp*) { Unimplemented(); };
    if (cb->call_answered == nullptr)
        cb->call_answered = [](SignallingOp*) { Unimplemented(); };
    if (cb->call_reinvited == nullptr)
        cb->call_reinvited = [](SignallingOp*) { Unimplemented(); };
    if (cb->call_terminated == nullptr) {
        cb->call_terminated = [](SignallingOp*, const char*) { Unimplemented(); };
    }
    if (cb->call_failed == nullptr) {
        cb->call_failed = [](SignallingOp*, FailureKind, FailureReason, const char*, int) {
            Unimplemented();
        };
    }
    if (cb->auth_requested == nullptr) {
        cb->auth_requested = [](SignallingOp*, const char*, const char*) { Unimplemented(); };
    }
    if (cb->auth_succeeded == nullptr) {
        cb->auth_succeeded = [](SignallingOp*, const char*, const char*) { Unimplemented(); };
    }
    if (cb->registration_ok == nullptr) {
        cb->registration_ok = [](SignallingOp*, bool) { Unimplemented(); };
    }
    if (cb->registration_failed == nullptr) {
        cb->registration_failed = [](SignallingOp*, FailureKind, FailureReason, const char*, int) {
            Unimplemented();
        };
    }
    if (cb->dtmf_info_received == nullptr) {
        cb->dtmf_info_received = [](SignallingOp*, char) { Unimplemented(); };
    }
    if (cb->message_arrived == nullptr) {
        cb->message_arrived = [](SignallingContext*, const char*, const char*) { Unimplemented(); };
    }
    if (cb->notify_arrived == nullptr) {
        cb->notify_arrived = [](SignallingOp*, const char*, const char*) { Unimplemented(); };
    }
    if (cb->presence_notified == nullptr) {
        cb->presence_notified = [](SignallingOp*, bool, int, const char*) { Unimplemented(); };
    }
    if (cb->subscription_arrived == nullptr) {
        cb->subscription_arrived = [](SignallingOp*, const char*) { Unimplemented(); };
    }
    if (cb->wakeup_received == nullptr) {
        cb->wakeup_received = [](SignallingContext*, const char*) { Unimplemented(); };
    }
    if (cb->options_answered == nullptr) {
        cb->options_answered = [](SignallingOp*) { Unimplemented(); };
    }
}

}  // namespace

// The context is returned even when Init fails; the failure is only logged. signalling_listen
// calls Init again if the stack is still not initialised. The caller owns the context and releases
// it with signalling_context_destroy.
SignallingContext* signalling_context_create()
{
    auto* ctx = new SignallingContext();
    // Init also hooks the stack's trace lines to the engine log (once per process).
    if (ctx->stack.Init() != sip::kSipOk) {
        LogError("Could not initialise the SIP stack.");
    }
    // Only stored here. signalling_listen pushes it to the stack, and
    // signalling_set_keepalive_period replaces it.
    ctx->keepalive_period_ms = 30;
    // Stubs are filled at creation, so events that arrive before signalling_set_callbacks still
    // find a callable entry.
    FillStubs(&ctx->callbacks);
    return ctx;
}

// A null context is accepted. signalling_op_destroy reads op->ctx to unlink the op from the
// context's lists, so every op must be destroyed before its context.
void signalling_context_destroy(SignallingContext* ctx)
{
    if (ctx == nullptr) {
        return;
    }
    ctx->stack.Shutdown();
    delete ctx;
}

void signalling_set_callbacks(SignallingContext* ctx, const SignallingCallbacks* callbacks)
{
    // The table is copied by value, so the caller's struct need not outlive this call. `callbacks`
    // is dereferenced and must not be null; its null entries become stubs on the next line.
    ctx->callbacks = *callbacks;
    FillStubs(&ctx->callbacks);
}

int signalling_listen(SignallingContext* ctx, int transport, const char* address, int port)
{
    // A value other than 0 or 1 is only logged, and the listen goes ahead.
    if (transport != 0 && transport != 1) {
        LogWarning("unexpected proto, using datagram");
    }
    // Covers a failed Init at creation; signalling_reset also leaves the stack freshly
    // initialised.
    if (!ctx->stack.IsInitialised()) {
        ctx->stack.Init();
    }
    ctx->stack.SetDnsNaptr(false);
    // An address with a colon is IPv6; the stack picks the family from the text.
    const std::string addr = address != nullptr ? address : "";
    const int rc = ctx->stack.Listen(addr, port);
    // The keep-alive is applied whatever Listen returned. `running` is set only on success, and
    // signalling_set_keepalive_period uses it to decide whether a new period reaches the stack at
    // once.
    ctx->stack.SetKeepAlivePeriod(ctx->keepalive_period_ms);
    if (rc == sip::kSipOk) {
        ctx->running = true;
    }
    return rc;
}

// The stack is shut down and reinitialised, and `running` is cleared. Listening has to be set up
// again with signalling_listen, which also reapplies the stored keep-alive period.
void signalling_reset(SignallingContext* ctx)
{
    ctx->stack.Shutdown();
    ctx->running = false;
    ctx->stack.Init();
}

void signalling_set_user_agent(SignallingContext* ctx, const char* user_agent)
{
    ctx->stack.SetUserAgent(user_agent != nullptr ? user_agent : "");
}

void signalling_set_keepalive_period(SignallingContext* ctx, int period_ms)
{
    // Example: setting 60 before listening only stores it, and signalling_listen applies it later.
    // Setting it while running stores it and also pushes it to the stack straight away.
    ctx->keepalive_period_ms = period_ms;
    if (ctx->running) {
        ctx->stack.SetKeepAlivePeriod(period_ms);
    }
}

void signalling_set_session_timers(SignallingContext* ctx, int expires_s, int min_se_s)
{
    ctx->stack.SetSessionTimers(expires_s, min_se_s);
}

void signalling_set_one_matching_codec(SignallingContext* ctx, bool on)
{
    ctx->one_matching_codec = on;
}

// Only the pointer is stored. read_remote_sdp passes it on when converting peer SDP, so the
// profile must stay alive while the context is in use.
void signalling_set_payload_profile(SignallingContext* ctx, const PayloadProfile* profile)
{
    ctx->payload_profile = profile;
}

// The new op is in none of the context's lists. Handlers such as NewCall add it, and the caller
// owns it until signalling_op_destroy.
SignallingOp* signalling_op_new(SignallingContext* ctx)
{
    auto* op = new SignallingOp();
    op->ctx = ctx;
    return op;
}

// A null op is accepted. The op is unlinked from every list the context keeps, so find_op and the
// id lookups cannot return it after it is freed. list_remove does nothing when the op is absent.
void signalling_op_destroy(SignallingOp* op)
{
    if (op == nullptr) {
        return;
    }
    SignallingContext* ctx = op->ctx;
    free_sdp_answer(op);
    op->pending_auth.reset();
    list_remove(ctx->pending_auths, op);
    // The membership test is used only to log the cid; the removal itself would be harmless
    // without it.
    if (list_contains(ctx->calls, op)) {
        LogMessage("Cleaning cid %i", op->cid);
        list_remove(ctx->calls, op);
    }
    list_remove(ctx->registrations, op);
    list_remove(ctx->in_subscriptions, op);
    list_remove(ctx->out_subscriptions, op);
    list_remove(ctx->other_requests, op);
    media_description_unref(op->result);
    media_description_unref(op->local_media);
    media_description_unref(op->remote_media);
    delete op;
}

// Each setter below stores a null argument as an empty string.
void signalling_op_set_route(SignallingOp* op, const char* route)
{
    op->route = route != nullptr ? route : "";
}

void signalling_op_set_contact(SignallingOp* op, const char* contact)
{
    op->contact = contact != nullptr ? contact : "";
}

void signalling_op_set_from(SignallingOp* op, const char* from)
{
    op->from = from != nullptr ? from : "";
}

void signalling_op_set_to(SignallingOp* op, const char* to)
{
    op->to = to != nullptr ? to : "";
}

void signalling_op_set_local_media(SignallingOp* op, MediaDescription* md)
{
    // The new description is referenced before the old one is released. Passing the op's own
    // current description again therefore never drops its last reference in between.
    media_description_ref(md);
    media_description_unref(op->local_media);
    op->local_media = md;
}

void signalling_op_set_user_pointer(SignallingOp* op, void* user)
{
    op->user_pointer = user;
}

void signalling_op_set_sdp_hooks(SignallingOp* op, SdpHook outgoing, SdpHook incoming)
{
    // build_local_sdp uses `outgoing` when asked to hook. read_remote_sdp uses `incoming` when
    // called with incoming_hook true.
    op->outgoing_sdp_hook = outgoing;
    op->incoming_sdp_hook = incoming;
}

// Borrowed pointer with no reference taken. It stays valid only until read_remote_sdp replaces
// remote_media, or until the op is destroyed.
MediaDescription* signalling_op_get_remote_media(SignallingOp* op)
{
    return op->remote_media;
}

// Borrowed pointer, as above. Reinvite releases and clears `result`, so a pointer obtained earlier
// must not be kept across a re-INVITE.
MediaDescription* signalling_op_get_result(SignallingOp* op)
{
    return op->result;
}

namespace signalling_detail {

// Linear scan that keeps each op at most once in a list, so adding the same op twice leaves a
// single entry.
void list_add(std::vector<SignallingOp*>& list, SignallingOp* op)
{
    if (!list_contains(list, op)) {
        list.push_back(op);
    }
}

void list_remove(std::vector<SignallingOp*>& list, SignallingOp* op)
{
    // std::erase removes every occurrence of `op`. An op that is absent leaves the list unchanged.
    std::erase(list, op);
}

bool list_contains(const std::vector<SignallingOp*>& list, SignallingOp* op)
{
    return std::find(list.begin(), list.end(), op) != list.end();
}

// Only `calls` is searched. Once Terminated removes an op from it, further events with that cid
// find nothing.
SignallingOp* find_op_by_cid(SignallingContext* ctx, int cid)
{
    for (SignallingOp* op : ctx->calls) {
        if (op->cid == cid)
            return op;
    }
    return nullptr;
}

SignallingOp* find_op_by_rid(SignallingContext* ctx, int rid)
{
    for (SignallingOp* op : ctx->registrations) {
        if (op->rid == rid)
            return op;
    }
    return nullptr;
}

// Only outgoing subscriptions are searched. Unlike the cid and rid lookups, a miss is logged.
SignallingOp* find_op_by_sid(SignallingContext* ctx, int sid)
{
    for (SignallingOp* op : ctx->out_subscriptions) {
        if (op->sid == sid)
            return op;
    }
    LogWarning("No op for sid %i", sid);
    return nullptr;
}

SignallingOp* find_op_by_call_id(const std::vector<SignallingOp*>& list, const std::string& id)
{
    // An empty id matches nothing, even an op whose call_id is empty.
    if (id.empty())
        return nullptr;
    for (SignallingOp* op : list) {
        if (op->call_id == id)
            return op;
    }
    return nullptr;
}

SignallingOp* find_op(SignallingContext* ctx, const sip::SipEvent& ev)
{
    // The first positive id decides which list is searched, and a miss there returns nullptr
    // without trying the others. Example: an event with cid 3 and rid 2 is looked up only among
    // the calls.
    if (ev.cid > 0)
        return find_op_by_cid(ctx, ev.cid);
    if (ev.rid > 0)
        return find_op_by_rid(ctx, ev.rid);
    if (ev.sid > 0)
        return find_op_by_sid(ctx, ev.sid);
    // With no positive id, only responses are matched, by Call-ID among other_requests; a request
    // event returns nullptr.
    if (ev.response) {
        const std::string id = ev.response.CallId();
        if (id.empty()) {
            LogWarning("There is no call-id in this response !");
            return nullptr;
        }
        return find_op_by_call_id(ctx->other_requests, id);
    }
    return nullptr;
}

}  // namespace signalling_detail
}  // namespace orvale

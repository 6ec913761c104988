// SPDX-License-Identifier: GPL-3.0-or-later
// The recording fixture of the signalling tests.
#include "signalling/scripted_peer.h"

#include <algorithm>
#include <thread>

namespace orvale::testing_support {
namespace {

// The running fixture: the upcall table is a table of plain functions.
std::vector<Upcall>* g_upcalls = nullptr;
// Points at the running fixture's on_upcall_, so a hook a test sets is called for each upcall
// after that upcall is recorded.
std::function<void(const Upcall&)>* g_on_upcall = nullptr;
// Points at the fixture's ops_. Every op listed here is destroyed in TearDown, so an op must
// appear at most once.
std::vector<SignallingOp*>* g_ops = nullptr;

// Copies the upcall into the fixture's list and then hands it to the test hook, so the hook
// already finds it in upcalls_. With no fixture running (g_upcalls null) the upcall is dropped.
// The hook runs only when its pointer is set and the std::function holds a target.
void Record(const std::string& name, SignallingOp* op, const std::string& text1 = "",
            const std::string& text2 = "", int int1 = 0, int int2 = 0, int int3 = 0)
{
    Upcall u{name, op, text1, text2, int1, int2, int3};
    if (g_upcalls == nullptr)
        return;
    g_upcalls->push_back(u);
    if (g_on_upcall != nullptr && *g_on_upcall)
        (*g_on_upcall)(u);
}

// Null C strings from the layer become "(null)", because building a std::string from a null
// pointer is undefined. Tests then compare against that text.
std::string S(const char* text)
{
    return text != nullptr ? text : "(null)";
}

// Ops the layer creates (incoming calls and subscriptions) belong to the core: the fixture.
void Own(SignallingOp* op)
{
    // The linear search keeps the list free of duplicates. An op adopted by the test and later
    // reported again through call_arrived or subscription_arrived is still destroyed only once.
    if (g_ops != nullptr && std::find(g_ops->begin(), g_ops->end(), op) == g_ops->end()) {
        g_ops->push_back(op);
    }
}

// Aggregate initialisation is positional, so the lambdas must stay in the order of the
// SignallingCallbacks fields. Failures pack kind, reason and status into int1..int3, and booleans
// are stored as 0 or 1.
const SignallingCallbacks kCallbacks = {
    [](SignallingOp* op) {
        // An incoming call's op is taken into ops_ before it is recorded, so it is destroyed at
        // tear-down even when the test never adopts it.
        Own(op);
        Record("call_arrived", op);
    },
    [](SignallingOp* op) { Record("call_alerting", op); },
    [](SignallingOp* op) { Record("call_answered", op); },
    [](SignallingOp* op) { Record("call_ack_received", op); },
    [](SignallingOp* op) { Record("call_reinvited", op); },
    [](SignallingOp* op, const char* from) { Record("call_terminated", op, S(from)); },
    [](SignallingOp* op, FailureKind kind, FailureReason reason, const char* phrase, int status) {
        Record("call_failed", op, S(phrase), "", static_cast<int>(kind), static_cast<int>(reason),
               status);
    },
    [](SignallingOp* op, const char* realm, const char* user) {
        Record("auth_requested", op, S(realm), S(user));
    },
    [](SignallingOp* op, const char* realm, const char* user) {
        Record("auth_succeeded", op, S(realm), S(user));
    },
    [](SignallingOp* op, bool registered) {
        Record("registration_ok", op, "", "", registered ? 1 : 0);
    },
    [](SignallingOp* op, FailureKind kind, FailureReason reason, const char* phrase, int status) {
        Record("registration_failed", op, S(phrase), "", static_cast<int>(kind),
               static_cast<int>(reason), status);
    },
    [](SignallingOp* op) { Record("picture_update_requested", op); },
    [](SignallingOp* op, char digit) { Record("dtmf_info_received", op, std::string(1, digit)); },
    [](SignallingContext*, SignallingOp* op, const char* refer_to) {
        Record("refer_arrived", op, S(refer_to));
    },
    [](SignallingContext*, const char* from, const char* text) {
        // Messages arrive without an op, so op is recorded as null, with the sender in text1 and
        // the text in text2.
        Record("message_arrived", nullptr, S(from), S(text));
    },
    [](SignallingOp* op, const char* from, const char* event) {
        Record("notify_arrived", op, S(from), S(event));
    },
    [](SignallingOp* op, bool terminated, int status, const char*) {
        Record("presence_notified", op, "", "", terminated ? 1 : 0, status);
    },
    [](SignallingOp* op, const char* from) {
        Own(op);
        Record("subscription_arrived", op, S(from));
    },
    [](SignallingOp* op, const char* from) { Record("subscription_closed", op, S(from)); },
    [](SignallingContext*, const char* word) { Record("wakeup_received", nullptr, S(word)); },
    [](SignallingOp* op) { Record("options_answered", op); },
    [](SignallingOp* op, int status, bool notify, bool ended) {
        // Status goes to int1, notify to int2 and ended to int3. For example, status 200 with
        // notify true and ended false records 200, 1, 0.
        Record("refer_progress", op, "", "", status, notify ? 1 : 0, ended ? 1 : 0);
    },
};

}  // namespace

void SignallingFixture::SetUp()
{
    // Logging is rerouted before the context is created, so its setup lines land in log_. A mask
    // of -1 sets every mask bit.
    SetLogToStderr(false);
    SetLogMask(-1);
    // The capture takes logMutex_ because the stack's thread writes lines too. LogText and
    // ClearLog take the same lock.
    SetLogCapture([this](int, std::string_view line) {
        std::lock_guard lock(logMutex_);
        log_ += std::string(line);
    });
    // The globals are set before the context exists, so any upcall fired while creating or
    // listening is recorded.
    g_upcalls = &upcalls_;
    g_on_upcall = &on_upcall_;
    g_ops = &ops_;
    ctx_ = signalling_context_create();
    signalling_set_callbacks(ctx_, &kCallbacks);
    signalling_set_keepalive_period(ctx_, 0);
    signalling_set_one_matching_codec(ctx_, true);
    signalling_set_user_agent(ctx_, "orvale-test");
    // The core hooks get the fixture as their void* core. A test steers last_quality_ping_tick
    // through quality_tick_ and reads reported delays from quality_ms_, which stays -1 until one
    // is reported.
    ctx_->core.core = this;
    ctx_->core.last_quality_ping_tick = [](void* core) {
        return static_cast<SignallingFixture*>(core)->quality_tick_;
    };
    ctx_->core.network_quality = [](void* core, int ms) {
        static_cast<SignallingFixture*>(core)->quality_ms_ = ms;
    };
    // An ASSERT in a void SetUp only returns from SetUp, and gtest then reports the failure and
    // skips the test body. The bound port is read back from the stack and must be positive.
    ASSERT_EQ(signalling_listen(ctx_, 0, "127.0.0.1", 0), 0);
    port_ = ctx_->stack.ListenPort();
    ASSERT_GT(port_, 0);
}

void SignallingFixture::TearDown()
{
    // Ops are destroyed before their context while the globals still point here, so upcalls fired
    // during destruction are still recorded. Only then are the globals cleared and logging
    // restored to stderr with its starting mask.
    for (SignallingOp* op : ops_)
        signalling_op_destroy(op);
    ops_.clear();
    signalling_context_destroy(ctx_);
    g_upcalls = nullptr;
    g_on_upcall = nullptr;
    g_ops = nullptr;
    SetLogCapture({});
    SetLogToStderr(true);
    SetLogMask(kLogMaskAtStart);
}

// Scans only entries not yet checked in this call, then pumps the context in 5 ms steps until the
// deadline. A match is renamed with " (seen)", so the next wait for the same name returns a later
// upcall: with two call_failed recorded, the first call returns index 0 and the second index 1.
// The deadline is tested after the scan, so an already recorded upcall is found even with timeout
// 0.
std::optional<Upcall> SignallingFixture::WaitUpcall(const std::string& name, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t seen = 0;
    while (true) {
        for (; seen < upcalls_.size(); ++seen) {
            if (upcalls_[seen].name == name) {
                Upcall u = upcalls_[seen];
                upcalls_[seen].name += " (seen)";
                return u;
            }
        }
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        signalling_iterate(ctx_);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Iterates and sleeps 5 ms per round until the deadline. An ms of 0 or less does no iteration at
// all.
void SignallingFixture::Pump(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        signalling_iterate(ctx_);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Counts entries with or without the " (seen)" mark, so waiting for an upcall does not change its
// count.
int SignallingFixture::CountUpcalls(const std::string& name) const
{
    return static_cast<int>(std::count_if(upcalls_.begin(), upcalls_.end(), [&](const Upcall& u) {
        return u.name == name || u.name == name + " (seen)";
    }));
}

std::string SignallingFixture::LocalUri(const char* user) const
{
    return std::string("sip:") + user + "@127.0.0.1:" + std::to_string(port_);
}

MediaDescription* SignallingFixture::NewLocalMedia(int port)
{
    // The caller owns the returned description's reference. PCMU 0 and PCMA 8 use static numbers
    // and telephone-event the dynamic 101, all at 8000 Hz mono with a 20 ms ptime.
    MediaDescription* md = media_description_new();
    md->addr = "127.0.0.1";
    md->username = "me";
    md->nstreams = 1;
    StreamDescription& s = md->streams[0];
    s.port = port;
    s.ptime = 20;
    auto add = [&](const char* name, int rate, int number) {
        PayloadType pt;
        pt.mime_type = name;
        pt.clock_rate = rate;
        pt.channels = 1;
        pt.number = number;
        s.payloads.push_back(pt);
    };
    add("PCMU", 8000, 0);
    add("PCMA", 8000, 8);
    add("telephone-event", 8000, 101);
    return md;
}

SignallingOp* SignallingFixture::NewOp()
{
    return Adopt(signalling_op_new(ctx_));
}

SignallingOp* SignallingFixture::Adopt(SignallingOp* op)
{
    // Own ignores an op that is already listed, so adopting the same op twice is harmless.
    Own(op);
    return op;
}

}  // namespace orvale::testing_support

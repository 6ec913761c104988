// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary datagrams through the SIP stack into the signalling layer's event dispatch: every
// handler that reads a peer's request (SDP, INFO, REFER, NOTIFY, SUBSCRIBE, WAKEUP) must cope.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/log.h"
#include "signalling/signalling.h"

namespace {

std::vector<orvale::SignallingOp*> g_created;

void Keep(orvale::SignallingOp* op)
{
    g_created.push_back(op);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvale;
    static const bool quiet = [] {
        SetLogToStderr(false);
        SetLogMask(0);
        return true;
    }();
    (void)quiet;
    SignallingCallbacks callbacks{};
    callbacks.call_arrived = [](SignallingOp* op) {
        Keep(op);
        // Exercise the answer path on whatever arrived.
        signalling_call_get_final_media(op);
        signalling_call_notify_ringing(op, true);
    };
    callbacks.subscription_arrived = [](SignallingOp* op, const char*) { Keep(op); };
    SignallingContext* ctx = signalling_context_create();
    signalling_set_callbacks(ctx, &callbacks);
    ctx->stack.InjectDatagram(data, size, "127.0.0.1", 5060);
    signalling_iterate(ctx);
    ctx->stack.InjectDatagram(data, size, "192.0.2.1", 5070);
    signalling_iterate(ctx);
    for (SignallingOp* op : g_created)
        signalling_op_destroy(op);
    g_created.clear();
    signalling_context_destroy(ctx);
    return 0;
}

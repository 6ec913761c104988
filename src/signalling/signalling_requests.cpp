// SPDX-License-Identifier: GPL-3.0-or-later
// Requests besides INVITE dialogs and registrations: OPTIONS pings and the network-quality ping,
// REFER and its NOTIFY, DTMF by INFO, and the handling of incoming requests inside and outside
// dialogs (call_message_new, other_request) and of answers to ours (other_request_reply).
#include <strings.h>
#include <sys/time.h>

#include <ctime>

#include "common/log.h"
#include "signalling/info_body.h"
#include "signalling/signalling_internal.h"

namespace orvale {

using namespace signalling_detail;

namespace {

// These methods go in the Allow header of every OPTIONS answer, whether in or out of a dialog.
constexpr const char* kOptionsAllow =
    "INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE, SUBSCRIBE, NOTIFY, INFO";

// Answers a request inside a dialog, only while its transaction has not completed.
void AnswerInDialog(SignallingContext* ctx, const sip::SipEvent& ev, int status,
                    bool options_headers = false)
{
    // If the stack cannot build an answer for ev.tid, nothing is sent. The send result is not
    // checked.
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage answer;
    if (ctx->stack.CallBuildAnswer(ev.tid, status, &answer) != sip::kSipOk)
        return;
    // Only OPTIONS answers add Allow and Accept application/sdp.
    if (options_headers) {
        answer.SetHeader("Allow", kOptionsAllow);
        answer.SetHeader("Accept", "application/sdp");
    }
    ctx->stack.CallSendAnswer(ev.tid, status, std::move(answer));
}

// Answers a request outside any dialog, only while its transaction has not completed.
void AnswerOutOfDialog(SignallingContext* ctx, const sip::SipEvent& ev, int status,
                       bool options_headers = false)
{
    // Same as AnswerInDialog, but using the stack's out-of-dialog transaction calls.
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage answer;
    if (ctx->stack.MessageBuildAnswer(ev.tid, status, &answer) != sip::kSipOk)
        return;
    if (options_headers) {
        answer.SetHeader("Allow", kOptionsAllow);
        answer.SetHeader("Accept", "application/sdp");
    }
    ctx->stack.MessageSendAnswer(ev.tid, status, std::move(answer));
}

// The stack stamps `received` on the top Via whenever the datagram's source differs from the
// Via host (RFC 3581), so the real sender is `received` when present and the Via host otherwise.
bool FromLoopback(const sip::SipMessage& request)
{
    std::optional<sip::ViaInfo> via = request.TopVia();
    // A request without a top Via is never treated as loopback.
    if (!via)
        return false;
    const std::string received = via->received.value_or("");
    const std::string& source = received.empty() ? via->host : received;
    return request_is_from_loopback(via->host, received, source);
}

// Handles a REFER in or out of a dialog. The target comes from Refer-To in any URI scheme.
// Replaces and Referred-By are stored on the op when there is one. An in-dialog REFER is answered
// 202 and its CSeq is kept for later NOTIFYs. The core hears of the target through refer_arrived.
void ReferProcessing(SignallingContext* ctx, SignallingOp* op, const sip::SipEvent& ev,
                     bool in_dialog)
{
    LogMessage("Receiving REFER request !");
    std::optional<std::string> refer_to = ev.request.Header("Refer-To");
    std::optional<sip::SipAddress> target;
    if (!refer_to) {
        LogWarning("cannot do anything with the refer without destination\n");
    } else {
        target = sip::SipAddress::ParseAnyScheme(*refer_to);
    }
    // Out of a dialog, a missing or unreadable target gets no answer at all.
    if (!target) {
        // A REFER names exactly one target it can be sent to (RFC 3515 §2.4.1).
        if (in_dialog)
            AnswerInDialog(ctx, ev, 400);
        return;
    }
    // Out-of-dialog REFERs come with a null op, so nothing is stored for them.
    if (op != nullptr) {
        std::optional<std::string> replaces = target->Header("Replaces");
        // An empty Replaces is ignored, leaving any earlier value on the op.
        if (replaces && !replaces->empty()) {
            op->replaces = *replaces;
            LogMessage("Found replaces in Refer-To");
        }
        std::optional<std::string> referred_by = ev.request.Header("Referred-By");
        if (referred_by && !referred_by->empty())
            op->referred_by = *referred_by;
    }
    // The REFER is answered before the core acts on it, so that its 202 precedes every NOTIFY of
    // the subscription it creates (RFC 3515 §2.4.4).
    if (in_dialog) {
        // The CSeq number becomes the id that signalling_accept_refer puts in the Event of its
        // NOTIFY.
        if (op != nullptr)
            op->refer_id = ev.request.CSeqNumber();
        AnswerInDialog(ctx, ev, 202);
    }
    // The target is called without the headers (Replaces and the like) the REFER gave it.
    target->headers.clear();
    // The callback is optional. The URI text is rendered after the headers were cleared.
    if (ctx->callbacks.refer_arrived != nullptr)
        ctx->callbacks.refer_arrived(ctx, op, target->UriText().c_str());
}

// A NOTIFY of the subscription our REFER created: its sipfrag reports how the transfer goes.
void ReferNotified(SignallingContext* ctx, SignallingOp* op, const sip::SipEvent& ev)
{
    // Nothing happens for an unknown dialog or when no refer_progress callback is set.
    if (op == nullptr || ctx->callbacks.refer_progress == nullptr)
        return;
    // A status is read only from a message/sipfrag body; any other content is reported as status
    // 0.
    const std::optional<int> status = ev.request.ContentType() == "message/sipfrag"
                                          ? sipfrag_status(ev.request.Body())
                                          : std::nullopt;
    const std::string state = ev.request.Header("Subscription-State").value_or("");
    // This is a prefix test, so "terminated;reason=noresource" counts as ended. An absent header
    // becomes an empty string, which does not.
    const bool ended = state.compare(0, 10, "terminated") == 0;
    // true marks progress taken from a NOTIFY; call_message_answered passes false for the answer
    // to the REFER itself.
    ctx->callbacks.refer_progress(op, status.value_or(0), true, ended);
}

// An INFO without a content type is answered 200. media_control+xml containing picture_fast_update
// goes to the core and is answered 200; other media_control+xml gets 501. dtmf-relay passes its
// digit to dtmf_info_received. Any other subtype gets 501. A null op ends either handled subtype
// with no answer at all.
void InfoInDialog(SignallingContext* ctx, SignallingOp* op, const sip::SipEvent& ev)
{
    const sip::SipMessage& request = ev.request;
    if (request.ContentType().empty()) {
        AnswerInDialog(ctx, ev, 200);
        return;
    }
    const std::string subtype = request.ContentSubtype();
    if (subtype == "media_control+xml") {
        if (op == nullptr) {
            LogWarning("media control xml received without operation context!");
            return;
        }
        const bool vfu = request.Body().find("picture_fast_update") != std::string::npos;
        if (vfu && ctx->callbacks.picture_update_requested != nullptr) {
            LogMessage("Receiving VFU request !");
            ctx->callbacks.picture_update_requested(op);
            AnswerInDialog(ctx, ev, 200);
        } else {
            AnswerInDialog(ctx, ev, 501);
        }
        return;
    }
    if (subtype == "dtmf-relay") {
        if (op == nullptr) {
            LogWarning("media dtmf relay received without operation context!");
            return;
        }
        // A dtmf-relay INFO without a body also gets no answer.
        if (!request.HasBody())
            return;
        if (std::optional<char> digit = dtmf_relay_digit(request.Body())) {
            // The digit is made into a two-character string only so it can be logged with %s.
            const char text[2] = {*digit, '\0'};
            LogMessage("Receiving dtmf %s via SIP INFO.", text);
            ctx->callbacks.dtmf_info_received(op, *digit);
        } else {
            LogWarning("Could not extract the dtmf name from the SIP INFO.");
        }
        // A dtmf-relay INFO is answered 200 even when no digit could be read.
        AnswerInDialog(ctx, ev, 200);
        return;
    }
    LogWarning("Unhandled SIP INFO.");
    AnswerInDialog(ctx, ev, 501);
}

void MessageArrived(SignallingContext* ctx, const sip::SipEvent& ev)
{
    // A MESSAGE without a body reaches no callback, but callers still answer it 200.
    if (!ev.request.HasBody()) {
        LogWarning("Could not get text message from SIP body");
        return;
    }
    const std::string from = ev.request.From();
    const std::string text = ev.request.Body();
    ctx->callbacks.message_arrived(ctx, from.c_str(), text.c_str());
}

}  // namespace

// A null or empty from or to is rejected before anything is built. The op is tracked on
// other_requests under the Call-ID, so that other_request_reply can call options_answered.
int signalling_ping(SignallingOp* op, const char* from, const char* to)
{
    if (from == nullptr || to == nullptr || from[0] == '\0' || to[0] == '\0')
        return -1;
    SignallingContext* ctx = op->ctx;
    signalling_op_set_from(op, from);
    signalling_op_set_to(op, to);
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage options;
    if (ctx->stack.MessageBuildRequest(&options, "OPTIONS", op->to, op->from, op->route) !=
        sip::kSipOk) {
        LogError("Could not build OPTIONS request.");
        return -1;
    }
    const std::string call_id = options.CallId();
    // Without a Call-ID the OPTIONS is still sent untracked, and its answer is then handled like a
    // quality ping's.
    if (call_id.empty()) {
        LogWarning("There is no call id in the request !");
    } else {
        op->call_id = call_id;
        // The op is listed before the send, so it stays on other_requests even when the send
        // fails.
        list_add(ctx->other_requests, op);
    }
    return ctx->stack.MessageSendRequest(std::move(options)) < 0 ? -1 : 0;
}

// Sends an OPTIONS with identity as both To and From and tracks no op. Its answer matches nothing
// in other_requests, so other_request_reply reads it as the quality ping and measures the round
// trip.
int signalling_quality_ping(SignallingContext* ctx, const char* identity, const char* route)
{
    if (identity == nullptr || identity[0] == '\0')
        return -1;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage options;
    if (ctx->stack.MessageBuildRequest(&options, "OPTIONS", identity, identity,
                                       route != nullptr ? route : "") != sip::kSipOk) {
        LogError("Could not build OPTIONS request.");
        return -1;
    }
    return ctx->stack.MessageSendRequest(std::move(options)) < 0 ? -1 : 0;
}

int signalling_refer(SignallingOp* op, const char* refer_to)
{
    SignallingContext* ctx = op->ctx;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage refer;
    if (ctx->stack.CallBuildRequest(op->did, "REFER", &refer) != sip::kSipOk)
        return -1;
    // A null refer_to is sent as an empty Refer-to header.
    refer.AddHeader("Refer-to", refer_to != nullptr ? refer_to : "");
    const int rc = ctx->stack.CallSendRequest(op->did, std::move(refer));
    // A negative stack code is returned as it is, not collapsed to -1.
    return rc < 0 ? rc : 0;
}

int signalling_accept_refer(SignallingOp* op)
{
    // The first NOTIFY of an accepted REFER is 100, not final, under the id that ReferProcessing
    // recorded.
    return signalling_notify_refer(op, op->refer_id, 100, false);
}

int signalling_notify_refer(SignallingOp* op, int refer_id, int status, bool final)
{
    SignallingContext* ctx = op->ctx;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage notify;
    const sip::SubscriptionState state =
        final ? sip::SubscriptionState::kTerminated : sip::SubscriptionState::kActive;
    if (ctx->stack.CallBuildNotify(op->did, state, &notify) != sip::kSipOk) {
        LogError("could not get a notify built\n");
        return -1;
    }
    // The id tells the REFERs of one dialog apart (RFC 3515 §2.4.6).
    std::string event = "refer";
    // A negative refer_id leaves out the id; refer_id 7 gives Event "refer;id=7".
    if (refer_id >= 0)
        event += ";id=" + std::to_string(refer_id);
    notify.SetHeader("Event", event);
    // final selects a terminated subscription state; otherwise the state stays active.
    notify.SetBody(sipfrag_body(status), "message/sipfrag");
    const int rc = ctx->stack.CallSendRequest(op->did, std::move(notify));
    return rc < 0 ? rc : 0;
}

// Sends the digit as an application/dtmf-relay INFO in the op's dialog, returning a negative stack
// code as it is.
int signalling_send_dtmf(SignallingOp* op, char digit)
{
    SignallingContext* ctx = op->ctx;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage info;
    if (ctx->stack.CallBuildRequest(op->did, "INFO", &info) != sip::kSipOk)
        return -1;
    const std::string body = dtmf_relay_body(digit);
    info.SetBody(body, "application/dtmf-relay");
    const int rc = ctx->stack.CallSendRequest(op->did, std::move(info));
    return rc < 0 ? rc : 0;
}

namespace signalling_detail {

// Handles requests inside dialogs, dispatched by method. The op looked up by cid may be null.
// Methods not listed here get no answer from this function.
void call_message_new(SignallingContext* ctx, const sip::SipEvent& ev)
{
    if (!ev.request || !ev.request.IsRequest())
        return;
    SignallingOp* op = find_op_by_cid(ctx, ev.cid);
    const std::string method = ev.request.Method();
    if (method == "INFO") {
        InfoInDialog(ctx, op, ev);
    } else if (method == "MESSAGE") {
        MessageArrived(ctx, ev);
        AnswerInDialog(ctx, ev, 200);
    } else if (method == "REFER") {
        ReferProcessing(ctx, op, ev, true);
    } else if (method == "NOTIFY") {
        LogMessage("Receiving NOTIFY request !");
        // Answered first: what the core does about it (a BYE ending a transferred call) follows.
        AnswerInDialog(ctx, ev, 200);
        // A NOTIFY without an Event header is answered but not reported to the core.
        if (std::optional<std::string> event = ev.request.Header("Event")) {
            const std::string from = ev.request.From();
            ctx->callbacks.notify_arrived(op, from.c_str(), event->c_str());
            // The package is the text up to the first ';', compared without regard to case:
            // "Refer;id=7" gives "Refer", which counts as refer.
            const std::string package = event->substr(0, event->find(';'));
            if (strcasecmp(package.c_str(), "refer") == 0)
                ReferNotified(ctx, op, ev);
        }
    } else if (method == "OPTIONS") {
        // true adds the Allow and Accept headers to the 200.
        AnswerInDialog(ctx, ev, 200, true);
    }
}

// Only answers to our in-dialog REFER are of interest; their status is passed as progress that did
// not come from a NOTIFY.
void call_message_answered(SignallingContext* ctx, const sip::SipEvent& ev)
{
    if (!ev.request || ev.request.Method() != "REFER")
        return;
    SignallingOp* op = find_op_by_cid(ctx, ev.cid);
    if (op != nullptr && ctx->callbacks.refer_progress != nullptr)
        ctx->callbacks.refer_progress(op, ev.StatusCode(), false, false);
}

// Handles requests outside dialogs by method. MESSAGE, OPTIONS and UPDATE are answered 200. WAKEUP
// and REFER are acted on only when they come from loopback. Anything unlisted is logged and
// answered 501.
void other_request(SignallingContext* ctx, const sip::SipEvent& ev)
{
    LogMessage("in other_request");
    if (!ev.request || !ev.request.IsRequest())
        return;
    const std::string method = ev.request.Method();
    if (method == "MESSAGE") {
        MessageArrived(ctx, ev);
        AnswerOutOfDialog(ctx, ev, 200);
    } else if (method == "OPTIONS") {
        AnswerOutOfDialog(ctx, ev, 200, true);
    } else if (method == "WAKEUP" && FromLoopback(ev.request)) {
        // Reached only for a WAKEUP from loopback. A WAKEUP from any other source falls through to
        // the last branch and gets 501.
        LogMessage("Receiving WAKEUP request !");
        AnswerOutOfDialog(ctx, ev, 200);
        ctx->callbacks.wakeup_received(ctx, "WAKEUP");
    } else if (method.compare(0, 5, "REFER") == 0) {
        // A REFER from elsewhere is logged and gets no answer; one from loopback goes through
        // ReferProcessing without an op.
        if (FromLoopback(ev.request)) {
            ReferProcessing(ctx, nullptr, ev, false);
        } else {
            LogWarning("Ignored REFER not coming from this local loopback interface.");
        }
    } else if (method.compare(0, 6, "UPDATE") == 0) {
        LogMessage("Processing incoming UPDATE");
        AnswerOutOfDialog(ctx, ev, 200);
    } else {
        LogWarning("Unsupported request received:\n%s", ev.request.ToString().c_str());
        AnswerOutOfDialog(ctx, ev, 501);
    }
}

// Handles answers to requests sent outside dialogs. Answers that match a tracked op by Call-ID
// update the op's dialog contact; OPTIONS answers also reach options_answered. The op stays on
// other_requests afterwards.
void other_request_reply(SignallingContext* ctx, const sip::SipEvent& ev)
{
    if (!ev.response) {
        LogWarning("other_request_reply(): no answer to the request.");
        return;
    }
    SignallingOp* op = find_op_by_call_id(ctx->other_requests, ev.response.CallId());
    const bool options = ev.request && ev.request.Method() == "OPTIONS";
    if (op != nullptr) {
        update_dialog_contact(op, ev.response);
        if (options)
            ctx->callbacks.options_answered(op);
        return;
    }
    // An unmatched OPTIONS answer is taken as the quality ping's. The round trip is the current
    // tick minus the core's last ping tick; for example, 1040 - 1000 gives 40 ms.
    if (options) {
        const uint64_t sent = ctx->core.last_quality_ping_tick != nullptr
                                  ? ctx->core.last_quality_ping_tick(ctx->core.core)
                                  : 0;
        // Without the last_quality_ping_tick hook, sent is 0 and the reported value is the raw
        // current tick.
        const int round_trip = static_cast<int>(signalling_tick_ms() - sent);
        LogMessage("network quality %d ms !", round_trip);
        if (ctx->core.network_quality != nullptr) {
            ctx->core.network_quality(ctx->core.core, round_trip);
        }
        return;
    }
    // Answers to unmatched requests other than OPTIONS are only logged.
    LogWarning("other_request_reply(): Receiving response to unknown request.");
}

}  // namespace signalling_detail
}  // namespace orvale

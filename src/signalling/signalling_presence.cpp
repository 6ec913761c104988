// SPDX-License-Identifier: GPL-3.0-or-later
// Presence over the signalling layer: outgoing subscriptions and their NOTIFYs, incoming
// subscriptions and our NOTIFYs, PUBLISH.
#include <cstdlib>

#include "common/log.h"
#include "signalling/presence_document.h"
#include "signalling/signalling_internal.h"

namespace orvale {

using namespace signalling_detail;

namespace {

// Linear search of the incoming-subscription list by notification id, returning the first match or
// nullptr. An op that CloseIncoming has reset to nid -1 is no longer found by its old id.
SignallingOp* FindIncomingByNid(SignallingContext* ctx, int nid)
{
    for (SignallingOp* op : ctx->in_subscriptions) {
        if (op->nid == nid)
            return op;
    }
    return nullptr;
}

// Takes the op off the incoming list and resets nid and did to -1 before reporting, so a later
// release or SUBSCRIBE carrying the same ids finds nothing. The op itself is not freed here, and
// the callback is optional.
void CloseIncoming(SignallingContext* ctx, SignallingOp* op, const std::string& from)
{
    list_remove(ctx->in_subscriptions, op);
    op->nid = -1;
    op->did = -1;
    if (ctx->callbacks.subscription_closed != nullptr) {
        ctx->callbacks.subscription_closed(op, from.c_str());
    }
}

// Shared body of signalling_notify_presence and signalling_notify_close. It builds a NOTIFY in the
// incoming subscription's dialog with the given state, fills it with a presence document for
// status and sends it, returning 0 or -1. The stack lock is held from the build through the send.
int SendNotify(SignallingOp* op, sip::SubscriptionState state, int status)
{
    SignallingContext* ctx = op->ctx;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage notify;
    // A failed build sends nothing and returns -1. The two log texts differ only in whether the
    // subscription was being terminated.
    if (ctx->stack.InSubscriptionBuildNotify(op->did, state, &notify) != sip::kSipOk) {
        if (state == sip::SubscriptionState::kTerminated) {
            LogError(
                "sal_notify_close(): could not create notify for incoming subscription "
                "did=%i, nid=%i",
                op->did, op->nid);
        } else {
            LogError("could not create notify for incoming subscription.");
        }
        return -1;
    }
    // Without a contact of our own, the address the subscriber originally targeted (op->to) serves
    // as the Contact.
    notify.SetContact(!op->contact.empty() ? op->contact : op->to);
    // The document's entity is the NOTIFY's own From URI, so it names the identity the dialog
    // sends as.
    const std::string body = presence_document(status, notify.FromUri());
    notify.SetBody(body, presence_content_type());
    // Any negative send result is collapsed to -1.
    return ctx->stack.InSubscriptionSendRequest(op->did, std::move(notify)) < 0 ? -1 : 0;
}

}  // namespace

// Sends an initial SUBSCRIBE for the presence event with an expiry of 600. On success it records
// the stack's subscription id in op->sid and puts the op on the outgoing list, where
// subscription_event finds it by that sid. On any failure the op stays off the list.
int signalling_subscribe_presence(SignallingOp* op, const char* from, const char* to)
{
    SignallingContext* ctx = op->ctx;
    signalling_op_set_from(op, from);
    signalling_op_set_to(op, to);
    // The normalized route is stored back on the op, so later requests made on this op use it too.
    op->route = normalize_route(op->route);
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage subscribe;
    if (ctx->stack.SubscribeBuildInitial(&subscribe, op->to, op->from, op->route, "presence",
                                         600) != sip::kSipOk) {
        LogError("Could not build subscribe request to %s", op->to.c_str());
        return -1;
    }
    if (!op->contact.empty())
        subscribe.SetContact(op->contact);
    const int sid = ctx->stack.SubscribeSendInitial(std::move(subscribe));
    // A subscription id of zero or below counts as failure, and op->sid keeps its previous value.
    if (sid <= 0)
        return -1;
    op->sid = sid;
    list_add(ctx->out_subscriptions, op);
    return 0;
}

// Ends an outgoing subscription with a refresh SUBSCRIBE in its dialog. It needs the dialog id
// that subscription_event stores once the subscription is answered; until then did is -1 and the
// call fails. The op stays on the outgoing list until the terminating NOTIFY or the close event
// takes it off.
int signalling_unsubscribe(SignallingOp* op)
{
    SignallingContext* ctx = op->ctx;
    if (op->did == -1) {
        LogWarning("cannot unsubscribe, no dialog !");
        return -1;
    }
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage subscribe;
    if (ctx->stack.SubscribeBuildRefresh(op->did, &subscribe) != sip::kSipOk) {
        LogError("Could not build subscribe refresh request ! op->sid=%i, op->did=%i", op->sid,
                 op->did);
        return -1;
    }
    // Expires 0 overrides the refresh interval the stack put in, which turns the refresh into a
    // removal.
    subscribe.SetHeader("Expires", "0");
    return ctx->stack.SubscribeSendRefresh(op->did, std::move(subscribe)) < 0 ? -1 : 0;
}

// Answers the pending incoming SUBSCRIBE transaction (op->tid, set by incoming_subscription_event)
// with 202, adding our contact when one is set. The op stays on the incoming list, so NOTIFYs can
// then be sent on its dialog.
int signalling_subscribe_accept(SignallingOp* op)
{
    SignallingContext* ctx = op->ctx;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage answer;
    if (ctx->stack.InSubscriptionBuildAnswer(op->tid, 202, &answer) != sip::kSipOk) {
        LogError("Fail to build answer to subscribe.");
        return -1;
    }
    if (!op->contact.empty())
        answer.SetContact(op->contact);
    return ctx->stack.InSubscriptionSendAnswer(op->tid, 202, std::move(answer)) < 0 ? -1 : 0;
}

// Rejects the pending incoming SUBSCRIBE with 401. Unlike accept, it sets no contact and logs
// nothing on a build failure, and it leaves the op on the incoming list.
int signalling_subscribe_decline(SignallingOp* op)
{
    SignallingContext* ctx = op->ctx;
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage answer;
    if (ctx->stack.InSubscriptionBuildAnswer(op->tid, 401, &answer) != sip::kSipOk)
        return -1;
    return ctx->stack.InSubscriptionSendAnswer(op->tid, 401, std::move(answer)) < 0 ? -1 : 0;
}

int signalling_notify_presence(SignallingOp* op, int status)
{
    return SendNotify(op, sip::SubscriptionState::kActive, status);
}

// Final NOTIFY: the state is terminated and the document always reports presence_offline, whatever
// status was sent before. The op is not removed from the incoming list here.
int signalling_notify_close(SignallingOp* op)
{
    return SendNotify(op, sip::SubscriptionState::kTerminated, presence_offline);
}

// Sends a PUBLISH outside any dialog with Expires 300 and Event presence. The op is tracked on
// other_requests under the PUBLISH's Call-ID, so that other_request_reply can match the answer to
// it.
int signalling_publish(SignallingOp* op, const char* from, const char* to, int status)
{
    SignallingContext* ctx = op->ctx;
    // A null from gives an empty entity, which is used both in the document and as the request's
    // From.
    const std::string entity = from != nullptr ? from : "";
    const std::string body = presence_document(status, entity);
    sip::SipStackLock lock(ctx->stack);
    sip::SipMessage publish;
    if (ctx->stack.MessageBuildRequest(&publish, "PUBLISH", to != nullptr ? to : "", entity, "") !=
        sip::kSipOk) {
        LogError("Failed to build publish request.");
        return -1;
    }
    publish.SetHeader("Expires", "300");
    publish.SetHeader("Event", "presence");
    publish.SetBody(body, presence_content_type());
    // The Call-ID is read before the message is moved into the stack, because publish is not used
    // after the move.
    const std::string call_id = publish.CallId();
    if (ctx->stack.MessageSendRequest(std::move(publish)) < 0) {
        LogError("Failed to send publish request.");
        return -1;
    }
    // The op is recorded only after a successful send, so a failed PUBLISH leaves nothing on
    // other_requests.
    op->call_id = call_id;
    list_add(ctx->other_requests, op);
    return 0;
}

namespace signalling_detail {

// Handles outgoing-subscription events, matched by sid. An answer only records the dialog id that
// signalling_unsubscribe needs. Every other event is treated as a NOTIFY: its body becomes a
// presence status, a terminated state takes the op off the outgoing list, and the core hears of it
// through presence_notified either way.
void subscription_event(SignallingContext* ctx, const sip::SipEvent& ev)
{
    if (ev.type == sip::SipEventType::kSubscriptionAnswered) {
        SignallingOp* op = find_op_by_sid(ctx, ev.sid);
        if (op == nullptr) {
            LogWarning("Subscription answered but no associated op !");
            return;
        }
        op->did = ev.did;
        return;
    }
    SignallingOp* op = find_op_by_sid(ctx, ev.sid);
    if (op == nullptr) {
        LogWarning("No operation related to this notify !");
        return;
    }
    LogMessage("Receiving notify with sid=%i,nid=%i", ev.sid, ev.nid);
    // A NOTIFY without a body is dropped with no callback, even when it terminates the
    // subscription.
    if (!ev.request.HasBody()) {
        LogWarning("No body in NOTIFY");
        return;
    }
    const std::string body = ev.request.Body();
    const PresenceStatus status = presence_status_from_body(body);
    const std::string from = ev.request.From();
    LogMessage("We are notified that %s has online status %i", from.c_str(),
               static_cast<int>(status));
    const bool terminated = ev.ss_status == sip::SubscriptionState::kTerminated;
    if (terminated) {
        list_remove(ctx->out_subscriptions, op);
        op->sid = -1;
        op->did = -1;
        LogMessage("And outgoing subscription terminated by remote.");
    }
    // When terminated is true, the callback already sees the op off the list with sid and did at
    // -1.
    ctx->callbacks.presence_notified(op, terminated, status, nullptr);
    // The body is handed to presence_learn_format only after the core has been told.
    presence_learn_format(body);
}

// The stack closed an outgoing subscription without a terminating NOTIFY. The op leaves the
// outgoing list and its ids are reset. The core hears this as a terminated notification reporting
// presence_offline.
void subscription_closed_event(SignallingContext* ctx, const sip::SipEvent& ev)
{
    SignallingOp* op = find_op_by_sid(ctx, ev.sid);
    if (op == nullptr) {
        LogWarning("Subscription closed but no associated op !");
        return;
    }
    list_remove(ctx->out_subscriptions, op);
    op->sid = -1;
    op->did = -1;
    ctx->callbacks.presence_notified(op, true, presence_offline, nullptr);
}

// A release event finds its op by nid and closes it. Any other event is taken as a SUBSCRIBE
// matched by Call-ID. An unknown Call-ID creates an op on the incoming list and reports it through
// subscription_arrived, leaving the answer to signalling_subscribe_accept or decline. A known
// Call-ID is a refresh or removal, answered 202 right here.
void incoming_subscription_event(SignallingContext* ctx, const sip::SipEvent& ev)
{
    if (ev.type == sip::SipEventType::kInSubscriptionReleased) {
        SignallingOp* op = FindIncomingByNid(ctx, ev.nid);
        if (op == nullptr) {
            LogWarning("Incoming subscription closed but no associated op !");
            return;
        }
        // The sender is taken from the request when the event carries one, else from the From
        // recorded when the subscription arrived.
        CloseIncoming(ctx, op, ev.request ? ev.request.From() : op->from);
        return;
    }
    const std::string call_id = ev.request.CallId();
    SignallingOp* op = find_op_by_call_id(ctx->in_subscriptions, call_id);
    if (op == nullptr) {
        op = signalling_op_new(ctx);
        op->did = ev.did;
        op->tid = ev.tid;
        op->nid = ev.nid;
        op->from = ev.request.From();
        op->to = ev.request.To();
        op->call_id = call_id;
        list_add(ctx->in_subscriptions, op);
        ctx->callbacks.subscription_arrived(op, op->from.c_str());
        return;
    }
    // The refresh's transaction replaces the stored one, so op->tid always names the latest
    // SUBSCRIBE.
    op->tid = ev.tid;
    // The un-SUBSCRIBE is answered too (RFC 6665 4.2.1.4), so the peer stops retransmitting.
    {
        sip::SipStackLock lock(ctx->stack);
        // An empty message is passed as the answer, and the send result is not checked.
        ctx->stack.InSubscriptionSendAnswer(ev.tid, 202, sip::SipMessage());
    }
    std::optional<std::string> expires = ev.request.Header("Expires");
    // Only an Expires header that atoi reads as 0 ends the subscription; text that is not a number
    // also reads as 0. A refresh without Expires keeps the subscription open.
    if (expires && std::atoi(expires->c_str()) == 0) {
        LogMessage("This susbscribe is not a new one but terminates an old one.");
        CloseIncoming(ctx, op, ev.request.From());
    }
}

}  // namespace signalling_detail
}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Friends and presence in the core: answering subscriptions, notifying watchers of our status,
// NOTIFY and MESSAGE requests from peers.
#include <algorithm>

#include "common/log.h"
#include "core/core_upcalls.h"
#include "core/sip_address.h"
#include "core/ua_core.h"
#include "signalling/signalling.h"

namespace orvale {
namespace {

// Drops the display name and parameters so that addresses compare as keys. If parsing fails, the
// raw text is returned, and null becomes "".
std::string CleanAddress(const char* text)
{
    auto address = SipAddress::Parse(text != nullptr ? text : "");
    if (!address) {
        return text != nullptr ? text : "";
    }
    address->display_name.clear();
    address->ClearParams();
    return address->ToString();
}

// When both sides parse, weak SIP equality decides; otherwise the strings must match exactly. The
// first match wins.
Friend* FindByAddress(std::list<Friend*>& list, const std::string& address)
{
    auto a = SipAddress::Parse(address);
    for (Friend* fr : list) {
        auto b = SipAddress::Parse(fr->address);
        if (a && b ? sip_address_weak_equal(*a, *b) : fr->address == address) {
            return fr;
        }
    }
    return nullptr;
}

// incoming selects the peer's subscription to us (in_sub); otherwise our own SUBSCRIBE (out_sub)
// is matched.
Friend* FindByOp(std::list<Friend*>& list, SignallingOp* op, bool incoming)
{
    for (Friend* fr : list) {
        if ((incoming ? fr->in_sub : fr->out_sub) == op) {
            return fr;
        }
    }
    return nullptr;
}

// Sends the pending NOTIFY to a watcher, then starts our own SUBSCRIBE when one is wanted. Either
// way, commit is cleared once the address check passes.
void ApplyFriend(UaCore* core, Friend* fr)
{
    if (fr->address.empty()) {
        LogMessage("No sip url defined.");
        return;
    }
    if (fr->notify_pending && fr->in_sub != nullptr) {
        // Watchers that are not accepted see status 0 instead of our real presence.
        signalling_notify_presence(fr->in_sub, fr->policy == kFriendPolicyAccept
                                                   ? friend_status_to_send(core->presence_status)
                                                   : 0);
        fr->notify_pending = false;
    }
    // The out_sub check keeps a second SUBSCRIBE from being sent while one exists.
    if (fr->subscribe && !fr->subscribe_active && fr->out_sub == nullptr) {
        LogMessage("Sending a new SUBSCRIBE");
        fr->out_sub = signalling_op_new(core->sal);
        // The user pointer ties the new operation back to this friend.
        signalling_op_set_user_pointer(fr->out_sub, fr);
        ProxyConfig* proxy = nullptr;
        auto target = SipAddress::Parse(fr->address);
        // Takes the proxy whose domain equals the friend's host. The loop does not stop, so the
        // last match wins.
        for (const auto& p : core->proxies) {
            if (target && p->domain == target->host) {
                proxy = p.get();
            }
        }
        std::string from = ua_core_get_primary_contact(core);
        if (proxy != nullptr) {
            from = proxy->identity;
            signalling_op_set_route(fr->out_sub, proxy->route.c_str());
            // The contact learnt by the proxy's registration replaces the default one on this
            // subscription.
            if (proxy->register_op != nullptr && !proxy->register_op->contact.empty()) {
                signalling_op_set_contact(fr->out_sub, proxy->register_op->contact.c_str());
                LogMessage("Contact for subscribe has been fixed using proxy to %s",
                           proxy->register_op->contact.c_str());
            }
        }
        signalling_subscribe_presence(fr->out_sub, from.c_str(), fr->address.c_str());
    }
    LogMessage("kavelo_friend_apply() done.");
    fr->commit = false;
}

}  // namespace

UaCore* core_of(SignallingContext* ctx)
{
    return static_cast<UaCore*>(ctx->core.core);
}

void ua_core_notify_all_friends(UaCore* core, int status)
{
    LogMessage("Notifying all friends that we are in status %i", status);
    // Watchers on both lists are notified, the mapped status going to all of them alike.
    for (auto* list : {&core->friends, &core->subscribers}) {
        for (Friend* fr : *list) {
            if (fr->in_sub == nullptr) {
                continue;
            }
            // A negative dialog id means the subscription is closed, so it is skipped with a
            // warning.
            if (fr->in_sub->did < 0) {
                LogWarning("Cannot notify, subscription was closed.");
                continue;
            }
            signalling_notify_presence(fr->in_sub, friend_status_to_send(status));
        }
    }
}

void ua_core_friends_tick(UaCore* /*core*/)
{
    // Buddy lookups need an account set-up plug-in, which no account has.
}

void ua_core_start_friend_subscriptions(UaCore* core)
{
    // Only friends marked commit get a NOTIFY or SUBSCRIBE here.
    for (Friend* fr : core->friends) {
        if (fr->commit) {
            ApplyFriend(core, fr);
        }
    }
}

void ua_core_close_friends(UaCore* core)
{
    // Every Friend on both lists is deleted and the lists are cleared, so no Friend pointer is
    // valid afterwards. Each operation is closed before it is destroyed.
    for (auto* list : {&core->friends, &core->subscribers}) {
        for (Friend* fr : *list) {
            if (fr->out_sub != nullptr) {
                signalling_unsubscribe(fr->out_sub);
                signalling_op_destroy(fr->out_sub);
                fr->out_sub = nullptr;
            }
            if (fr->in_sub != nullptr) {
                signalling_notify_close(fr->in_sub);
                signalling_op_destroy(fr->in_sub);
                fr->in_sub = nullptr;
            }
            delete fr;
        }
        list->clear();
    }
}

void core_subscription_arrived(SignallingOp* op, const char* from)
{
    UaCore* core = core_of(op->ctx);
    const std::string address = CleanAddress(from);
    LogMessage("Receiving new subscription from %s.", address.c_str());
    auto parsed = SipAddress::Parse(address);
    // Each proxy for the subscriber's domain that has a registered contact sets the answer's
    // contact; a later match overrides an earlier one.
    for (const auto& proxy : core->proxies) {
        if (parsed && proxy->domain == parsed->host && proxy->register_op != nullptr &&
            !proxy->register_op->contact.empty()) {
            signalling_op_set_contact(op, proxy->register_op->contact.c_str());
            LogMessage("Contact for next subscribe answer has been fixed using proxy to %s",
                       proxy->register_op->contact.c_str());
        }
    }
    // For a known friend, an older in_sub is destroyed unless it is this same operation. The
    // subscription is then accepted, and ApplyFriend sends the current status at once.
    if (Friend* fr = FindByAddress(core->friends, address)) {
        if (fr->in_sub != nullptr && fr->in_sub != op) {
            signalling_op_destroy(fr->in_sub);
        }
        fr->in_sub = op;
        signalling_op_set_user_pointer(op, fr);
        fr->notify_pending = true;
        signalling_subscribe_accept(op);
        ApplyFriend(core, fr);
        return;
    }
    if (Friend* fr = FindByAddress(core->subscribers, address)) {
        // A subscriber once denied is declined again, and its operation is destroyed here.
        if (fr->policy == kFriendPolicyDeny) {
            LogMessage("Rejecting %s because we already rejected it once.", address.c_str());
            signalling_subscribe_decline(op);
            signalling_op_destroy(op);
            return;
        }
        LogMessage("New subscriber found in friend list, in %s state.",
                   friend_policy_name(fr->policy));
        if (fr->in_sub != nullptr && fr->in_sub != op) {
            signalling_op_destroy(fr->in_sub);
        }
        fr->in_sub = op;
        signalling_op_set_user_pointer(op, fr);
        // Other subscribers are accepted, but notify_pending is not set, so no NOTIFY goes out on
        // this path.
        signalling_subscribe_accept(op);
        return;
    }
    // An unknown subscriber is accepted, given the accept policy and added to subscribers. Its
    // NOTIFY stays pending.
    signalling_subscribe_accept(op);
    auto* fr = new Friend();
    fr->address = address;
    fr->core = core;
    fr->policy = kFriendPolicyAccept;
    fr->notify_pending = true;
    fr->in_sub = op;
    signalling_op_set_user_pointer(op, fr);
    core->subscribers.push_back(fr);
    if (core->callbacks.new_unknown_subscriber != nullptr) {
        core->callbacks.new_unknown_subscriber(core, fr, address.c_str());
    }
}

void core_subscription_closed(SignallingOp* op, const char* from)
{
    UaCore* core = core_of(op->ctx);
    for (auto* list : {&core->friends, &core->subscribers}) {
        // The first friend whose in_sub is this operation is released, and the search stops there.
        if (Friend* fr = FindByOp(*list, op, true)) {
            signalling_op_destroy(fr->in_sub);
            fr->in_sub = nullptr;
            return;
        }
    }
    LogWarning("Receiving unsuscribe for unknown in-subscribtion from %s",
               from != nullptr ? from : "");
}

void core_presence_notified(SignallingOp* op, bool terminated, int status, const char* /*note*/)
{
    UaCore* core = core_of(op->ctx);
    Friend* fr = FindByOp(core->friends, op, false);
    if (fr == nullptr) {
        LogMessage("But this person is not part of our friend list, so we don't care.");
        return;
    }
    fr->status = friend_status_from_notify(status);
    // subscribe_active blocks ApplyFriend from starting another SUBSCRIBE while this one reports.
    fr->subscribe_active = true;
    if (core->callbacks.notify_presence_received != nullptr) {
        core->callbacks.notify_presence_received(core, fr);
    }
    // The operation is destroyed only after the callback has seen the friend. Clearing both fields
    // lets a later ApplyFriend subscribe again.
    if (terminated) {
        signalling_op_destroy(fr->out_sub);
        fr->out_sub = nullptr;
        fr->subscribe_active = false;
    }
}

void core_notify_arrived(SignallingOp* op, const char* from, const char* event)
{
    UaCore* core = core_of(op->ctx);
    LogMessage("get a %s notify from %s", event != nullptr ? event : "",
               from != nullptr ? from : "");
    Call* call = nullptr;
    // The loop does not stop, so the last call on this operation wins; call stays null if no call
    // matches.
    for (Call* c : core->calls) {
        call = c->op == op ? c : call;
    }
    if (core->callbacks.notify_received != nullptr) {
        core->callbacks.notify_received(core, call, from, event);
    }
}

void core_message_arrived(SignallingContext* ctx, const char* from, const char* text)
{
    UaCore* core = core_of(ctx);
    const std::string user = sip_address_user(from != nullptr ? from : "");
    // Rooms match on the user part only, so "sip:bob@a" and "sip:bob@b" share one room.
    auto room = std::find_if(core->chat_rooms.begin(), core->chat_rooms.end(),
                             [&](const ChatRoom& r) { return sip_address_user(r.peer) == user; });
    if (room == core->chat_rooms.end()) {
        // A new room is keyed by the cleaned sender address and is then used for this message.
        core->chat_rooms.push_back({CleanAddress(from)});
        room = std::prev(core->chat_rooms.end());
    }
    if (core->callbacks.text_received != nullptr) {
        core->callbacks.text_received(core, room->peer.c_str(), from, text);
    }
}

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Following a new local address: an account whose route to its server now leaves from another
// address registers from it and removes the binding of the old one; a call whose route to its
// peer moved announces the new address (Contact and SDP connection address) in a re-INVITE.
#include <algorithm>

#include "common/log.h"
#include "core/call.h"
#include "core/call_ice.h"
#include "core/network_monitor.h"
#include "core/sip_address.h"
#include "core/ua_core.h"
#include "signalling/media_description.h"
#include "signalling/signalling.h"

namespace orvale {
namespace {

// How often a waiting move is looked at again (a REGISTER or re-INVITE still in progress).
constexpr long long kMoveRetryMs = 250;
// How long a call waits for its account's new Contact before it announces the plain address.
constexpr long long kCallWaitForAccountMs = 2000;
// A call that cannot send its re-INVITE for this long gives up (its dialog is gone or stuck).
constexpr long long kCallMoveLimitMs = 10000;

std::string ServerHost(const ProxyConfig* config)
{
    auto server = SipAddress::Parse(config->server_address);
    return server ? server->host : std::string();
}

ProxyConfig* FindAccount(UaCore* core, const std::string& server_address)
{
    for (const auto& config : core->proxies) {
        if (config->server_address == server_address) {
            return config.get();
        }
    }
    return nullptr;
}

// A Contact text with its host replaced when it was `old_host`; unchanged otherwise (an address
// the network gave us, or the NAT address, stays).
std::string ReplaceHost(const std::string& contact, const std::string& old_host,
                        const std::string& new_host)
{
    auto address = SipAddress::Parse(contact);
    if (!address || address->host != old_host) {
        return contact;
    }
    address->host = new_host;
    return address->ToString();
}

// The dialog is confirmed and no offer of ours is out: a re-INVITE may go.
bool CanReinvite(const Call* call)
{
    return call->state == CallState::CallStreamsRunning || call->state == CallState::CallPaused ||
           call->state == CallState::CallPausedByRemote;
}

// Not yet answered by us: the answer will carry what the call holds now.
bool AwaitsOurAnswer(const Call* call)
{
    return call->state == CallState::CallIncomingReceived ||
           call->state == CallState::CallIncomingEarlyMedia;
}

void MoveAccount(UaCore* core, ProxyConfig* config, const std::string& address)
{
    const std::string contact = proxy_config_contact_for(config, address);
    const int rc = contact.empty() ? -1
                                   : signalling_register_move(config->register_op, contact.c_str(),
                                                              address.c_str());
    if (rc == -2) {
        config->address_move_pending = true;  // after the REGISTER in progress
        return;
    }
    config->address_move_pending = false;
    if (rc != 0) {
        // A fresh registration from the new address at the next tick.
        config->commit = true;
        return;
    }
    config->contact_address = address;
    config->moving = true;
    service_request_sent(config,
                         ua_core_tick_ms());  // its answer tells whether the server is there
    ua_core_display_status(core, ("Registering from the new address " + address).c_str());
}

// The account's part of a move: whether it moved, and what to do now.
void FollowAccount(UaCore* core, ProxyConfig* config)
{
    if (!config->reg_sendregister || config->register_op == nullptr ||
        config->contact_address.empty()) {
        return;
    }
    const std::string host = ServerHost(config);
    const std::string address =
        host.empty() ? std::string() : ua_core_local_address_for(core, host);
    if (address.empty() || address == config->contact_address) {
        config->address_move_pending = false;
        return;
    }
    if (!config->address_move_pending && !config->moving) {
        LogMessage("The local address toward %s moved from %s to %s",
                   config->server_address.c_str(), config->contact_address.c_str(),
                   address.c_str());
        // Calls that carry this account's registered Contact take its new one.
        for (Call* call : core->calls) {
            if (call->op != nullptr && !call->op->contact.empty() &&
                call->op->contact == config->register_op->contact) {
                call->contact_account = config->server_address;
            }
        }
    }
    if (config->state == kRegistrationOk) {
        MoveAccount(core, config, address);
    } else if (config->state == kRegistrationProgress) {
        // A REGISTER from the old address is out: the move follows its answer.
        config->address_move_pending = true;
    } else {
        // Not registered: nothing to remove. An account that was registered (its server lost
        // meanwhile) registers from the new address at once; a login that never got through is
        // not retried behind the user's back.
        config->address_move_pending = false;
        config->commit = config->commit || config->ever_registered;
    }
}

// The call's local description and Contact take the new address.
void MoveCallAddress(Call* call, const std::string& address)
{
    const std::string old = call->local_address;
    MediaDescription* md = call->local_media;
    if (md != nullptr) {
        if (md->addr == old) {
            md->addr = address;
        }
        for (int i = 0; i < md->nstreams; ++i) {
            if (md->streams[i].addr == old) {
                md->streams[i].addr = address;
            }
        }
    }
    if (call->op != nullptr && call->contact_account.empty() && !call->op->contact.empty()) {
        const std::string contact = ReplaceHost(call->op->contact, old, address);
        signalling_op_set_contact(call->op, contact.c_str());
    }
    call->local_address = address;
}

void FollowCall(UaCore* core, Call* call)
{
    if (call->address_peer.empty() || call->state == CallState::CallEnd ||
        call->state == CallState::CallError) {
        return;
    }
    const std::string address = ua_core_local_address_for(core, call->address_peer);
    if (address.empty() || address == call->local_address) {
        return;
    }
    LogMessage("Call %p: the local address moved from %s to %s", static_cast<void*>(call),
               call->local_address.c_str(), address.c_str());
    MoveCallAddress(call, address);
    // With ICE the candidates of the old address are gone with it: an ICE restart.
    call_ice_restart(call);
    call->address_move_pending = true;
    call->address_move_since_ms = ua_core_tick_ms();
}

// Sends the re-INVITE of a call that moved, when it may go; true when nothing waits any more.
bool TellPeer(UaCore* core, Call* call)
{
    const long long waited = ua_core_tick_ms() - call->address_move_since_ms;
    if (!call->contact_account.empty()) {
        ProxyConfig* config = FindAccount(core, call->contact_account);
        if (config != nullptr && (config->moving || config->address_move_pending) &&
            waited < kCallWaitForAccountMs) {
            return false;  // the registrar's view of the new address comes with its answer
        }
        call->contact_account.clear();
        if (config != nullptr && !config->moving && config->state == kRegistrationOk &&
            config->register_op != nullptr && !config->register_op->contact.empty()) {
            signalling_op_set_contact(call->op, config->register_op->contact.c_str());
        } else if (ProxyConfig* account = config != nullptr ? config : core->default_proxy;
                   account != nullptr && call->op != nullptr) {
            const std::string contact = proxy_config_contact_for(account, call->local_address);
            if (!contact.empty()) {
                signalling_op_set_contact(call->op, contact.c_str());
            }
        }
    }
    if (AwaitsOurAnswer(call)) {
        return true;  // our answer carries the new address
    }
    if (!CanReinvite(call)) {
        return false;  // not yet answered, or an offer of ours is out: once that is over
    }
    LogMessage("Call %p: telling the peer about the new address %s", static_cast<void*>(call),
               call->local_address.c_str());
    if (signalling_call_update(call->op) == 0) {
        return true;
    }
    if (waited >= kCallMoveLimitMs) {
        LogWarning("Call %p: could not tell the peer about the new address",
                   static_cast<void*>(call));
        return true;
    }
    return false;
}

}  // namespace

void ua_core_follow_local_address(UaCore* core)
{
    for (ProxyConfig* config : ua_core_proxy_list(core)) {
        FollowAccount(core, config);
    }
    for (Call* call : core->calls) {
        FollowCall(core, call);
    }
    ua_core_address_moves_tick(core);
}

void ua_core_address_moves_tick(UaCore* core)
{
    for (ProxyConfig* config : ua_core_proxy_list(core)) {
        if (config->address_move_pending && config->state != kRegistrationProgress) {
            FollowAccount(core, config);
        }
    }
    const std::list<Call*> calls = core->calls;
    for (Call* call : calls) {
        if (call->address_move_pending && TellPeer(core, call)) {
            call->address_move_pending = false;
        }
    }
}

long long ua_core_address_moves_next_ms(const UaCore* core)
{
    const bool waiting =
        std::any_of(core->proxies.begin(), core->proxies.end(),
                    [](const auto& config) { return config->address_move_pending; }) ||
        std::any_of(core->calls.begin(), core->calls.end(),
                    [](const Call* call) { return call->address_move_pending; });
    return waiting ? kMoveRetryMs : -1;
}

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Accounts of the core: the proxy list, REGISTER and its results, answering digest challenges
// from the credential store.
#include <algorithm>

#include "common/log.h"
#include "core/core_upcalls.h"
#include "core/network_monitor.h"
#include "core/sip_address.h"
#include "core/ua_core.h"
#include "signalling/signalling.h"

namespace orvale {
namespace {

// Searches the live list, then the deleted one, so the answer to the unregister sent on removal
// still reaches its account. Only register_op is matched; null when the operation has no user
// pointer or no account owns it.
ProxyConfig* ProxyOf(SignallingOp* op)
{
    if (op == nullptr || op->user_pointer == nullptr) {
        return nullptr;
    }
    UaCore* core = core_of(op->ctx);
    for (const auto* list : {&core->proxies, &core->deleted_proxies}) {
        for (const auto& proxy : *list) {
            if (proxy->register_op == op) {
                return proxy.get();
            }
        }
    }
    return nullptr;
}

// The iterator for `config` in the live list, or end() when it is not there, for example after
// removal moved it to deleted_proxies.
std::list<std::unique_ptr<ProxyConfig>>::iterator FindProxy(UaCore* core, const ProxyConfig* config)
{
    return std::find_if(core->proxies.begin(), core->proxies.end(),
                        [config](const auto& proxy) { return proxy.get() == config; });
}

// Any previous operation is destroyed and replaced, a Contact is built from the local address
// toward the server's host, and the state becomes in progress, or failed with 500 when the request
// cannot be sent.
void Register(ProxyConfig* config)
{
    if (!config->reg_sendregister) {
        return;
    }
    UaCore* core = config->core;
    if (config->register_op != nullptr) {
        signalling_op_destroy(config->register_op);
    }
    config->register_op = signalling_op_new(core->sal);
    signalling_op_set_user_pointer(config->register_op, config);
    auto server = SipAddress::Parse(config->server_address);
    // When the server does not parse or no Contact can be built, none is set, and contact_address
    // and the move flags keep their values.
    if (server && !server->host.empty()) {
        const std::string local = ua_core_local_address_for(core, server->host);
        const std::string text = proxy_config_contact_for(config, local);
        if (!text.empty()) {
            // This REGISTER carries the current address, so it is recorded and any pending or
            // ongoing move is cleared.
            config->contact_address = local;
            config->address_move_pending = false;
            config->moving = false;
            signalling_op_set_contact(config->register_op, text.c_str());
        }
    }
    if (signalling_register(config->register_op, config->server_address.c_str(),
                            config->identity.c_str(), config->expires) < 0) {
        // A send failure is reported as 500 and kept in last_status_code.
        config->last_status_code = 500;
        proxy_config_set_registration(config, std::nullopt, kRegistrationFailed,
                                      "Registration failed", 500);
    } else {
        // The in-progress report carries the previous status code, 0 before any answer.
        service_request_sent(config, ua_core_tick_ms());
        proxy_config_set_registration(config, std::nullopt, kRegistrationProgress,
                                      "Registration in progress", config->last_status_code);
    }
}

// Each missing part gets its own warning, so both show when both are empty.
void ShowMissingParts(UaCore* core, const ProxyConfig* config)
{
    if (config->server_address.empty()) {
        ua_core_display_warning(core,
                                "The sip proxy address you entered is invalid, it must "
                                "start with \"sip:\" followed by a hostname.");
    }
    if (config->identity.empty()) {
        ua_core_display_warning(core,
                                "The sip identity you entered is invalid.\nIt should look "
                                "like sip:username@proxydomain, such as sip:alice@example.net");
    }
}

}  // namespace

std::string proxy_config_contact_for(const ProxyConfig* config, const std::string& host)
{
    auto contact = SipAddress::Parse(config->identity);
    if (!contact) {
        return {};
    }
    const UaCore* core = config->core;
    contact->display_name.clear();
    contact->ClearParams();
    contact->host = host;
    if (core->udp_port > 0) {
        contact->SetPort(core->udp_port);
    } else {
        contact->SetPort(core->tcp_port);
        contact->SetParam("transport", "tcp");
    }
    return contact->ToString();
}

// A snapshot of raw pointers, so a caller may remove accounts while walking it.
std::vector<ProxyConfig*> ua_core_proxy_list(const UaCore* core)
{
    std::vector<ProxyConfig*> list;
    list.reserve(core->proxies.size());
    for (const auto& proxy : core->proxies) {
        list.push_back(proxy.get());
    }
    return list;
}

// Registered means state kRegistrationOk; the registered flag is not looked at.
bool proxy_config_is_registered(const ProxyConfig* config)
{
    return config != nullptr && config->state == kRegistrationOk;
}

void proxy_config_set_registration(ProxyConfig* config, std::optional<bool> registered,
                                   std::optional<int> state, const char* message, int code)
{
    // Each of registered and state applies only when given. Without a state nothing else changes
    // and no callback fires. An OK or a failure both end an address move.
    if (registered) {
        config->registered = *registered;
    }
    if (!state) {
        return;
    }
    config->state = *state;
    if (*state == kRegistrationOk || *state == kRegistrationFailed) {
        config->moving = false;  // a move to a new address is answered either way
    }
    UaCore* core = config->core;
    if (core->callbacks.registration_state_changed != nullptr) {
        core->callbacks.registration_state_changed(core, config, *state, message, code);
    }
}

// Takes ownership only when both server address and identity are set; otherwise the config is
// destroyed with the parameter and null is returned. commit = true makes the next
// proxy_config_update register.
ProxyConfig* ua_core_add_proxy(UaCore* core, std::unique_ptr<ProxyConfig> config)
{
    if (config->server_address.empty() || config->identity.empty()) {
        ShowMissingParts(core, config.get());
        return nullptr;
    }
    config->core = core;
    config->commit = true;
    core->proxies.push_back(std::move(config));
    // Its server may make the network count as up: looked at before its REGISTER.
    network_monitor_request_check(core);
    return core->proxies.back().get();
}

void ua_core_remove_proxy(UaCore* core, ProxyConfig* config)
{
    auto it = FindProxy(core, config);
    if (it == core->proxies.end()) {
        return;
    }
    // splice moves the node without copying, so `config` stays valid and ProxyOf can still find it
    // when the unregister is answered.
    core->deleted_proxies.splice(core->deleted_proxies.end(), core->proxies, it);
    config->deletion_date = ua_core_now(core);
    // Only an account that registers and is registered sends an unregister, and it is marked
    // unregistered at once.
    if (config->reg_sendregister && config->registered && config->register_op != nullptr) {
        signalling_unregister(config->register_op);
        proxy_config_set_registration(config, false);
    }
    if (core->default_proxy == config) {
        core->default_proxy = nullptr;
    }
}

void ua_core_remove_all_proxies(UaCore* core)
{
    // Walks a copy, since each removal splices a node out of core->proxies.
    for (ProxyConfig* config : ua_core_proxy_list(core)) {
        ua_core_remove_proxy(core, config);
    }
}

void ua_core_set_default_proxy(UaCore* core, ProxyConfig* config)
{
    // A config not in the live list, including one already removed, leaves no default instead.
    if (config != nullptr && FindProxy(core, config) == core->proxies.end()) {
        LogWarning("Bad proxy address: it is not in the list !");
        config = nullptr;
    }
    core->default_proxy = config;
}

ProxyConfig* ua_core_get_default_proxy(UaCore* core, int* position)
{
    // position gets the zero-based index of the default account, or stays -1 when there is none.
    if (position != nullptr) {
        *position = -1;
        int index = 0;
        for (const auto& config : core->proxies) {
            if (config.get() == core->default_proxy) {
                *position = index;
            }
            ++index;
        }
    }
    return core->default_proxy;
}

// A committed change is applied once. After commit is cleared, later calls do nothing until
// something sets it again.
void proxy_config_update(ProxyConfig* config)
{
    if (!config->commit) {
        return;
    }
    UaCore* core = config->core;
    // An empty setup context is filled from the setup type.
    if (!config->setup_type.empty() && config->setup_context.empty()) {
        config->setup_context = config->setup_type;
    }
    // With register_only_when_network_up and the network down, no REGISTER is sent, yet commit is
    // still cleared below.
    if (!core->register_only_when_network_up || core->network_reachable) {
        Register(config);
    }
    // The publish operation is created only once; a later update with publish still set does not
    // publish again.
    if (config->publish && config->publish_op == nullptr) {
        config->publish_op = signalling_op_new(core->sal);
        signalling_publish(config->publish_op, config->identity.c_str(), config->identity.c_str(),
                           core->presence_status);
    }
    config->commit = false;
}

// Stores the credentials, then answers each operation already waiting on a challenge that a stored
// entry now matches by From user and challenge realm.
void ua_core_add_auth_info(UaCore* core, const AuthInfo& info)
{
    core->auth_infos.Add(info);
    if (core->sal == nullptr) {
        return;
    }
    // Operations waiting for credentials get them now.
    const std::vector<SignallingOp*> pending = core->sal->pending_auths;
    // The loop walks a copy, so it does not depend on changes the calls below make to
    // core->sal->pending_auths.
    for (SignallingOp* op : pending) {
        if (!op->pending_auth) {
            continue;
        }
        const auto& challenge = op->pending_auth;
        std::optional<std::string> realm;
        // Without a response the realm stays unset for the lookup.
        if (challenge->response) {
            realm = challenge->response.ChallengeRealm();
        }
        const std::string user = sip_address_user(op->from);
        AuthInfo* entry = core->auth_infos.Find(user, realm);
        if (entry != nullptr) {
            // The entry's own realm is used before the challenge's; an absent username or realm
            // goes out as empty text.
            signalling_authenticate(op,
                                    {entry->username.value_or(""), entry->userid, entry->password,
                                     entry->realm.value_or(realm.value_or(""))});
            ++entry->usage;
        }
    }
}

void ua_core_clear_auth_infos(UaCore* core)
{
    core->auth_infos.Clear();
}

// An entry that has worked, or has been used fewer than kAuthMaxUsesUntilWorking times, answers.
// One past that limit that never worked is reported as a 403 authentication failure instead of
// being retried. With no entry the application is asked for credentials.
void core_auth_requested(SignallingOp* op, const char* realm, const char* username)
{
    UaCore* core = core_of(op->ctx);
    const std::optional<std::string> realmText =
        realm != nullptr ? std::optional<std::string>(realm) : std::nullopt;
    const std::optional<std::string> userText =
        username != nullptr ? std::optional<std::string>(username) : std::nullopt;
    AuthInfo* entry = core->auth_infos.Find(userText, realmText);
    LogMessage("auth_requested() for realm=%s, username=%s", realm != nullptr ? realm : "",
               username != nullptr ? username : "");
    if (entry != nullptr && (entry->works || entry->usage < kAuthMaxUsesUntilWorking)) {
        LogMessage("auth_requested(): authenticating realm=%s, username=%s",
                   realm != nullptr ? realm : "", username != nullptr ? username : "");
        signalling_authenticate(op, {entry->username.value_or(""), entry->userid, entry->password,
                                     entry->realm.value_or(realm != nullptr ? realm : "")});
        ++entry->usage;
        return;
    }
    if (entry != nullptr) {
        core_registration_failed(op, FailureKind::failure, FailureReason::forbidden,
                                 "Authentication failure", 403);
        return;
    }
    if (core->callbacks.auth_info_requested != nullptr) {
        core->callbacks.auth_info_requested(core, realm, username);
    }
}

// Marking the entry as working lifts the use limit in core_auth_requested.
void core_auth_succeeded(SignallingOp* op, const char* realm, const char* username)
{
    UaCore* core = core_of(op->ctx);
    AuthInfo* entry = core->auth_infos.Find(
        username != nullptr ? std::optional<std::string>(username) : std::nullopt,
        realm != nullptr ? std::optional<std::string>(realm) : std::nullopt);
    if (entry != nullptr) {
        LogMessage("%s/%s authentication works.", realm != nullptr ? realm : "",
                   username != nullptr ? username : "");
        entry->works = true;
    }
}

// Any answer means the server responds again. ever_registered stays true once a registration
// succeeds, and the state becomes OK or cleared after `registered`, with status 200 and no failure
// kind.
void core_registration_ok(SignallingOp* op, bool registered)
{
    ProxyConfig* config = ProxyOf(op);
    if (config == nullptr) {
        return;
    }
    UaCore* core = config->core;
    service_answered(config);
    config->ever_registered = config->ever_registered || registered;
    config->last_status_code = 200;
    config->failure_kind = kRegistrationFailureNone;
    proxy_config_set_registration(
        config, registered, registered ? kRegistrationOk : kRegistrationCleared,
        registered ? "Registration sucessful" : "Unregistration done", 200);
    const std::string text = registered
                                 ? "Registration on " + config->server_address + " successful."
                                 : "Unregistration on " + config->server_address + " done.";
    ua_core_display_status(core, text.c_str());
}

void core_registration_failed(SignallingOp* op, FailureKind kind, FailureReason reason,
                              const char* details, int status)
{
    ProxyConfig* config = ProxyOf(op);
    if (config == nullptr) {
        LogWarning("Registration failed for unknown proxy config.");
        return;
    }
    // A silent server goes to service_silent; state, status code and failure kind stay as they
    // were.
    if (kind == FailureKind::no_response) {
        // Reported once, however many requests go unanswered while the server is lost.
        service_silent(config, kServiceLostText, ua_core_tick_ms());
        return;
    }
    // Any other failure is still an answer from the server, so the lost state ends before the
    // failure is reported.
    service_answered(config);
    UaCore* core = config->core;
    const std::string detailText = details != nullptr ? details : "no response timeout";
    ua_core_display_status(
        core, ("Registration on " + config->server_address + " failed: " + detailText).c_str());
    config->last_status_code = status;
    // Only a forbidden failure sets the failure kind; other reasons keep the previous one.
    if (kind == FailureKind::failure && reason == FailureReason::forbidden) {
        config->failure_kind = kRegistrationFailureAuthentication;
    } else if (kind == FailureKind::no_response) {
        config->failure_kind = kRegistrationFailureNoResponse;
    }
    // registered false and state failed are set together, and the callback gets the detail text
    // and status.
    proxy_config_set_registration(config, false, kRegistrationFailed, detailText.c_str(), status);
}

}  // namespace orvale

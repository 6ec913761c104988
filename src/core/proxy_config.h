// SPDX-License-Identifier: GPL-3.0-or-later
// An account: SIP identity, the server it registers with, registration state and dial rules.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace orvale {

struct SignallingOp;
struct UaCore;

enum RegistrationState : int {
    kRegistrationNone = 0,
    kRegistrationProgress = 1,
    kRegistrationOk = 2,
    kRegistrationCleared = 3,
    kRegistrationFailed = 4,
};

enum RegistrationFailureKind : int {
    kRegistrationFailureNone = 0,
    kRegistrationFailureNoResponse = 1,
    kRegistrationFailureAuthentication = 2,
};

inline constexpr int kDefaultRegisterExpiry = 3600;

struct ProxyConfig {
    UaCore* core = nullptr;
    std::string server_address;  // canonical "sip:host:port"
    std::string identity;        // "sip:user@host:port"
    std::string route;           // empty: none
    std::string domain;          // host of the identity
    int expires = kDefaultRegisterExpiry;
    SignallingOp* register_op = nullptr;  // owned
    SignallingOp* publish_op = nullptr;   // owned
    std::string setup_type;               // account set-up plug-in data (unused)
    std::string setup_context;
    std::string dial_prefix;
    int state = kRegistrationNone;  // written by proxy_config_set_registration only
    bool commit = false;
    bool reg_sendregister = false;
    bool registered = false;  // written by proxy_config_set_registration only
    bool publish = false;
    bool dial_escape_plus = false;
    time_t deletion_date = 0;
    int failure_kind = kRegistrationFailureNone;
    int last_status_code = 0;
    // The local address the Contact of the last REGISTER was built from (the route toward the
    // server), and a move to a new one that waits for the REGISTER in progress.
    std::string contact_address;
    bool address_move_pending = false;
    // A REGISTER moving the binding to a new address is out; its answer ends the move.
    bool moving = false;

    // Whether the server answers (service_watch.cpp). Times are the signalling tick (ms).
    bool ever_registered = false;   // only such an account is retried while its server is lost
    bool lost = false;              // silent since lost_since_ms
    bool silence_reported = false;  // the failure was said; said again only after an answer
    long long lost_since_ms = 0;
    long long ping_sent_ms = -1;    // an unanswered ping went out then; -1 none
    long long retry_at_ms = 0;      // while lost: the next ping
    int retry_pause_ms = 0;         // while lost: the pause before the next ping but one

    ProxyConfig() = default;
    ~ProxyConfig();  // releases the operations
    ProxyConfig(const ProxyConfig&) = delete;
    ProxyConfig& operator=(const ProxyConfig&) = delete;
};

// Empty text clears the server address (0). Text without "sip:" is first tried as "sip:TEXT";
// the canonical form (scheme, host, port) is stored. -1 when it does not parse.
int proxy_config_set_server_addr(ProxyConfig& config, std::string_view text);

// The text must be an address with a user part; the domain becomes its host. -1 otherwise.
int proxy_config_set_identity(ProxyConfig& config, std::string_view text);

// The account's dial rules applied to a number, for an output of `size` characters.
std::string proxy_config_normalize_number(const ProxyConfig& config, std::string_view number,
                                          size_t size);

}  // namespace orvale

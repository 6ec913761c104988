// SPDX-License-Identifier: GPL-3.0-or-later
// Friends: addresses whose presence the core follows, and peers that subscribed to ours.
#pragma once

#include <string>

namespace orvale {

struct SignallingOp;
struct UaCore;

enum FriendPolicy : int {
    kFriendPolicyWait = 0,
    kFriendPolicyDeny = 1,
    kFriendPolicyAccept = 2,
};

struct Friend {
    std::string address;              // cleaned of parameters
    SignallingOp* in_sub = nullptr;   // the peer watching us (owned by the signalling layer)
    SignallingOp* out_sub = nullptr;  // our SUBSCRIBE (owned)
    int policy = kFriendPolicyWait;
    int status = 0;  // presence status of the friend, 0..8
    UaCore* core = nullptr;
    bool subscribe = false;  // we want their presence
    bool subscribe_active = false;
    bool notify_pending = false;
    bool commit = false;
};

// "wait", "deny", "accept"; other values log "Invalid policy enum value." and read as "wait".
const char* friend_policy_name(int policy);

// Status reported by a NOTIFY for one of our subscriptions: 1..7 kept, 8 and 9 become 8,
// others 0.
int friend_status_from_notify(int status);

// Status we send in a NOTIFY: outside 1..9 it is sent as 0.
int friend_status_to_send(int status);

}  // namespace orvale

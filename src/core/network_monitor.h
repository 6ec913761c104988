// SPDX-License-Identifier: GPL-3.0-or-later
// The core's watch over the network: rtnetlink tells when addresses, routes or links change;
// a check then decides whether the network is up and whether the local address toward the
// servers and the peers of calls moved, and the accounts and calls follow it. Internal to the
// core.
#pragma once

#include <ctime>
#include <string>

#include "core/net_watch.h"

namespace orvale {

struct UaCore;

// After the first change notification the check waits until the notifications have been
// quiet this long (an address change comes as several messages: address, routes, links), but
// never longer than kNetworkSettleLimitMs after the first.
inline constexpr long long kNetworkSettleMs = 150;
inline constexpr long long kNetworkSettleLimitMs = 1000;

struct NetworkMonitor {
    NetlinkWatch netlink;
    // The engine's event descriptor while the netlink socket is open: an epoll set of the
    // signalling layer's event descriptor and the netlink socket, readable when either is.
    int epoll_fd = -1;
    bool check_due = true;           // the first check runs at the first tick
    long long first_change_ms = -1;  // monotonic tick of the first unchecked notification
    long long last_change_ms = -1;
};

// Creation and destruction of the core: the netlink socket and the event set. Without netlink
// the core looks every kNetworkCheckPeriod seconds instead.
void network_monitor_start(UaCore* core);
void network_monitor_stop(UaCore* core);
int network_monitor_event_fd(const UaCore* core);
// Asks for a check at the next tick: what counts for the network being up changed (an account
// or the known servers).
void network_monitor_request_check(UaCore* core);
// Each tick: reads the notifications and, when one is due, runs the check.
void network_monitor_tick(UaCore* core, time_t now);
// Whether rtnetlink reports the changes (else the caller looks every kNetworkCheckPeriod).
bool network_monitor_watching(const UaCore* core);
// Milliseconds until the next check that a notification scheduled, 0 when due now, -1 when
// none is (also without rtnetlink).
long long network_monitor_next_ms(const UaCore* core);

// --- address_move.cpp ------------------------------------------------------------------------
// After a check found the network up: accounts and calls whose local address moved follow it.
void ua_core_follow_local_address(UaCore* core);
// Each tick: moves that had to wait (a REGISTER still in progress, a call waiting for its
// account's new Contact or for its dialog).
void ua_core_address_moves_tick(UaCore* core);
// Milliseconds until a waiting move should be looked at again, -1 when none waits.
long long ua_core_address_moves_next_ms(const UaCore* core);

}  // namespace orvale

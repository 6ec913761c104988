// SPDX-License-Identifier: GPL-3.0-or-later
// The core's view of the network: free UDP ports, the local address used to reach the outside,
// and the contact guessed from it.
#pragma once

#include <string>
#include <string_view>

namespace orvale {

inline constexpr int kHighestPort = 65535;

// First UDP port from `start` upward that binds on the any-address (probed, not held); -1 when
// none up to 65535 binds.
int find_free_udp_port(int start);

// The local address a datagram socket connected to the fixed routable probe address gets (no
// packet is sent); empty when the probe fails (0.0.0.0 counts as failure).
std::string probe_local_address(bool ipv6);

// The local address this host sends from towards the numeric address `host` (IPv4, or IPv6
// with `ipv6`; brackets allowed): loopback for a loopback peer, the address of the outgoing
// interface otherwise. Empty for a name or when there is no route (no packet is sent).
std::string route_local_address(std::string_view host, bool ipv6);

// The address the client announces when no peer is known: the NAT address with policy 1, else
// the probe, else the loopback address ("Could not find default routable ip address !").
std::string get_local_address(bool ipv6, int firewall_policy, std::string_view nat_address);

bool is_loopback_text(std::string_view address);

// The primary contact with the local address as host and `port`; sets `loopback_only`.
std::string guess_contact(std::string_view primary_contact, std::string_view local_address,
                          int port, bool& loopback_only);

}  // namespace orvale

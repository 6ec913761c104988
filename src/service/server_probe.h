// SPDX-License-Identifier: GPL-3.0-or-later
// The server probe: one scrambled SIP OPTIONS datagram and the time until anything comes back.
#pragma once

#include <atomic>
#include <string>

namespace orvale {

// Delay of a server that has not answered (yet) or cannot be reached.
inline constexpr int kNoDelay = 9999;
// Receive attempts before a silent server is given up; each waits up to 1 ms.
inline constexpr int kProbePolls = 2000;

// The plain OPTIONS text sent to HOST:PORT, with the From tag number `tag` and the Call-ID
// number `callId` (at most 1023 characters).
std::string BuildProbeRequest(const std::string& user, const std::string& host, int port, int tag,
                              int callId);

// Sends the request, scrambled with RC4 under the service key, to host:port from a UDP socket on
// `localPort` (a port outside 1..65535 lets the system choose) and returns the milliseconds until
// the first datagram comes back, or kNoDelay when the port is not above 0, the host does not
// resolve, the socket cannot be bound or connected ("connect failed: <reason>" on standard error),
// a receive fails (an ICMP refusal), or nothing arrives within kProbePolls polls.
int ProbeServer(const std::string& user, const std::string& host, int port, int localPort);

// The same, ended early with kNoDelay once `cancel` becomes true.
int ProbeServer(const std::string& user, const std::string& host, int port, int localPort,
                const std::atomic<bool>& cancel);

}  // namespace orvale

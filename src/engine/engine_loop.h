// SPDX-License-Identifier: GPL-3.0-or-later
// EngineLoop: what a program's own event loop needs from the engine besides the SipEngine
// interface: the descriptor and deadline to wait on, and the SIP port it listens on.
#pragma once

#include <string>
#include <vector>

namespace orvale {

class SipEngine;

class EngineLoop {
public:
    virtual ~EngineLoop() = default;

    // Readable while SIP events wait for Iterate, so the caller's loop can run Iterate at once
    // instead of on its next tick. -1 when not initialised.
    virtual int EventFd() const = 0;
    // Milliseconds until the engine next needs Iterate (and, with an account and no call,
    // KeepAlive) for its timers: registration refresh, keep-alive ping, ring time-out, deferred
    // INVITE, network check. 0 when that work is due now, -1 when none is scheduled. Everything
    // else that arrives makes EventFd readable, so a driver that waits on EventFd and this
    // deadline, and runs Iterate when either fires, sleeps while idle. Ask again after every
    // Iterate and every other call into the engine.
    virtual int NextIterateMs() = 0;
    // The bound SIP UDP port, 0 when not listening.
    virtual int SipPort() const = 0;
    // Moves the SIP UDP port to `port` (0: one the system chooses, read back with SipPort).
    // -1 when the engine is not initialised or listening there fails.
    virtual int SetSipPort(int port) = 0;
    // The ICE state of each media stream of the current call, in stream order ("gathering",
    // "gathered", "negotiating", "negotiated", "failed"); empty without a call or without ICE.
    virtual std::vector<std::string> IceStreamStates() const = 0;

    // Network state, as the engine last found it when the system's addresses or routes changed:
    // whether the network counts as up (a route to the public probe address, or to the
    // account's server or one of the known servers), and the local address the default account
    // registers from (empty before its first REGISTER). False and empty when not initialised.
    virtual bool NetworkUp() const = 0;
    virtual std::string LocalAddress() const = 0;
    // The service's servers (numeric "host:port"): reaching one of them counts as the network
    // being up, as reaching the account's own server does.
    virtual void SetKnownServers(const std::vector<std::string>& servers) = 0;
    // Session timers of calls (RFC 4028): the interval our INVITEs ask for (0: none; the
    // default 1800 s) and the smallest one accepted (the default and the RFC's floor 90 s; less
    // only for tests). Takes effect for the next call; nothing before Init.
    virtual void SetSessionTimers(int expires_s, int min_se_s) = 0;
};

// The loop face of an engine made by CreateSipEngine; nullptr for nullptr.
EngineLoop* EngineLoopOf(SipEngine* engine);

}  // namespace orvale

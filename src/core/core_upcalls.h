// SPDX-License-Identifier: GPL-3.0-or-later
// The core's handlers of the signalling upcalls that live outside the call code: accounts and
// presence. Internal to the core.
#pragma once

#include "signalling/signalling.h"

namespace orvale {

struct UaCore;

void core_auth_requested(SignallingOp* op, const char* realm, const char* username);
void core_auth_succeeded(SignallingOp* op, const char* realm, const char* username);
void core_registration_ok(SignallingOp* op, bool registered);
void core_registration_failed(SignallingOp* op, FailureKind kind, FailureReason reason,
                              const char* details, int status);

void core_message_arrived(SignallingContext* ctx, const char* from, const char* text);
void core_notify_arrived(SignallingOp* op, const char* from, const char* event);
void core_presence_notified(SignallingOp* op, bool terminated, int status, const char* note);
void core_subscription_arrived(SignallingOp* op, const char* from);
void core_subscription_closed(SignallingOp* op, const char* from);

// The core that owns a context.
UaCore* core_of(SignallingContext* ctx);

}  // namespace orvale

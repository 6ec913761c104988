// SPDX-License-Identifier: GPL-3.0-or-later
// EngineRegistration: the registration states the engine facade reports through
// SipEngineStateObserver::OnRegistrationState. Kept apart from sip_engine.h so that code holding
// the user store's records (whose names the facade's records share) can name the states too.
#pragma once

namespace orvale {

// Registration states reported by OnRegistrationState (its `state`; `code` is 100 while in
// progress, 200 when registered, 99 when cleared, the final status when refused).
enum class EngineRegistration : int {
    None = 0,      // no registration asked
    Progress = 1,  // REGISTER sent, no final answer yet
    Ok = 2,        // registered
    Cleared = 3,   // the registration was removed (logout, re-login)
    Failed = 4,    // refused or unanswered
};

// The state of a reported `state` value; None for a value outside the list.
constexpr EngineRegistration ToEngineRegistration(int state)
{
    return state >= static_cast<int>(EngineRegistration::None) &&
                   state <= static_cast<int>(EngineRegistration::Failed)
               ? static_cast<EngineRegistration>(state)
               : EngineRegistration::None;
}

// The state's name for logs ("none", "progress", "ok", "cleared", "failed").
const char* EngineRegistrationName(EngineRegistration state);

}  // namespace orvale

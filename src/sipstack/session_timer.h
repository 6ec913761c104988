// SPDX-License-Identifier: GPL-3.0-or-later
// Session timers (RFC 4028): the stack's settings, the timer a dialog keeps, and the reading and
// writing of Session-Expires, Min-SE, Supported, Require and Allow. Never included outside
// src/sipstack.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "sipstack/osip_includes.h"

namespace orvale::sip {

using Clock = std::chrono::steady_clock;

// RFC 4028 4: the recommended session interval and the smallest one a UA may ask for.
inline constexpr int kDefaultSessionExpires = 1800;
inline constexpr int kRfcMinSessionExpires = 90;

struct SessionTimerSettings {
    // The interval our INVITEs ask for; 0 asks for none (a peer's request is still honoured).
    int expires_s = kDefaultSessionExpires;
    // The smallest interval we accept; a shorter one is refused with 422. Below 90 s only in
    // tests, which cannot wait for the RFC's floor.
    int min_se_s = kRfcMinSessionExpires;
};

enum class Refresher { kNone, kUac, kUas };

// A Session-Expires header: delta-seconds and the refresher parameter.
struct SessionExpires {
    int seconds = 0;
    Refresher refresher = Refresher::kNone;
};

// The Session-Expires (or compact "x") of `message`; nullopt when absent or unreadable.
std::optional<SessionExpires> ReadSessionExpires(osip_message_t* message);
// The delta-seconds of Min-SE; 0 when absent.
int ReadMinSe(osip_message_t* message);
// Whether a Supported (compact "k") header of `message` lists `tag`.
bool SupportsOption(osip_message_t* message, const char* tag);
// Whether a Require header of `message` lists `tag`.
bool RequiresOption(osip_message_t* message, const char* tag);
// Whether the Allow headers of `message` list `method`; nullopt when it has no Allow.
std::optional<bool> AllowsMethod(osip_message_t* message, const char* method);
// Adds `tag` to the Supported header of `message` unless it lists it already.
void AddSupportedOption(osip_message_t* message, const char* tag);
// "1800;refresher=uac" and the like.
std::string SessionExpiresText(int seconds, Refresher refresher);
// The Min-SE a request needs to be told in a 422 (RFC 4028 8): our minimum when its
// Session-Expires asks for less, else 0.
int SessionIntervalTooSmall(osip_message_t* request, const SessionTimerSettings& settings);

// The session timer of one dialog (RFC 4028 10): when we are the refresher, the refresh goes out
// at half the interval; when the peer is, the session ends with a BYE shortly before the
// interval passes without one.
struct SessionTimer {
    int interval_s = 0;  // 0: the session does not expire
    bool we_refresh = false;
    bool by_update = false;   // the peer allows UPDATE: refreshes go without SDP
    bool refreshing = false;  // our refresh waits for its answer
    Clock::time_point due{};  // the next refresh, or the end of the session

    bool active() const { return interval_s > 0; }
    // (Re)starts the timer after a successful refresh (or the 2xx that set it up) at `now`.
    void Start(int interval, bool refresher, Clock::time_point now);
    void Stop() { *this = SessionTimer{}; }
};

}  // namespace orvale::sip

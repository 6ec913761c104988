// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the server of the default account answers. A keep-alive ping left unanswered, a
// REGISTER or an INVITE that gets no answer at all marks the server lost: the registration fails
// once with the reason, and pings then go out with growing pauses (1, 2, 4 ... 30 s, with
// jitter) until one is answered, which brings a fresh REGISTER at once.
#include <algorithm>
#include <random>

#include "common/log.h"
#include "core/ua_core.h"
#include "signalling/signalling.h"

namespace orvale {
namespace {

constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 30000;

// `ms` with up to a fifth either way, so that clients that lost one server do not come back to
// it all at once.
long long Jittered(int ms)
{
    static std::mt19937 generator{std::random_device{}()};
    return static_cast<long long>(ms * std::uniform_real_distribution<double>(0.8, 1.2)(generator));
}

void ScheduleRetry(ProxyConfig* config, long long now)
{
    config->retry_at_ms = now + Jittered(config->retry_pause_ms);
    config->retry_pause_ms = std::min(config->retry_pause_ms * 2, kLongestRetryMs);
}

}  // namespace

void service_request_sent(ProxyConfig* config, long long now)
{
    if (config->ping_sent_ms < 0) {
        config->ping_sent_ms = now;
    }
}

void service_answered(ProxyConfig* config)
{
    config->ping_sent_ms = -1;
    config->silence_reported = false;
    if (!config->lost) {
        return;
    }
    config->lost = false;
    LogMessage("The server %s answers again: registering at once.", config->server_address.c_str());
    ua_core_display_status(config->core, "The server answers again.");
    config->commit = config->reg_sendregister;
}

void service_silent(ProxyConfig* config, const char* reason, long long now)
{
    config->ping_sent_ms = -1;
    if (config->lost || config->silence_reported) {
        return;
    }
    config->silence_reported = true;
    // A login that never got through is not retried behind the user's back: it fails once.
    config->lost = config->ever_registered;
    config->lost_since_ms = now;
    config->retry_pause_ms = kFirstRetryMs;
    ScheduleRetry(config, now);
    LogWarning("The server %s is lost: %s", config->server_address.c_str(), reason);
    ua_core_display_status(config->core, reason);
    config->last_status_code = kServiceLostCode;
    config->failure_kind = kRegistrationFailureNoResponse;
    proxy_config_set_registration(config, false, kRegistrationFailed, reason, kServiceLostCode);
}

void service_tick(UaCore* core, long long now)
{
    ProxyConfig* config = ua_core_get_default_proxy(core);
    if (config == nullptr) {
        return;
    }
    if (config->ping_sent_ms >= 0 && now - config->ping_sent_ms >= kServiceAnswerMs) {
        service_silent(config, kServiceLostText, now);
    }
    if (config->lost && now >= config->retry_at_ms) {
        ScheduleRetry(config, now);
        ua_core_send_quality_ping(core);
    }
}

long long service_next_ms(UaCore* core, long long now)
{
    const ProxyConfig* config = ua_core_get_default_proxy(core);
    long long next = -1;
    auto at = [&next, now](long long when) {
        const long long ms = std::max(0LL, when - now);
        next = next < 0 ? ms : std::min(next, ms);
    };
    if (config != nullptr && config->ping_sent_ms >= 0) {
        at(config->ping_sent_ms + kServiceAnswerMs);
    }
    if (config != nullptr && config->lost) {
        at(config->retry_at_ms);
    }
    return next;
}

bool ua_core_proxy_lost(UaCore* core, const ProxyConfig* config)
{
    if (config == nullptr) {
        config = ua_core_get_default_proxy(core);
    }
    return config != nullptr && config->lost;
}

}  // namespace orvale

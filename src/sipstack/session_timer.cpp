// SPDX-License-Identifier: GPL-3.0-or-later
// Session timers (RFC 4028): header reading and writing, and the timer of a dialog.
#include "sipstack/session_timer.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "sipstack/osip_ptr.h"

namespace orvale::sip {
namespace {

// Returns the text without leading or trailing spaces and tabs; text made only of them, or empty,
// gives an empty string. When a non-blank character exists, `b` is at or after `a`, so the length
// `b - a + 1` is at least 1.
std::string Trim(const std::string& text)
{
    const size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    const size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

// Every value of the generic headers named `name` or `compact` (case-insensitive).
std::vector<std::string> HeaderValues(osip_message_t* message, const char* name,
                                      const char* compact)
{
    // Values come out in order: all full-name headers first, then all compact ones. A message
    // without such headers, or a null message, gives an empty vector.
    std::vector<std::string> out;
    if (message == nullptr)
        return out;
    for (const char* which : {name, compact}) {
        if (which == nullptr)
            continue;
        osip_header_t* header = nullptr;
        // The lookup returns the position where it found a match, or a negative value when there
        // is none. The `++pos` resumes the search after that header, so each header is read once.
        for (int pos = 0; (pos = osip_message_header_get_byname(message, which, pos, &header)) >= 0;
             ++pos) {
            if (header != nullptr && header->hvalue != nullptr)
                out.emplace_back(header->hvalue);
        }
    }
    return out;
}

// Whether a comma-separated list in any of `values` holds `token` (case-insensitive).
bool ListHolds(const std::vector<std::string>& values, const char* token)
{
    for (const std::string& value : values) {
        size_t start = 0;
        // `<=` rather than `<` makes the loop also test the empty piece after a trailing comma. An
        // empty value is tested once as an empty token. For "INVITE, ACK" with token "ack", the
        // first piece fails, then " ACK" is trimmed to "ACK" and matches.
        while (start <= value.size()) {
            size_t end = value.find(',', start);
            if (end == std::string::npos)
                end = value.size();
            if (strcasecmp(Trim(value.substr(start, end - start)).c_str(), token) == 0)
                return true;
            start = end + 1;
        }
    }
    return false;
}

// The leading delta-seconds of a header value ("90;x=y"); 0 when there is none.
int LeadingSeconds(const std::string& value)
{
    const std::string text = Trim(value);
    // A sign, letter or blank value gives 0, so "-5" or "+5" count as no delta-seconds. Callers
    // treat 0 as absent.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return 0;
    const long seconds = std::strtol(text.c_str(), nullptr, 10);
    // `strtol` stops at the first non-digit, so "90;x=y" gives 90. An overflowing number comes
    // back as LONG_MAX and is clamped to 2^30, which keeps the result inside `int`.
    return static_cast<int>(std::clamp<long>(seconds, 0, 1L << 30));
}

}  // namespace

std::optional<SessionExpires> ReadSessionExpires(osip_message_t* message)
{
    // Only the first Session-Expires header is read; later ones are ignored.
    const std::vector<std::string> values = HeaderValues(message, "session-expires", "x");
    if (values.empty())
        return std::nullopt;
    SessionExpires out;
    out.seconds = LeadingSeconds(values.front());
    // A zero or non-numeric interval makes the whole header count as unreadable rather than as an
    // interval of 0.
    if (out.seconds <= 0)
        return std::nullopt;
    std::string params = values.front();
    const size_t semi = params.find(';');
    // Everything after the first ';' is the parameter list. "1800;refresher=uac" leaves
    // "refresher=uac"; with no ';' the loop below does not run.
    params = semi == std::string::npos ? "" : params.substr(semi + 1);
    size_t start = 0;
    while (start < params.size()) {
        size_t end = params.find(';', start);
        if (end == std::string::npos)
            end = params.size();
        const std::string param = Trim(params.substr(start, end - start));
        const size_t eq = param.find('=');
        if (eq != std::string::npos &&
            strcasecmp(Trim(param.substr(0, eq)).c_str(), "refresher") == 0) {
            const std::string who = Trim(param.substr(eq + 1));
            if (strcasecmp(who.c_str(), "uac") == 0)
                out.refresher = Refresher::kUac;
            else if (strcasecmp(who.c_str(), "uas") == 0)
                out.refresher = Refresher::kUas;
        }
        start = end + 1;
    }
    return out;
}

int ReadMinSe(osip_message_t* message)
{
    const std::vector<std::string> values = HeaderValues(message, "min-se", nullptr);
    // Only the first Min-SE counts; an unreadable value also gives 0, the same as absence.
    return values.empty() ? 0 : LeadingSeconds(values.front());
}

bool SupportsOption(osip_message_t* message, const char* tag)
{
    return ListHolds(HeaderValues(message, "supported", "k"), tag);
}

bool RequiresOption(osip_message_t* message, const char* tag)
{
    return ListHolds(HeaderValues(message, "require", nullptr), tag);
}

std::optional<bool> AllowsMethod(osip_message_t* message, const char* method)
{
    if (message == nullptr)
        return std::nullopt;
    // The parser keeps Allow in its own list; a message built here may hold it as a plain header.
    std::vector<std::string> values = HeaderValues(message, "allow", nullptr);
    // The parser stores parsed Allow headers in `allows`, so their values are added to any generic
    // Allow headers found above before the search.
    const int count = osip_list_size(&message->allows);
    for (int i = 0; i < count; ++i) {
        auto* allow = static_cast<osip_allow_t*>(osip_list_get(&message->allows, i));
        if (allow != nullptr && allow->value != nullptr)
            values.emplace_back(allow->value);
    }
    // nullopt tells a caller that the peer stated nothing, which differs from an Allow list that
    // leaves the method out.
    if (values.empty())
        return std::nullopt;
    return ListHolds(values, method);
}

void AddSupportedOption(osip_message_t* message, const char* tag)
{
    // The check stops a second copy of the tag. When the tag is new, a separate Supported header
    // is added rather than the tag being appended to an existing one.
    if (message == nullptr || SupportsOption(message, tag))
        return;
    osip_message_set_header(message, "Supported", tag);
    // Marks the message so that its next printing is rebuilt from the edited headers.
    osip_message_force_update(message);
}

std::string SessionExpiresText(int seconds, Refresher refresher)
{
    // With kNone no refresher parameter is written: (1800, kNone) gives "1800", and (90, kUas)
    // gives "90;refresher=uas".
    std::string text = std::to_string(seconds);
    if (refresher == Refresher::kUac)
        text += ";refresher=uac";
    else if (refresher == Refresher::kUas)
        text += ";refresher=uas";
    return text;
}

int SessionIntervalTooSmall(osip_message_t* request, const SessionTimerSettings& settings)
{
    const std::optional<SessionExpires> asked = ReadSessionExpires(request);
    // With `min_se_s` at 90, a request asking for 60 gives 90 and one asking for 1800 gives 0. A
    // request with no readable Session-Expires also gives 0, so it is never refused for this
    // reason.
    return asked && asked->seconds < settings.min_se_s ? settings.min_se_s : 0;
}

void SessionTimer::Start(int interval, bool refresher, Clock::time_point now)
{
    interval_s = interval;
    we_refresh = refresher;
    // Any refresh that was still waiting for its answer is forgotten, because this call marks a
    // new session interval.
    refreshing = false;
    if (refresher) {
        // RFC 4028 10: the refresher sends its refresh at half the interval.
        due = now + std::chrono::milliseconds(interval * 500LL);
    } else {
        // The other side sends a BYE before the session would expire: the lesser of 32 s and a
        // third of the interval ahead of it.
        const int margin = std::min(32, interval / 3);
        // For 1800 s the margin is min(32, 600) = 32, so the end is due after 1768 s. For 60 s the
        // margin is 20, so it is due after 40 s.
        due = now + std::chrono::seconds(interval - margin);
    }
}

}  // namespace orvale::sip

// SPDX-License-Identifier: GPL-3.0-or-later
// Names of the settings of the implementation and the rules their values must follow. Shared by
// the program and by the build-time generator of the scrambled table.
#include <arpa/inet.h>

#include <array>
#include <cstdlib>

#include "common/settings.h"

namespace orvale {
namespace {

// Position i holds the text key of the Setting whose value is i: SettingKey indexes this array by
// the enumerator and SettingFromKey casts a position back to a Setting, so this order must follow
// the order of the enumeration.
constexpr std::array<const char*, kSettingCount> kKeys = {
    "app_name",       "crash_name",     "service_key",    "db_key",
    "constants_key",  "hotline_number", "voice_test_number", "web_site",
    "account_page",   "balance_script", "recharge_page",  "password_page",
    "register_page",  "fallback_server", "default_server_host", "support_address",
    "presence_dtd",   "probe_ipv4",     "probe_ipv6",     "media_timeout",
};

// True for any byte below 0x20 and for 0x7f, so a tab counts as a control character; bytes from
// 0x80 up pass, so UTF-8 text is accepted.
bool HasControl(std::string_view value)
{
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

bool HasSpace(std::string_view value)
{
    // Only space and tab count as blanks here; other whitespace is caught by HasControl wherever a
    // check calls both.
    return value.find_first_of(" \t") != std::string_view::npos;
}

std::optional<std::string> CheckWebAddress(std::string_view value)
{
    if (!(value.starts_with("http://") || value.starts_with("https://"))) {
        return "must be an http:// or https:// address";
    }
    if (HasSpace(value) || HasControl(value)) {
        return "must not contain blanks or control characters";
    }
    return std::nullopt;
}

std::optional<std::string> CheckNumber(std::string_view value)
{
    // A '+' is accepted at any position, not only first: "12+3" passes, as does a lone "#".
    if (value.empty() || value.size() > 32) {
        return "must be a number of 1 to 32 characters";
    }
    for (char c : value) {
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+')) {
            return "must contain only digits, '*', '#' and '+'";
        }
    }
    return std::nullopt;
}

std::optional<std::string> CheckKey(std::string_view value, bool mayBeEmpty)
{
    if (value.empty() && !mayBeEmpty) {
        return "must not be empty";
    }
    // The limit counts bytes, not characters; an empty value is refused only when mayBeEmpty is
    // false.
    if (value.size() > 255) {
        return "must be at most 255 bytes";
    }
    return std::nullopt;
}

std::optional<std::string> CheckHostPort(std::string_view value)
{
    // The last colon splits host from port, so "[::1]:5060" gives host "[::1]" and port 5060;
    // "host:" and ":5060" are refused here.
    const size_t colon = value.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == value.size()) {
        return "must be HOST:PORT";
    }
    if (HasSpace(value) || HasControl(value)) {
        return "must not contain blanks or control characters";
    }
    int port = 0;
    for (char c : value.substr(colon + 1)) {
        // Testing port before adding the digit ends the loop once the value has already passed
        // 65535, so a long run of digits cannot overflow the int; "host:70000" reaches 70000 only
        // after its last digit and is refused below.
        if (c < '0' || c > '9' || port > 65535) {
            return "must end in a port number from 1 to 65535";
        }
        port = port * 10 + (c - '0');
    }
    // Catches a port of zero, as in "host:0" or "host:000", and a value that passed 65535 on the
    // last digit.
    if (port < 1 || port > 65535) {
        return "must end in a port number from 1 to 65535";
    }
    return std::nullopt;
}

std::optional<std::string> CheckAddress(std::string_view value, int family)
{
    // inet_pton needs a NUL-terminated string, which a string_view does not promise; the 16-byte
    // buffer fits an IPv6 address, the larger of the two families.
    const std::string text(value);
    unsigned char buffer[16];
    // inet_pton returns 1 only for a valid numeric address of that family, so host names fail, as
    // does an IPv4 address checked with AF_INET6.
    if (inet_pton(family, text.c_str(), buffer) != 1) {
        return family == AF_INET ? "must be a numeric IPv4 address" : "must be a numeric IPv6 address";
    }
    return std::nullopt;
}

// A count of seconds from 0 to one day.
std::optional<std::string> CheckSeconds(std::string_view value)
{
    // Five digits at most keeps atoi in range before the comparison: "86400" passes, "86401" and
    // "99999" fail, "123456" fails on length; leading zeros are allowed, so "00030" means 30.
    if (value.empty() || value.size() > 5 ||
        value.find_first_not_of("0123456789") != std::string_view::npos ||
        std::atoi(std::string(value).c_str()) > 86400) {
        return "must be a number of seconds from 0 to 86400";
    }
    return std::nullopt;
}

// A name that becomes a file or folder name: no separators, no "." or "..".
std::optional<std::string> CheckFileName(std::string_view value)
{
    if (value.empty() || value.size() > 64) {
        return "must be a name of 1 to 64 bytes";
    }
    // Only the exact names "." and ".." are refused; "..a" or "a." pass.
    if (value == "." || value == ".." || value.find_first_of("/\\") != std::string_view::npos) {
        return "must be usable as a file name (no '/', '\\', '.' or '..')";
    }
    if (HasControl(value)) {
        return "must not contain control characters";
    }
    return std::nullopt;
}

}  // namespace

const char* SettingKey(Setting setting)
{
    // No range check: setting must be one of the kSettingCount enumerators.
    return kKeys[static_cast<size_t>(setting)];
}

std::optional<Setting> SettingFromKey(std::string_view key)
{
    // Linear scan with exact, case-sensitive comparison; the caller trims the key first.
    for (size_t i = 0; i < kKeys.size(); ++i) {
        if (key == kKeys[i]) {
            return static_cast<Setting>(i);
        }
    }
    return std::nullopt;
}

bool IsSecretSetting(Setting setting)
{
    return setting == Setting::ServiceKey || setting == Setting::DbKey ||
           setting == Setting::ConstantsKey;
}

std::optional<std::string> ValidateSetting(Setting setting, std::string_view value)
{
    switch (setting) {
    case Setting::AppName:
    case Setting::CrashName:
        return CheckFileName(value);
    case Setting::ServiceKey:
    case Setting::ConstantsKey:
        return CheckKey(value, false);
    case Setting::DbKey:
        return CheckKey(value, true);  // an empty pass phrase means plain database files
    case Setting::HotlineNumber:
    case Setting::VoiceTestNumber:
        return CheckNumber(value);
    case Setting::WebSite:
    case Setting::AccountPage:
    case Setting::BalanceScript:
    case Setting::RechargePage:
    case Setting::PasswordPage:
    case Setting::RegisterPage:
    case Setting::PresenceDtd:
        return CheckWebAddress(value);
    case Setting::FallbackServer:
        return CheckHostPort(value);
    case Setting::DefaultServerHost:
        // Besides blanks and control characters, ';' and ',' are refused so the value names one
        // host; no other syntax is checked.
        if (value.empty() || HasSpace(value) || HasControl(value) ||
            value.find_first_of(";,") != std::string_view::npos) {
            return "must be a host name or address";
        }
        return std::nullopt;
    case Setting::SupportAddress:
        if (value.empty() || HasControl(value)) {
            return "must be a non-empty line of text";
        }
        return std::nullopt;
    case Setting::ProbeIpv4:
        return CheckAddress(value, AF_INET);
    case Setting::ProbeIpv6:
        return CheckAddress(value, AF_INET6);
    case Setting::MediaTimeout:
        return CheckSeconds(value);
    }
    // Reached only for a value outside the listed enumerators, since every case returns.
    return "unknown setting";
}

}  // namespace orvale

#include "common/settings_text.h"

namespace orvale {
namespace {

std::string_view Trim(std::string_view text)
{
    // Drops spaces and tabs at both ends: in "  ab \t" first is 2 and last is 3, giving "ab"; an
    // all-blank text gives an empty view.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string LineError(std::string_view source, int line, const std::string& reason)
{
    return std::string(source) + ":" + std::to_string(line) + ": " + reason;
}

}  // namespace

std::optional<std::string> ParseSettingsText(std::string_view text, std::string_view source,
                                             SettingValues& out)
{
    // Every slot is cleared first, so a setting the text does not name stays empty and values from
    // an earlier use of out never remain.
    out = {};
    int lineNumber = 0;
    size_t start = 0;
    // One pass per line; a final line without '\n' is still read because end falls back to
    // text.size(), and an empty text returns no error with every slot empty.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // One '\r' is removed so CRLF files parse like LF files.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string_view content = Trim(line);
        // A comment must start the trimmed line; a '#' later in a line stays part of the value.
        if (content.empty() || content.front() == '#') {
            continue;
        }
        if (content.find('\0') != std::string_view::npos) {
            return LineError(source, lineNumber, "contains a NUL byte");
        }
        const size_t equals = content.find('=');
        if (equals == std::string_view::npos) {
            return LineError(source, lineNumber, "expected key=value");
        }
        const std::string_view key = Trim(content.substr(0, equals));
        const std::string_view value = Trim(content.substr(equals + 1));
        const std::optional<Setting> setting = SettingFromKey(key);
        if (!setting) {
            return LineError(source, lineNumber, "unknown key '" + std::string(key) + "'");
        }
        auto& slot = out[static_cast<size_t>(*setting)];
        // A key given again is an error even with the same value; the first value is never
        // overwritten.
        if (slot) {
            return LineError(source, lineNumber, "key '" + std::string(key) + "' given twice");
        }
        // The trimmed value is validated and the reason is prefixed with the key, as in "SOURCE:7:
        // media_timeout must be a number of seconds from 0 to 86400".
        if (auto reason = ValidateSetting(*setting, value)) {
            return LineError(source, lineNumber, std::string(key) + " " + *reason);
        }
        slot = std::string(value);
    }
    return std::nullopt;
}

}  // namespace orvale

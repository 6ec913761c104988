// SPDX-License-Identifier: GPL-3.0-or-later
// Settings of the implementation: the built-in texts of the program (application name, keys,
// service numbers, web addresses, servers, probe addresses).
//
// They are compiled in RC4-scrambled under the constants key and are kept scrambled in memory;
// each request unscrambles one into the caller's own copy, so any thread may ask at any time. A
// provisioning file (simple key=value lines) replaces any of them at run time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvale {

enum class Setting {
    AppName,            // app_name: names the data folder, the main window, the lock
    CrashName,          // crash_name: titles crash boxes and names the dump file
    ServiceKey,         // service_key: scrambling key shared with the service
    DbKey,              // db_key: pass phrase of every database file
    ConstantsKey,       // constants_key: key under which these texts are kept scrambled
    HotlineNumber,      // hotline_number: customer-service number
    VoiceTestNumber,    // voice_test_number
    WebSite,            // web_site: also the prefix of the server-list and advertisement scripts
    AccountPage,        // account_page
    BalanceScript,      // balance_script
    RechargePage,       // recharge_page
    PasswordPage,       // password_page
    RegisterPage,       // register_page
    FallbackServer,     // fallback_server: "host:port" used when no server list is known
    DefaultServerHost,  // default_server_host: host of the built-in server-list entry
    SupportAddress,     // support_address: named in the crash report box
    PresenceDtd,        // presence_dtd: system identifier of the vendor presence document
    ProbeIpv4,          // probe_ipv4: routable address used to find the local address
    ProbeIpv6,          // probe_ipv6
    MediaTimeout,       // media_timeout: seconds of silence from the peer that end a call, 0 never
};
inline constexpr int kSettingCount = static_cast<int>(Setting::MediaTimeout) + 1;

// Port of the built-in server-list entry.
inline constexpr int kDefaultServerPort = 65061;

// The provisioning key of a setting ("app_name", ...), and the reverse lookup.
const char* SettingKey(Setting setting);
std::optional<Setting> SettingFromKey(std::string_view key);

// A setting that holds a count of seconds, as a number (the default when it is not one).
int GetSecondsSetting(Setting setting, int fallback);

// Keys and pass phrases are never printed.
bool IsSecretSetting(Setting setting);

// The current value, unscrambled into a new string.
std::string GetSetting(Setting setting);

// Checks a value for a setting; returns the reason when it is not acceptable.
std::optional<std::string> ValidateSetting(Setting setting, std::string_view value);

// Applies provisioning text: "key=value" lines, blank lines and lines starting with '#' ignored.
// Either every line is valid and all values are applied, or nothing changes and the error names
// the source and the line ("FILE:LINE: reason").
std::optional<std::string> ApplyProvisioning(std::string_view text, std::string_view sourceName);

// Reads and applies a provisioning file; an unreadable file is an error too.
std::optional<std::string> LoadProvisioningFile(const std::string& path);

// Applies the file given on the command line (--provision FILE) when `commandLinePath` is not
// empty, else the file named by the variable ORVALE_PROVISION, if any.
std::optional<std::string> LoadProvisioning(const std::string& commandLinePath);

// Back to the values compiled into the program.
void ResetSettingsToBuiltIn();

// One "key=value" line per setting, keys and pass phrases masked, for --version style output.
std::string DescribeSettings();

}  // namespace orvale

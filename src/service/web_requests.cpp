// SPDX-License-Identifier: GPL-3.0-or-later
// Web script requests, page addresses and answer parsing.
#include "service/web_requests.h"

#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/settings.h"
#include "service/http_get.h"

namespace orvale {
namespace {

// Builds the addresses of the service's web scripts and browser pages from the settings, and reads
// the scripts' answers. Each address is a setting value followed by name=value pairs from Query,
// where only the value is percent-encoded; the addresses that carry a password carry
// PasswordDigest of it instead. The Fetch functions build an address, call HttpGet with the
// script's size limit and an optional cancel flag, and pass the text to ParseAdvertisement or
// ParseBalance. RebaseServiceAddresses gathers the new address settings as key=value lines and
// applies them in one ApplyProvisioning call.
std::string Query(std::string_view name, std::string_view value)
{
    std::string text(name);
    text += '=';
    text += PercentEncode(value);
    return text;
}

}  // namespace

std::string PasswordDigest(std::string_view password)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // MD5 yields 16 bytes, so the loop below writes 32 hex digits.
    EVP_Digest(password.data(), password.size(), md, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        // `two` holds two digits and the terminator; each byte prints as exactly two lowercase
        // digits, e.g. 0x0a as "0a".
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

std::string PercentEncode(std::string_view value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        // Taken as unsigned so bytes above 127 index kHex correctly: a space becomes "%20" and the
        // byte 0xE9 becomes "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            // High nibble first, then low nibble: '/' (0x2F) gives "%2F".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string ServerListUrl(std::string_view account)
{
    return GetSetting(Setting::WebSite) + "get_srv_list.php?" + Query("username", account);
}

std::string AdvertisementUrl(std::string_view account)
{
    return GetSetting(Setting::WebSite) + "get_ad_info.php?" + Query("username", account) + "&" +
           Query("version", kClientVersion);
}

std::string BalanceUrl(std::string_view account, std::string_view password)
{
    // BalanceScript is a complete script address, so only "?" joins it to the query.
    return GetSetting(Setting::BalanceScript) + "?" + Query("username", account) + "&" +
           Query("password", PasswordDigest(password));
}

std::string WebSitePageUrl()
{
    return GetSetting(Setting::WebSite);
}

std::string RegistrationPageUrl()
{
    return GetSetting(Setting::RegisterPage);
}

std::string PasswordPageUrl()
{
    return GetSetting(Setting::PasswordPage);
}

std::string PasswordPageUrlFor(std::string_view account)
{
    return GetSetting(Setting::PasswordPage) + "?" + Query("username", account);
}

std::string RechargePageUrl(std::string_view account)
{
    return GetSetting(Setting::RechargePage) + "?" + Query("username", account);
}

std::string AccountPageUrl(std::string_view account, std::string_view password)
{
    // The page receives the digest, never the password itself; an account "a b" is sent as
    // username=a%20b.
    return GetSetting(Setting::AccountPage) + "?" + Query("username", account) + "&" +
           Query("password", PasswordDigest(password));
}

std::optional<std::string> RebaseServiceAddresses(std::string_view base)
{
    // The old site is read before anything is applied, so every prefix test below compares against
    // the address in force now.
    const std::string old = GetSetting(Setting::WebSite);
    // The first line always sets the web site itself to `base`, whether or not any other address
    // follows it.
    std::string text = std::string(SettingKey(Setting::WebSite)) + "=" + std::string(base) + "\n";
    for (const Setting s : {Setting::AccountPage, Setting::BalanceScript, Setting::RechargePage,
                            Setting::PasswordPage, Setting::RegisterPage}) {
        const std::string value = GetSetting(s);
        if (!old.empty() && value.rfind(old, 0) == 0) {
            text += std::string(SettingKey(s)) + "=" + std::string(base) +
                    value.substr(old.size()) + "\n";
        }
    }
    return ApplyProvisioning(text, "--web");
}

std::optional<Advertisement> ParseAdvertisement(std::string_view answer)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // The loop stops after three pieces, so the third ends at the next '#': "T#B#U#x" gives title
    // T, buttons B, url U, and x is dropped; "T#B" has only two pieces and gives nothing; "T#B#"
    // gives an empty url.
    while (pieces.size() < 3) {
        const size_t hash = answer.find('#', start);
        if (hash == std::string_view::npos) {
            pieces.push_back(answer.substr(start));
            break;
        }
        pieces.push_back(answer.substr(start, hash - start));
        start = hash + 1;
    }
    if (pieces.size() < 3) {
        return std::nullopt;
    }
    return Advertisement{std::string(pieces[0]), std::string(pieces[1]), std::string(pieces[2])};
}

double ParseBalance(std::string_view answer)
{
    size_t i = 0;
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand
    // first.
    while (i < answer.size() &&
           (answer[i] == ' ' || answer[i] == '\t' || answer[i] == '\r' || answer[i] == '\n')) {
        ++i;
    }
    if (i < answer.size() && answer[i] == '+') {
        ++i;
    }
    double value = 0.0;
    // Parsing stops at the first character that cannot continue the number, so " 12.5 left" gives
    // 12.5, while "abc" fails and yields 0.
    const auto [end, ec] = std::from_chars(answer.data() + i, answer.data() + answer.size(), value,
                                           std::chars_format::general);
    (void)end;
    // A value too large for double reports result_out_of_range and yields 0; isfinite also turns a
    // parsed "inf" or "nan" into 0.
    if (ec != std::errc() || !std::isfinite(value)) {
        return 0.0;
    }
    return value;
}

std::string FormatBalance(double amount)
{
    char text[64];
    // printf rounds to two decimals: 3.456 gives "3.46", 12.5 gives "12.50".
    std::snprintf(text, sizeof text, "%.2f", amount);
    return text;
}

std::string FetchServerList(std::string_view account, const std::atomic<bool>* cancel)
{
    std::optional<std::string> answer =
        HttpGet(ServerListUrl(account), kServerListAnswerMax, cancel);
    // A failed or cancelled request and an empty answer both come back as an empty text.
    return answer ? *answer : std::string();
}

namespace {

std::optional<Advertisement> AdvertisementOf(std::string_view account,
                                             const std::atomic<bool>* cancel)
{
    std::optional<std::string> answer =
        HttpGet(AdvertisementUrl(account), kAdvertisementAnswerMax, cancel);
    if (!answer || answer->empty()) {
        return std::nullopt;
    }
    // The answer was read into a cleared buffer and is used as a C text.
    answer->resize(std::char_traits<char>::length(answer->c_str()));
    return ParseAdvertisement(*answer);
}

double BalanceOf(std::string_view account, std::string_view password,
                 const std::atomic<bool>* cancel)
{
    std::optional<std::string> answer =
        HttpGet(BalanceUrl(account, password), kBalanceAnswerMax, cancel);
    // No answer and an answer that is not a number both give 0, so a caller cannot tell them
    // apart.
    return answer ? ParseBalance(*answer) : 0.0;
}

}  // namespace

std::optional<Advertisement> FetchAdvertisement(std::string_view account)
{
    // nullptr: this request is never cancelled.
    return AdvertisementOf(account, nullptr);
}

double FetchBalance(std::string_view account, std::string_view password)
{
    return BalanceOf(account, password, nullptr);
}

std::optional<Advertisement> FetchAdvertisementCancellable(std::string_view account,
                                                           const std::atomic<bool>& cancel)
{
    return AdvertisementOf(account, &cancel);
}

double FetchBalanceCancellable(std::string_view account, std::string_view password,
                               const std::atomic<bool>& cancel)
{
    return BalanceOf(account, password, &cancel);
}

}  // namespace orvale

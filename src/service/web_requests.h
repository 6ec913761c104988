// SPDX-License-Identifier: GPL-3.0-or-later
// The service's web scripts (server list, advertisement, balance) and the account pages opened in
// the browser: their addresses, the password digest, and how each answer is read.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace orvale {

// Largest answer taken from each script.
inline constexpr size_t kServerListAnswerMax = 1024;
inline constexpr size_t kAdvertisementAnswerMax = 2048;
inline constexpr size_t kBalanceAnswerMax = 1024;

// Version sent with the advertisement request.
inline constexpr const char* kClientVersion = "4.8.3";

// MD5 of the password's bytes as 32 lowercase hexadecimal digits.
std::string PasswordDigest(std::string_view password);

// RFC 3986 percent-encoding of a query value: letters, digits and "-._~" stay as they are.
std::string PercentEncode(std::string_view value);

// Addresses of the three scripts.
std::string ServerListUrl(std::string_view account);
std::string AdvertisementUrl(std::string_view account);
std::string BalanceUrl(std::string_view account, std::string_view password);

// Addresses of the pages opened in the browser.
std::string WebSitePageUrl();
std::string RegistrationPageUrl();
std::string PasswordPageUrl();
std::string PasswordPageUrlFor(std::string_view account);
std::string RechargePageUrl(std::string_view account);
std::string AccountPageUrl(std::string_view account, std::string_view password);

// Points the service's addresses at another base: the web site becomes `base` and every other
// address that began with the old web site now begins with `base`. Returns the error of the
// settings when `base` is not acceptable.
std::optional<std::string> RebaseServiceAddresses(std::string_view base);

// The advertisement: title, button texts and the page address.
struct Advertisement {
    std::string title;
    std::string buttons;
    std::string url;
};

// An answer split at "#" makes an advertisement when it has at least three pieces (the first
// three are taken); otherwise there is none.
std::optional<Advertisement> ParseAdvertisement(std::string_view answer);

// The leading decimal number of the answer; 0 when it is empty or not a number.
double ParseBalance(std::string_view answer);
// The amount with two decimals ("12.50").
std::string FormatBalance(double amount);

// The requests; each blocks its caller up to the time-out of HttpGet.
// The server-list text, or an empty text when the service gave none.
// A request given up through `cancel` is none.
std::string FetchServerList(std::string_view account, const std::atomic<bool>* cancel = nullptr);
std::optional<Advertisement> FetchAdvertisement(std::string_view account);
// 0 when the service gave no answer.
double FetchBalance(std::string_view account, std::string_view password);
// The same two, given up (as no answer) once `cancel` becomes true.
std::optional<Advertisement> FetchAdvertisementCancellable(std::string_view account,
                                                           const std::atomic<bool>& cancel);
double FetchBalanceCancellable(std::string_view account, std::string_view password,
                               const std::atomic<bool>& cancel);

}  // namespace orvale

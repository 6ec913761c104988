// SPDX-License-Identifier: GPL-3.0-or-later
// Accounts file reading.
#include "accounts.h"

#include <fstream>
#include <sstream>

namespace orvale::service_tool {
namespace {

// Accepts 1 to 64 ASCII letters, digits, '.', '_' or '-'.
bool ValidUser(const std::string& user)
{
    if (user.empty() || user.size() > 64) {
        return false;
    }
    for (const char c : user) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The password goes into a quoted text of kamailio's configuration.
bool ValidPassword(const std::string& password)
{
    // 1 to 128 characters, none of them a double quote, a backslash or a control character below
    // 0x20.
    if (password.empty() || password.size() > 128) {
        return false;
    }
    for (const char c : password) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

bool ValidBalance(const std::string& balance)
{
    if (balance.empty()) {
        return false;
    }
    // An optional leading '-' that is not the whole text, then digits with at most one '.'. For
    // example, "-3.5" passes, while "1.2.3" fails at the second dot and "-" alone fails.
    bool dot = false;
    for (size_t i = 0; i < balance.size(); ++i) {
        const char c = balance[i];
        if (c == '-' && i == 0 && balance.size() > 1) {
            continue;
        }
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

AccountsResult ParseAccounts(const std::string& text, const std::string& source)
{
    AccountsResult result;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Dropping a trailing CR lets files with CRLF line endings parse.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::string where = source + ":" + std::to_string(number) + ": ";
        // Splitting at the first and last colons lets a password hold colons but not a user. For
        // example, "ann:a:b:12.50" gives user "ann", password "a:b" and balance "12.50".
        const size_t first = line.find(':');
        const size_t last = line.rfind(':');
        if (first == std::string::npos || first == last) {
            result.error = where + "expected user:password:balance";
            return result;
        }
        const std::string user = line.substr(0, first);
        Account account{line.substr(first + 1, last - first - 1), line.substr(last + 1)};
        if (!ValidUser(user)) {
            result.error = where + "bad user name";
        } else if (!ValidPassword(account.password)) {
            result.error = where + "bad password";
        } else if (!ValidBalance(account.balance)) {
            result.error = where + "bad balance";
        } else if (result.accounts.count(user) != 0) {
            result.error = where + "user " + user + " listed twice";
        }
        // Any error empties the map, so callers never see a partial set of accounts.
        if (result.error) {
            result.accounts.clear();
            return result;
        }
        result.accounts[user] = std::move(account);
    }
    // A file with only blanks and comments is an error too.
    if (result.accounts.empty()) {
        result.error = source + ": no accounts";
    }
    return result;
}

AccountsResult LoadAccounts(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        AccountsResult result;
        result.error = path + ": cannot read the accounts file";
        return result;
    }
    std::stringstream text;
    text << in.rdbuf();
    // The whole file is read first and parsed with its path as the source named in error messages.
    return ParseAccounts(text.str(), path);
}

}  // namespace orvale::service_tool

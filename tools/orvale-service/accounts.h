// SPDX-License-Identifier: GPL-3.0-or-later
// Accounts of the stand-in service: "user:password:balance" lines.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace orvale::service_tool {

struct Account {
    std::string password;
    std::string balance;  // as written in the file, e.g. "12.50"
};

using Accounts = std::map<std::string, Account>;

// Reads the file; blank lines and lines starting with '#' are skipped. A line that is not
// "user:password:balance" with a user of letters, digits, '.', '_' or '-', a password without
// quotes or backslashes, and a decimal balance is an error ("FILE:LINE: reason").
struct AccountsResult {
    Accounts accounts;
    std::optional<std::string> error;
};
AccountsResult LoadAccounts(const std::string& path);
AccountsResult ParseAccounts(const std::string& text, const std::string& source);

}  // namespace orvale::service_tool

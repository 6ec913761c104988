// SPDX-License-Identifier: GPL-3.0-or-later
// Credentials of the accounts and their lookup by user name and realm.
#pragma once

#include <list>
#include <optional>
#include <string>
#include <string_view>

namespace orvale {

// An answered challenge for an entry that never worked counts; after three the fourth fails.
inline constexpr int kAuthMaxUsesUntilWorking = 3;

struct AuthInfo {
    std::optional<std::string> username;
    std::optional<std::string> realm;
    std::string userid;
    std::string password;
    std::optional<std::string> ha1;
    int usage = 0;
    bool works = false;
};

class AuthInfoStore {
public:
    // With a realm: the entry of that realm (the last one), else an entry without realm for the
    // user, else null. Without a realm: the single entry of the user, null when none or several.
    AuthInfo* Find(const std::optional<std::string>& username,
                   const std::optional<std::string>& realm);
    // Replaces an entry found for the same user name and realm; the new one starts unused.
    AuthInfo* Add(const AuthInfo& info);
    void Clear() { entries_.clear(); }
    const std::list<AuthInfo>& Entries() const { return entries_; }

private:
    std::list<AuthInfo> entries_;
};

// Realms are compared after dropping one pair of surrounding double quotes (at most 127
// characters each).
bool auth_realm_equal(std::string_view a, std::string_view b);

}  // namespace orvale

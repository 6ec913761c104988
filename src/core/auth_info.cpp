// SPDX-License-Identifier: GPL-3.0-or-later
// Credential store of the core.
#include "core/auth_info.h"

#include "common/log.h"

namespace orvale {
namespace {

std::string_view Unquoted(std::string_view text)
{
    // Truncation happens before the quote test, so a quoted realm longer than 127 characters loses
    // its closing quote and keeps its opening one.
    text = text.substr(0, 127);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

bool SameUser(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    // Two absent names match each other; an absent name never matches a given one.
    if (!a || !b) {
        return !a && !b;
    }
    return *a == *b;
}

}  // namespace

bool auth_realm_equal(std::string_view a, std::string_view b)
{
    return a == b || Unquoted(a) == Unquoted(b);
}

AuthInfo* AuthInfoStore::Find(const std::optional<std::string>& username,
                              const std::optional<std::string>& realm)
{
    if (realm) {
        AuthInfo* fallback = nullptr;
        AuthInfo* match = nullptr;
        // The loop runs to the end, so when several entries qualify, the last one in the list
        // wins, both for the realm match and for the realm-less fallback.
        for (auto& entry : entries_) {
            if (!SameUser(entry.username, username)) {
                continue;
            }
            if (!entry.realm) {
                fallback = &entry;
            } else if (auth_realm_equal(*entry.realm, *realm)) {
                match = &entry;
            }
        }
        return match != nullptr ? match : fallback;
    }
    AuthInfo* found = nullptr;
    for (auto& entry : entries_) {
        if (SameUser(entry.username, username)) {
            // A second entry for the same user makes the lookup ambiguous: null is returned, not
            // the first entry.
            if (found != nullptr) {
                LogWarning("There are several auth info for username '%s'",
                           username ? username->c_str() : "");
                return nullptr;
            }
            found = &entry;
        }
    }
    return found;
}

AuthInfo* AuthInfoStore::Add(const AuthInfo& info)
{
    // Since Find may fall back to the user's entry without realm, adding an entry with a realm can
    // replace that realm-less entry.
    AuthInfo* old = Find(info.username, info.realm);
    if (old != nullptr) {
        entries_.remove_if([old](const AuthInfo& entry) { return &entry == old; });
    }
    AuthInfo copy = info;
    copy.usage = 0;
    copy.works = false;
    entries_.push_back(std::move(copy));
    // A std::list keeps this pointer valid while other entries are added or removed.
    return &entries_.back();
}

}  // namespace orvale

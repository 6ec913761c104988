// SPDX-License-Identifier: GPL-3.0-or-later
// Saved logins: every account that logged in on this computer, kept in memory and mirrored in the
// keyed file login.dat. A password is kept in the file only when the user asked to have it
// remembered.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "data/cppsqlite3.h"

namespace orvale {

struct LoginRecord {
    int id = 0;
    std::string username;
    std::string password;
    int rember_me = 0;
    int auto_login = 0;
    long long last_login = 0;  // seconds since the epoch of the last login
    std::string record_path;   // empty: the account's default recording folder
};

class LoginStore {
public:
    // The process-wide store, created on first use.
    static LoginStore& Instance();

    LoginStore();
    ~LoginStore();
    LoginStore(const LoginStore&) = delete;
    LoginStore& operator=(const LoginStore&) = delete;

    // 0 when opened; -1 when it was open already (the list is then loaded again). `path` is in
    // the system's character set.
    int OpenLoginStore(const std::string& path);
    int CloseLoginStore();
    bool IsLoginStoreOpen() const { return open_; }

    // Appends the file's records, most recent login first; -1 when closed.
    int LoadLogins();
    LoginRecord* AddLogin(const LoginRecord& record);
    bool UpdateLogin(const LoginRecord& record);
    bool DeleteLogin(const LoginRecord* record);
    bool DeleteLoginByName(const std::string& username);
    LoginRecord* FindLogin(const std::string& username);
    int GetLoginCount() const { return static_cast<int>(records_.size()); }
    LoginRecord* GetLoginAt(int index);
    std::string GetRecordPath(const std::string& username, const std::string& fallback);
    void SetRecordPath(const std::string& username, const std::string& path);

    // The login time stamp source; seconds since the epoch unless replaced (tests).
    void SetClock(std::function<long long()> clock) { clock_ = std::move(clock); }

private:
    CppSQLite3DB db_;
    bool open_ = false;
    std::deque<std::unique_ptr<LoginRecord>> records_;
    std::function<long long()> clock_;
};

}  // namespace orvale

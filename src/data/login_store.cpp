// SPDX-License-Identifier: GPL-3.0-or-later
// The saved-logins store over the table login.
#include "data/login_store.h"

#include <ctime>
#include <vector>

#include "common/settings.h"
#include "data/folders.h"
#include "data/text_limits.h"

namespace orvale {
namespace {

// Created only when tableExists finds no table named login. LoadLogins, the INSERT and the UPDATE
// all use these column names, so a rename here must be made in all of them.
const char* const kCreateTable =
    "CREATE TABLE [login] ([id] INTEGER PRIMARY KEY, [username] CHAR(128), [password]  "
    "CHAR(128), [rember_me] INTEGER, [auto_login] INTEGER, [last_login] INTEGER,[record_path]  "
    "CHAR(2048));";

// A recording folder shorter than 4 characters counts as none.
std::string RecordPath(std::string_view path)
{
    // For example, "/tmp" (4 characters) is kept and cut to kPathTextMax, while "/a" becomes
    // empty, which GetRecordPath then replaces with its fallback.
    return path.size() < 4 ? std::string() : CutText(path, kPathTextMax);
}

// What the file keeps of the password: nothing unless the user asked to have it remembered.
std::string StoredPassword(const LoginRecord& record)
{
    // With rember_me 0 the row gets an empty password, while the record kept in memory still holds
    // the typed one.
    return record.rember_me != 0 ? CutText(record.password, kShortTextMax) : std::string();
}

}  // namespace

// Built on the first call; its destructor closes the file at program exit.
LoginStore& LoginStore::Instance()
{
    static LoginStore store;
    return store;
}

// The clock gives seconds since the epoch, which is what last_login holds and what LoadLogins
// orders by.
LoginStore::LoginStore() : clock_([] { return static_cast<long long>(std::time(nullptr)); }) {}

LoginStore::~LoginStore()
{
    CloseLoginStore();
}

int LoginStore::OpenLoginStore(const std::string& path)
{
    // A second open ignores `path`, rereads the file already open and returns -1.
    if (open_) {
        // Reload; a failing load leaves the list as it was.
        auto previous = std::move(records_);
        // LoadLogins appends to records_, so without this clear every row would appear twice.
        records_.clear();
        try {
            LoadLogins();
        } catch (...) {
            records_ = std::move(previous);
            throw;
        }
        return -1;
    }
    const std::string key = GetSetting(Setting::DbKey);
    db_.open(ToUtf8(path).c_str(), key.c_str(), static_cast<int>(key.size()));
    // A wrong key shows only at the first statement (tableExists here). The catch then closes the
    // connection and leaves the store closed with an empty list before rethrowing.
    try {
        if (!db_.tableExists("login")) {
            db_.execDML(kCreateTable);
        }
        // Set before LoadLogins, because LoadLogins returns -1 on a closed store.
        open_ = true;
        LoadLogins();
    } catch (...) {
        open_ = false;
        records_.clear();
        db_.close();
        throw;
    }
    return 0;
}

int LoginStore::CloseLoginStore()
{
    if (!open_) {
        return -1;
    }
    db_.close();
    open_ = false;
    records_.clear();
    return 0;
}

int LoginStore::LoadLogins()
{
    if (!open_) {
        return -1;
    }
    // Rows are collected apart from records_, so an exception mid-read appends nothing.
    std::vector<std::unique_ptr<LoginRecord>> loaded;
    CppSQLite3Query q = db_.execQuery("SELECT * FROM login ORDER BY last_login DESC;");
    for (; !q.eof(); q.nextRow()) {
        auto record = std::make_unique<LoginRecord>();
        record->id = q.getIntField("id", 0);
        record->username = CutText(q.getStringField("username", ""), kShortTextMax);
        record->password = CutText(q.getStringField("password", ""), kShortTextMax);
        record->record_path = RecordPath(q.getStringField("record_path", ""));
        record->rember_me = q.getIntField("rember_me", 0);
        // getInt64Field takes only an index, hence the fieldIndex lookup.
        record->last_login = q.getInt64Field(q.fieldIndex("last_login"), 0);
        record->auto_login = q.getIntField("auto_login", 0);
        loaded.push_back(std::move(record));
    }
    for (auto& record : loaded) {
        records_.push_back(std::move(record));
    }
    return static_cast<int>(loaded.size());
}

LoginRecord* LoginStore::AddLogin(const LoginRecord& record)
{
    auto copy = std::make_unique<LoginRecord>(record);
    copy->username = CutText(record.username, kShortTextMax);
    copy->password = CutText(record.password, kShortTextMax);
    copy->record_path = RecordPath(record.record_path);
    // On a closed store the record lives only in memory, keeping the caller's id and last_login.
    if (open_) {
        copy->last_login = clock_();
        db_.execDML(
            "INSERT INTO login (id, username, password, rember_me, auto_login, last_login, "
            "record_path) VALUES (NULL, ?, ?, ?, ?, ?, ?);",
            {copy->username, StoredPassword(*copy), copy->rember_me, copy->auto_login,
             copy->last_login, copy->record_path});
        // The 64-bit row id is narrowed to int.
        copy->id = static_cast<int>(db_.lastRowId());
    }
    records_.push_back(std::move(copy));
    return records_.back().get();
}

bool LoginStore::UpdateLogin(const LoginRecord& record)
{
    if (!open_) {
        return false;
    }
    const std::string username = CutText(record.username, kShortTextMax);
    // No row with this name means false and nothing changes. The WHERE updates every row with the
    // name, but only the first kept record is refreshed.
    if (db_.execScalar("SELECT count(*) FROM login WHERE username = ?;", {username}) <= 0) {
        return false;
    }
    const long long now = clock_();
    db_.execDML(
        "UPDATE login SET password = ?, rember_me = ?, auto_login = ?, last_login = ?, "
        "record_path = ? WHERE username = ?;",
        {StoredPassword(record), record.rember_me, record.auto_login, now,
         RecordPath(record.record_path), username});
    if (LoginRecord* kept = FindLogin(username)) {
        // The kept record follows the row, so a later look-up in this process reads what the
        // file holds (the auto-login mark and recording folder too).
        kept->rember_me = record.rember_me;
        kept->auto_login = record.auto_login;
        kept->record_path = RecordPath(record.record_path);
        kept->password = CutText(record.password, kShortTextMax);
        kept->last_login = now;
    }
    return true;
}

bool LoginStore::DeleteLogin(const LoginRecord* record)
{
    if (!open_ || record == nullptr) {
        return false;
    }
    // The row goes by id, but records_ is searched by pointer, so `record` must be one this store
    // handed out; it dangles after the erase.
    db_.execDML("DELETE FROM login WHERE id = ?;", {record->id});
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->get() == record) {
            records_.erase(it);
            break;
        }
    }
    return true;
}

bool LoginStore::DeleteLoginByName(const std::string& username)
{
    const LoginRecord* record = FindLogin(username);
    return record != nullptr && DeleteLogin(record);
}

LoginRecord* LoginStore::FindLogin(const std::string& username)
{
    for (auto& record : records_) {
        if (record->username == username) {
            return record.get();
        }
    }
    return nullptr;
}

LoginRecord* LoginStore::GetLoginAt(int index)
{
    // Valid indexes run from 0 to count-1. After a load they are ordered by newest last_login, and
    // added records follow at the end.
    if (index < 0 || index >= GetLoginCount()) {
        return nullptr;
    }
    return records_[static_cast<size_t>(index)].get();
}

std::string LoginStore::GetRecordPath(const std::string& username, const std::string& fallback)
{
    const LoginRecord* record = FindLogin(username);
    return record != nullptr && !record->record_path.empty() ? record->record_path : fallback;
}

void LoginStore::SetRecordPath(const std::string& username, const std::string& path)
{
    LoginRecord* record = FindLogin(username);
    if (record != nullptr) {
        record->record_path = RecordPath(path);
        // Keep the caller's reference stable: UpdateLogin writes into the kept record.
        const LoginRecord copy = *record;
        UpdateLogin(copy);
    }
}

}  // namespace orvale

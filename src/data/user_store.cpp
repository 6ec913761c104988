// SPDX-License-Identifier: GPL-3.0-or-later
// The contacts and call history store over the tables contacts and cdr.
#include "data/user_store.h"

#include <vector>

#include "common/settings.h"
#include "data/folders.h"
#include "data/text_limits.h"

namespace orvale {
namespace {

// Text columns are declared one byte wider than the cuts applied in code: CHAR(128) against
// kShortTextMax 127, CHAR(32) against 31, CHAR(2048) against 2047. SQLite does not enforce
// declared widths, so the CutText calls on every read and write are what bound the stored text.
const char* const kCreateContacts =
    "CREATE TABLE [contacts] ([id] INTEGER PRIMARY KEY, [name] CHAR(128), [mobile] CHAR(128), "
    "[office] CHAR(128), [home] CHAR(128), [sip_url] CHAR(128));";
const char* const kCreateCdr =
    "CREATE TABLE [cdr] ([id] INTEGER PRIMARY KEY, [type] INTEGER, [status] INTEGER, [duration] "
    "INTEGER, [name] CHAR(128), [number] CHAR(128), [start_date] CHAR(32), [record_path] "
    "CHAR(2048));";

// Removes the first element owning exactly this pointer. It compares addresses, not ids, so the
// record is destroyed and every pointer to it dangles afterwards; a pointer not in the deque
// leaves the deque unchanged.
template <typename Record>
void EraseRecord(std::deque<std::unique_ptr<Record>>& records, const Record* record)
{
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->get() == record) {
            records.erase(it);
            return;
        }
    }
}

// Bounds-checked index into the deque. A negative index, or one at or past the size, gives
// nullptr, so with three records indices 3 and -1 both yield nullptr and 2 gives the last record.
template <typename Record>
Record* RecordAt(std::deque<std::unique_ptr<Record>>& records, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= records.size()) {
        return nullptr;
    }
    return records[static_cast<size_t>(index)].get();
}

}  // namespace

UserStore& UserStore::Instance()
{
    // As a function-local static, the store is built on the first call, and its destructor, which
    // closes the file, runs at program exit.
    static UserStore store;
    return store;
}

UserStore::UserStore() = default;

UserStore::~UserStore()
{
    CloseUserStore();
}

int UserStore::OpenUserStore(const std::string& basePath)
{
    if (open_) {
        return -1;
    }
    // The key is passed together with its byte length rather than relying on c_str() alone for its
    // end.
    const std::string key = GetSetting(Setting::DbKey);
    // The open sits outside the try, so if it throws there is nothing to undo and the store stays
    // closed.
    db_.open(ToUtf8(basePath + ".dat").c_str(), key.c_str(), static_cast<int>(key.size()));
    try {
        if (!db_.tableExists("contacts")) {
            db_.execDML(kCreateContacts);
        }
        if (!db_.tableExists("cdr")) {
            db_.execDML(kCreateCdr);
        }
        // open_ must be true before the loads, because LoadContacts and LoadCallRecords return -1
        // while it is false.
        open_ = true;
        LoadContacts();
        LoadCallRecords();
    } catch (...) {
        // A failure in table creation or loading undoes the partial open: records loaded so far
        // are dropped and the file is closed. The exception is then rethrown, so the caller sees
        // the original error.
        open_ = false;
        contacts_.clear();
        calls_.clear();
        db_.close();
        throw;
    }
    return 0;
}

int UserStore::CloseUserStore()
{
    if (!open_) {
        return -1;
    }
    // Clearing the deques destroys every record, so any pointer returned by the Add, Find or Get
    // methods is invalid after closing.
    calls_.clear();
    contacts_.clear();
    db_.close();
    open_ = false;
    return 0;
}

int UserStore::LoadContacts()
{
    if (!open_) {
        return -1;
    }
    // Rows are gathered locally and appended to contacts_ only after the query has run to its end,
    // so an exception mid-query leaves contacts_ as it was. The result counts the rows read by
    // this call, not the total held.
    std::vector<std::unique_ptr<ContactRecord>> loaded;
    CppSQLite3Query q = db_.execQuery("SELECT * FROM contacts;");
    for (; !q.eof(); q.nextRow()) {
        auto record = std::make_unique<ContactRecord>();
        record->id = q.getIntField("id", 0);
        record->name = CutText(q.getStringField("name", ""), kShortTextMax);
        record->mobile = CutText(q.getStringField("mobile", ""), kShortTextMax);
        record->office = CutText(q.getStringField("office", ""), kShortTextMax);
        record->home = CutText(q.getStringField("home", ""), kShortTextMax);
        record->sip_url = CutText(q.getStringField("sip_url", ""), kShortTextMax);
        loaded.push_back(std::move(record));
    }
    for (auto& record : loaded) {
        contacts_.push_back(std::move(record));
    }
    return static_cast<int>(loaded.size());
}

int UserStore::LoadCallRecords()
{
    if (!open_) {
        return -1;
    }
    std::vector<std::unique_ptr<CallRecord>> loaded;
    // Descending id order keeps calls_ newest first. Rows 1, 2, 3 arrive as 3, 2, 1 and are
    // appended in that order, matching AddCallRecord's push_front.
    CppSQLite3Query q = db_.execQuery("SELECT * FROM cdr ORDER BY id DESC;");
    for (; !q.eof(); q.nextRow()) {
        auto record = std::make_unique<CallRecord>();
        record->id = q.getIntField("id", 0);
        record->type = q.getIntField("type", 0);
        record->status = q.getIntField("status", 0);
        record->duration = q.getIntField("duration", 0);
        record->name = CutText(q.getStringField("name", ""), kShortTextMax);
        record->number = CutText(q.getStringField("number", ""), kShortTextMax);
        record->start_date = CutText(q.getStringField("start_date", ""), kDateTextMax);
        record->record_path = CutText(q.getStringField("record_path", ""), kPathTextMax);
        loaded.push_back(std::move(record));
    }
    for (auto& record : loaded) {
        calls_.push_back(std::move(record));
    }
    return static_cast<int>(loaded.size());
}

ContactRecord* UserStore::AddContact(const std::string& name, const std::string& mobile,
                                     const std::string& office, const std::string& home,
                                     const std::string& sipUrl)
{
    auto record = std::make_unique<ContactRecord>();
    record->name = CutText(name, kShortTextMax);
    record->mobile = CutText(mobile, kShortTextMax);
    record->office = CutText(office, kShortTextMax);
    record->home = CutText(home, kShortTextMax);
    record->sip_url = CutText(sipUrl, kShortTextMax);
    // With the store closed, the record still joins the in-memory list but is not written and
    // keeps id 0. When open, SQLite assigns the id from the NULL in the INSERT, and it is read
    // back through lastRowId.
    if (open_) {
        db_.execDML(
            "INSERT INTO contacts (id, name, mobile, office, home, sip_url) "
            "VALUES (NULL, ?, ?, ?, ?, ?);",
            {record->name, record->mobile, record->office, record->home, record->sip_url});
        record->id = static_cast<int>(db_.lastRowId());
    }
    contacts_.push_back(std::move(record));
    return contacts_.back().get();
}

bool UserStore::UpdateContact(const ContactRecord* record)
{
    if (!open_ || record == nullptr) {
        return false;
    }
    // The fields are cut again because the caller may have edited the record after it was handed
    // out. Only the database row gets the cut text; the const record itself is left as it is.
    db_.execDML(
        "UPDATE contacts SET name = ?, mobile = ?, office = ?, home = ?, sip_url = ? "
        "WHERE id = ?;",
        {CutText(record->name, kShortTextMax), CutText(record->mobile, kShortTextMax),
         CutText(record->office, kShortTextMax), CutText(record->home, kShortTextMax),
         CutText(record->sip_url, kShortTextMax), record->id});
    return true;
}

bool UserStore::DeleteContact(const ContactRecord* record)
{
    if (!open_ || record == nullptr) {
        return false;
    }
    // The row is deleted before the record is erased, so if execDML throws, the record stays in
    // memory.
    db_.execDML("DELETE FROM contacts WHERE id = ?;", {record->id});
    EraseRecord(contacts_, record);
    return true;
}

ContactRecord* UserStore::FindContactByNumber(const std::string& number)
{
    // Compares exactly against the four number fields of each contact, in list order. The first
    // match wins, and names are never searched.
    for (auto& contact : contacts_) {
        if (contact->mobile == number || contact->home == number || contact->office == number ||
            contact->sip_url == number) {
            return contact.get();
        }
    }
    return nullptr;
}

int UserStore::GetNumberKind(const ContactRecord* contact, const std::string& number)
{
    // A null contact, a mobile match and no match all give 0, following CallRecord's type codes.
    // Mobile is checked first, so a number stored both as mobile and as office gives 0.
    if (contact == nullptr || contact->mobile == number) {
        return 0;
    }
    if (contact->office == number) {
        return 1;
    }
    if (contact->home == number) {
        return 2;
    }
    if (contact->sip_url == number) {
        return 3;
    }
    return 0;
}

ContactRecord* UserStore::GetContactAt(int index)
{
    return RecordAt(contacts_, index);
}

CallRecord* UserStore::AddCallRecord(int type, int status, int duration, const std::string& name,
                                     const std::string& number, const std::string& startDate,
                                     const std::string& recordPath)
{
    auto record = std::make_unique<CallRecord>();
    record->type = type;
    record->status = status;
    record->duration = duration;
    record->name = CutText(name, kShortTextMax);
    record->number = CutText(number, kShortTextMax);
    record->start_date = CutText(startDate, kDateTextMax);
    record->record_path = CutText(recordPath, kPathTextMax);
    if (open_) {
        db_.execDML(
            "INSERT INTO cdr (id, type, status, duration, name, number, start_date, "
            "record_path) VALUES (NULL, ?, ?, ?, ?, ?, ?, ?);",
            {record->type, record->status, record->duration, record->name, record->number,
             record->start_date, record->record_path});
        record->id = static_cast<int>(db_.lastRowId());
    }
    // push_front keeps the newest call at index 0, which is what GetLatestCallRecord and
    // GetCallRecordAt(0) return.
    calls_.push_front(std::move(record));
    return calls_.front().get();
}

bool UserStore::DeleteCallRecord(const CallRecord* record)
{
    if (!open_ || record == nullptr) {
        return false;
    }
    db_.execDML("DELETE FROM cdr WHERE id = ?;", {record->id});
    EraseRecord(calls_, record);
    return true;
}

bool UserStore::ClearCallRecords()
{
    if (!open_) {
        return false;
    }
    // Removes every row of cdr and then every in-memory call; all call pointers handed out earlier
    // are invalid afterwards.
    db_.execDML("DELETE FROM cdr ;");
    calls_.clear();
    return true;
}

CallRecord* UserStore::GetCallRecordAt(int index)
{
    return RecordAt(calls_, index);
}

CallRecord* UserStore::GetLatestCallRecord()
{
    // front() is the newest call because of the order that LoadCallRecords and AddCallRecord
    // maintain.
    return calls_.empty() ? nullptr : calls_.front().get();
}

}  // namespace orvale

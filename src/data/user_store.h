// SPDX-License-Identifier: GPL-3.0-or-later
// The logged-in account's address book and call history, kept in memory and mirrored in the
// account's keyed file.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "data/cppsqlite3.h"

namespace orvale {

struct ContactRecord {
    int id = 0;
    std::string name;
    std::string mobile;
    std::string office;
    std::string home;
    std::string sip_url;  // the contact's number or address on this calling service
};

struct CallRecord {
    int id = 0;
    int type = 0;      // number used: 0 mobile or none, 1 office, 2 home, 3 service number
    int status = 0;    // 0 outgoing, 1 incoming that was talked, 2 other incoming
    int duration = 0;  // seconds of conversation
    std::string name;
    std::string number;
    std::string start_date;  // "%Y-%m-%d %H:%M", local time
    std::string record_path;
};

class UserStore {
public:
    // The process-wide store, created on first use.
    static UserStore& Instance();

    UserStore();
    ~UserStore();
    UserStore(const UserStore&) = delete;
    UserStore& operator=(const UserStore&) = delete;

    // Opens basePath + ".dat" (system character set); -1 when already open.
    int OpenUserStore(const std::string& basePath);
    int CloseUserStore();
    bool IsUserStoreOpen() const { return open_; }

    int LoadContacts();
    int LoadCallRecords();

    ContactRecord* AddContact(const std::string& name, const std::string& mobile,
                              const std::string& office, const std::string& home,
                              const std::string& sipUrl);
    bool UpdateContact(const ContactRecord* record);
    // Deletes the contact's own row (by id) and the record.
    bool DeleteContact(const ContactRecord* record);
    ContactRecord* FindContactByNumber(const std::string& number);
    static int GetNumberKind(const ContactRecord* contact, const std::string& number);
    int GetContactCount() const { return static_cast<int>(contacts_.size()); }
    ContactRecord* GetContactAt(int index);

    CallRecord* AddCallRecord(int type, int status, int duration, const std::string& name,
                              const std::string& number, const std::string& startDate,
                              const std::string& recordPath);
    bool DeleteCallRecord(const CallRecord* record);
    bool ClearCallRecords();
    int GetCallRecordCount() const { return static_cast<int>(calls_.size()); }
    CallRecord* GetCallRecordAt(int index);
    CallRecord* GetLatestCallRecord();

private:
    CppSQLite3DB db_;
    bool open_ = false;
    std::deque<std::unique_ptr<ContactRecord>> contacts_;
    std::deque<std::unique_ptr<CallRecord>> calls_;  // newest first
};

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// Contacts and call history: tables of a new file, list order, deletes by id, number lookup,
// quotes and text widths.
#include <string>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "data/cppsqlite3.h"
#include "data/user_store.h"
#include "data_test_util.h"

namespace orvale {
namespace {

using testing::TempDir;

// Each test starts with a store opened on a fresh directory; as Rows shows, the store's file is
// Base() plus ".dat".
class UserFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(store.OpenUserStore(Base()), 0); }
    std::string Base() const { return dir.Path("user_db"); }
    // Closing and reopening makes the store reload its lists from the file, so what is checked
    // afterwards comes from disk.
    void Reopen()
    {
        ASSERT_EQ(store.CloseUserStore(), 0);
        ASSERT_EQ(store.OpenUserStore(Base()), 0);
    }
    // Counts rows through its own connection, opened with the key from the DbKey setting, so the
    // result does not depend on the store's in-memory lists.
    int Rows(const char* table)
    {
        CppSQLite3DB db;
        const std::string key = GetSetting(Setting::DbKey);
        db.open((Base() + ".dat").c_str(), key.c_str(), static_cast<int>(key.size()));
        return db.execScalar((std::string("SELECT count(*) FROM ") + table + ";").c_str());
    }

    TempDir dir;
    UserStore store;
};

TEST_F(UserFile, NewFileGetsBothTablesAndEmptyLists)
{
    EXPECT_TRUE(store.IsUserStoreOpen());
    // Opening a store that is already open returns -1.
    EXPECT_EQ(store.OpenUserStore(Base()), -1);
    EXPECT_EQ(store.GetContactCount(), 0);
    EXPECT_EQ(store.GetCallRecordCount(), 0);
    EXPECT_EQ(store.GetLatestCallRecord(), nullptr);
    EXPECT_EQ(Rows("contacts"), 0);
    EXPECT_EQ(Rows("cdr"), 0);
    // The store's file must not start as plain SQLite.
    EXPECT_EQ(testing::ReadFile(Base() + ".dat").find("SQLite format 3"), std::string::npos);
}

TEST_F(UserFile, CallRecordsNewestFirstInMemoryAndAfterReload)
{
    // Each new record must become index 0 and the latest record, so lists run newest first; a
    // positive id shows the row got its id from the file.
    for (int i = 0; i < 3; ++i) {
        CallRecord* added =
            store.AddCallRecord(0, i % 3, 10 * i, "客服热线", "1000" + std::to_string(i),
                                "2013-05-07 18:4" + std::to_string(i), "");
        EXPECT_EQ(store.GetCallRecordAt(0), added);
        EXPECT_EQ(store.GetLatestCallRecord(), added);
        EXPECT_GT(added->id, 0);
    }
    // Quotes in the name and the path must survive both the write and the reload.
    store.AddCallRecord(3, 1, 65, "it's me", "10002", "2013-05-07 18:45", "/rec/o'k.wav");
    Reopen();
    ASSERT_EQ(store.GetCallRecordCount(), 4);
    const CallRecord* latest = store.GetLatestCallRecord();
    EXPECT_EQ(latest->name, "it's me");
    EXPECT_EQ(latest->type, 3);
    EXPECT_EQ(latest->status, 1);
    EXPECT_EQ(latest->duration, 65);
    EXPECT_EQ(latest->record_path, "/rec/o'k.wav");
    // Index 3 is the oldest record (i = 0, number "10000"), and index 4 is past the end, which
    // gives nullptr.
    EXPECT_EQ(store.GetCallRecordAt(3)->number, "10000");
    EXPECT_EQ(store.GetCallRecordAt(4), nullptr);

    // Index 1 is the i = 2 record, the newest of the loop; deleting it by id leaves 3 rows in the
    // file.
    EXPECT_TRUE(store.DeleteCallRecord(store.GetCallRecordAt(1)));
    EXPECT_EQ(Rows("cdr"), 3);
    EXPECT_TRUE(store.ClearCallRecords());
    EXPECT_EQ(store.GetCallRecordCount(), 0);
    EXPECT_EQ(Rows("cdr"), 0);
}

TEST_F(UserFile, ContactAddedThenChangedIsChangedInTheFile)
{
    // A positive id shows the contact was written to the file; the fields changed in memory below
    // must reach the file through UpdateContact.
    ContactRecord* c = store.AddContact("O'Neil", "13800000000", "", "", "");
    ASSERT_GT(c->id, 0);
    c->office = "010-1234";
    c->name = "O'Neil Jr";
    EXPECT_TRUE(store.UpdateContact(c));
    Reopen();
    ASSERT_EQ(store.GetContactCount(), 1);
    EXPECT_EQ(store.GetContactAt(0)->name, "O'Neil Jr");
    EXPECT_EQ(store.GetContactAt(0)->office, "010-1234");
}

TEST_F(UserFile, DeletingAContactRemovesOnlyItsOwnRow)
{
    // Both contacts have the same name, so the delete must go by id and remove only the first.
    ContactRecord* first = store.AddContact("Wang", "111", "", "", "");
    store.AddContact("Wang", "222", "", "", "");
    EXPECT_TRUE(store.DeleteContact(first));
    EXPECT_EQ(store.GetContactCount(), 1);
    EXPECT_EQ(Rows("contacts"), 1);
    Reopen();
    ASSERT_EQ(store.GetContactCount(), 1);
    EXPECT_EQ(store.GetContactAt(0)->mobile, "222");
    // A null contact is refused.
    EXPECT_FALSE(store.DeleteContact(nullptr));
}

TEST_F(UserFile, NumberLookupAndKinds)
{
    ContactRecord* a = store.AddContact("A", "555", "777", "888", "60001");
    ContactRecord* b = store.AddContact("B", "777", "", "", "");
    struct Case {
        const char* number;
        const ContactRecord* contact;
        int kind;
    };
    // "777" is both a's second number and b's first, and the lookup returns a. The kind is the
    // position of the matched number among the contact's numbers (0 to 3); an unknown number gives
    // nullptr and kind 0.
    const Case cases[] = {
        {"555", a, 0}, {"777", a, 1}, {"888", a, 2}, {"60001", a, 3}, {"999", nullptr, 0},
    };
    for (const Case& c : cases) {
        const ContactRecord* found = store.FindContactByNumber(c.number);
        EXPECT_EQ(found, c.contact) << c.number;
        EXPECT_EQ(UserStore::GetNumberKind(found, c.number), c.kind) << c.number;
    }
    // Kind 0 comes back both for a first-number match and for a number the contact does not have.
    EXPECT_EQ(UserStore::GetNumberKind(b, "777"), 0);
    EXPECT_EQ(UserStore::GetNumberKind(b, "123"), 0);
}

TEST_F(UserFile, TextsAreCutToTheirWidths)
{
    const std::string longText(300, 'n');
    const std::string chinese =
        std::string(126, 'x') + "中";  // 129 bytes: the character must go whole
    ContactRecord* c = store.AddContact(longText, chinese, "", "", "");
    // The 300-byte name is cut to 127 bytes.
    EXPECT_EQ(c->name.size(), 127U);
    // The three-byte character would sit at bytes 126 to 128, past the cut at 127, so it is
    // dropped whole and 126 bytes remain.
    EXPECT_EQ(c->mobile, std::string(126, 'x'));
    CallRecord* r =
        store.AddCallRecord(0, 0, 0, "", "1", std::string(40, '2'), std::string(3000, 'p'));
    // A 40-byte date is cut to 31 bytes, and a 3000-byte path to 2047.
    EXPECT_EQ(r->start_date.size(), 31U);
    EXPECT_EQ(r->record_path.size(), 2047U);
    Reopen();
    EXPECT_EQ(store.GetContactAt(0)->name.size(), 127U);
    EXPECT_EQ(store.GetLatestCallRecord()->record_path.size(), 2047U);
}

// Without an open file, close and both loads return -1. Adds still appear in the lists, with id 0,
// but every call that would change the file returns false.
TEST(UserStore, ClosedStoreKeepsAddsInMemoryOnly)
{
    UserStore store;
    EXPECT_EQ(store.CloseUserStore(), -1);
    EXPECT_EQ(store.LoadContacts(), -1);
    EXPECT_EQ(store.LoadCallRecords(), -1);
    ContactRecord* c = store.AddContact("x", "1", "", "", "");
    EXPECT_EQ(c->id, 0);
    EXPECT_EQ(store.GetContactCount(), 1);
    EXPECT_FALSE(store.UpdateContact(c));
    EXPECT_FALSE(store.DeleteContact(c));
    store.AddCallRecord(0, 0, 0, "", "1", "", "");
    EXPECT_EQ(store.GetCallRecordCount(), 1);
    EXPECT_FALSE(store.ClearCallRecords());
    EXPECT_FALSE(store.DeleteCallRecord(store.GetLatestCallRecord()));
}

}  // namespace
}  // namespace orvale

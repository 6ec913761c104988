// SPDX-License-Identifier: GPL-3.0-or-later
// Saved logins: open and reopen, add/update/delete, names with quotes, the recording folder rule,
// passwords kept only when remembered, and the most recent login first.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "data/cppsqlite3.h"
#include "data/login_store.h"
#include "data_test_util.h"

namespace orvale {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Builds a LoginRecord from test values; rember_me is spelled as in the struct.
LoginRecord Login(const std::string& name, const std::string& password, int remember,
                  int autoLogin = 0)
{
    LoginRecord record;
    record.username = name;
    record.password = password;
    record.rember_me = remember;
    record.auto_login = autoLogin;
    return record;
}

class LoginFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock lambda captures `this`, so stamps follow later changes to `now`, which lets
        // tests set last_login exactly.
        store.SetClock([this] { return now; });
        ASSERT_EQ(store.OpenLoginStore(Path()), 0);
    }
    std::string Path() const { return dir.Path("login.dat"); }
    // What a fresh process would see.
    void Reopen()
    {
        // Closing and opening again drops the in-memory records and reloads them from the file.
        ASSERT_EQ(store.CloseLoginStore(), 0);
        ASSERT_EQ(store.OpenLoginStore(Path()), 0);
    }
    // Reads the password column through a separate connection opened with the DbKey setting, so
    // the test sees what the file holds rather than what is in memory.
    std::string StoredPassword(const std::string& name)
    {
        CppSQLite3DB db;
        const std::string key = GetSetting(Setting::DbKey);
        db.open(Path().c_str(), key.c_str(), static_cast<int>(key.size()));
        return db.execQuery("SELECT password FROM login WHERE username = ?;", {name})
            .getStringField(0);
    }

    TempDir dir;
    LoginStore store;
    long long now = 1700000000;
};

TEST_F(LoginFile, NewFileHasTheTableAndNoRecords)
{
    EXPECT_TRUE(store.IsLoginStoreOpen());
    EXPECT_EQ(store.GetLoginCount(), 0);
    // On an empty store, index 0 has no record and returns nullptr.
    EXPECT_EQ(store.GetLoginAt(0), nullptr);
    CppSQLite3DB db;
    const std::string key = GetSetting(Setting::DbKey);
    db.open(Path().c_str(), key.c_str(), static_cast<int>(key.size()));
    EXPECT_TRUE(db.tableExists("login"));
    // The plain SQLite header text does not appear in the file's bytes.
    EXPECT_EQ(ReadFile(Path()).find("SQLite format 3"), std::string::npos);
}

TEST_F(LoginFile, AddFindAndReloadWithQuotesInNames)
{
    LoginRecord* added = store.AddLogin(Login("o'brien", "pa'ss", 1, 1));
    ASSERT_NE(added, nullptr);
    // A positive id shows the row was written; the stamp comes from the test clock.
    EXPECT_GT(added->id, 0);
    EXPECT_EQ(added->last_login, now);
    store.AddLogin(Login("8613800000000", "secret", 1));
    Reopen();
    ASSERT_EQ(store.GetLoginCount(), 2);
    const LoginRecord* found = store.FindLogin("o'brien");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->password, "pa'ss");
    EXPECT_EQ(found->rember_me, 1);
    EXPECT_EQ(found->auto_login, 1);
    EXPECT_EQ(store.FindLogin("O'BRIEN"), nullptr);  // exact, case-sensitive
    // The name is stored, yet it does not appear in the raw bytes of the file.
    EXPECT_EQ(ReadFile(Path()).find("o'brien"), std::string::npos);
}

TEST_F(LoginFile, PasswordIsKeptOnlyWhenRemembered)
{
    store.AddLogin(Login("forget", "typed-secret", 0));
    store.AddLogin(Login("keep", "kept-secret", 1));
    // With remember set to 0 the typed password is never written to the file.
    EXPECT_EQ(StoredPassword("forget"), "");
    EXPECT_EQ(StoredPassword("keep"), "kept-secret");
    // The user unticks "remember password": the stored password goes.
    EXPECT_TRUE(store.UpdateLogin(Login("keep", "kept-secret", 0)));
    EXPECT_EQ(StoredPassword("keep"), "");
    EXPECT_EQ(store.FindLogin("keep")->rember_me, 0);
    // The auto-login mark of the kept record follows the file within the process too.
    EXPECT_TRUE(store.UpdateLogin(Login("keep", "", 0, 1)));
    EXPECT_EQ(store.FindLogin("keep")->auto_login, 1);
    Reopen();
    EXPECT_EQ(store.FindLogin("keep")->auto_login, 1);
    EXPECT_EQ(store.FindLogin("forget")->password, "");
    EXPECT_EQ(store.FindLogin("keep")->password, "");
}

// The three logins are stamped now, now+1 and now+2.
TEST_F(LoginFile, MostRecentLoginComesFirst)
{
    for (const char* name : {"first", "second", "third"}) {
        store.AddLogin(Login(name, "", 0));
        now += 1;
    }
    // A login at the start of a new month and hour still sorts after earlier ones.
    now += 31 * 24 * 3600;
    // Moving "first" 31 days past the others puts it ahead of them; the rest keep newest-first
    // order, so "third" comes before "second".
    EXPECT_TRUE(store.UpdateLogin(Login("first", "p", 1)));
    Reopen();
    ASSERT_EQ(store.GetLoginCount(), 3);
    EXPECT_EQ(store.GetLoginAt(0)->username, "first");
    EXPECT_EQ(store.GetLoginAt(1)->username, "third");
    EXPECT_EQ(store.GetLoginAt(2)->username, "second");
}

TEST_F(LoginFile, UpdateAndDeleteFollowTheFile)
{
    store.AddLogin(Login("alice", "a", 1));
    store.AddLogin(Login("bob", "b", 1));
    EXPECT_TRUE(store.DeleteLoginByName("alice"));
    // A second delete of the same name finds nothing and returns false.
    EXPECT_FALSE(store.DeleteLoginByName("alice"));
    EXPECT_EQ(store.GetLoginCount(), 1);

    // A record that exists only in memory: its row was deleted behind the store's back.
    {
        CppSQLite3DB db;
        const std::string key = GetSetting(Setting::DbKey);
        db.open(Path().c_str(), key.c_str(), static_cast<int>(key.size()));
        // Removes every row behind the store's back while its in-memory list stays as it was.
        db.execDML("DELETE FROM login;");
    }
    // The update changes no row, so it returns false and the record in memory keeps its old
    // password "b".
    EXPECT_FALSE(store.UpdateLogin(Login("bob", "changed", 1)));
    EXPECT_EQ(store.FindLogin("bob")->password, "b");
    EXPECT_FALSE(store.DeleteLogin(nullptr));
    // Deleting the in-memory record returns true and empties the list, even though its row is
    // already gone.
    EXPECT_TRUE(store.DeleteLogin(store.FindLogin("bob")));
    EXPECT_EQ(store.GetLoginCount(), 0);
}

TEST_F(LoginFile, RecordingFolderRules)
{
    store.AddLogin(Login("acc", "", 0));
    struct Case {
        std::string path;
        std::string expected;
    };
    // A 3-character path counts as none and gives the fallback. A 3000-character path comes back
    // cut to 2047 characters.
    const Case cases[] = {
        {"/rec/calls", "/rec/calls"},
        {"abc", "fallback"},  // 3 characters count as none
        {"", "fallback"},
        {"/o'neil/录音", "/o'neil/录音"},
        {std::string(3000, 'x'), std::string(2047, 'x')},
    };
    // Each value is checked before and after Reopen, so memory and file must agree.
    for (const Case& c : cases) {
        store.SetRecordPath("acc", c.path);
        EXPECT_EQ(store.GetRecordPath("acc", "fallback"), c.expected);
        Reopen();
        EXPECT_EQ(store.GetRecordPath("acc", "fallback"), c.expected);
    }
    EXPECT_EQ(store.GetRecordPath("nobody", "fallback"), "fallback");
    // No record exists for "nobody", so no record is created for it.
    store.SetRecordPath("nobody", "/x/y/z");  // no record: nothing happens
    EXPECT_EQ(store.FindLogin("nobody"), nullptr);
}

TEST_F(LoginFile, SecondOpenReloadsAndReturnsMinusOne)
{
    store.AddLogin(Login("one", "", 0));
    {
        CppSQLite3DB db;
        const std::string key = GetSetting(Setting::DbKey);
        db.open(Path().c_str(), key.c_str(), static_cast<int>(key.size()));
        // The row is added by another connection, so the store does not yet hold it in memory.
        db.execDML("INSERT INTO login (username, last_login) VALUES (?, ?);",
                   {std::string("two"), 5});
    }
    // Opening an already open store returns -1 but still reloads, so the row added outside the
    // store shows up.
    EXPECT_EQ(store.OpenLoginStore(Path()), -1);
    EXPECT_EQ(store.GetLoginCount(), 2);
    EXPECT_NE(store.FindLogin("two"), nullptr);
    EXPECT_EQ(store.FindLogin("two")->password, "");  // NULL read as empty text
    EXPECT_EQ(store.FindLogin("two")->rember_me, 0);
}

TEST(LoginStore, ClosedStoreAnswersAsDescribed)
{
    LoginStore store;
    EXPECT_FALSE(store.IsLoginStoreOpen());
    // When closed, close and LoadLogins return -1 and updates return false. AddLogin still keeps a
    // record in memory with id 0, which then cannot be deleted.
    EXPECT_EQ(store.CloseLoginStore(), -1);
    EXPECT_EQ(store.LoadLogins(), -1);
    EXPECT_FALSE(store.UpdateLogin(Login("x", "", 0)));
    LoginRecord* added = store.AddLogin(Login("x", "", 0));
    EXPECT_EQ(added->id, 0);
    EXPECT_EQ(store.GetLoginCount(), 1);
    EXPECT_FALSE(store.DeleteLogin(added));
}

TEST(LoginStore, LoginStampIsSecondsSinceTheEpoch)
{
    TempDir dir;
    LoginStore store;
    ASSERT_EQ(store.OpenLoginStore(dir.Path("login.dat")), 0);
    // Without SetClock the stamp must fall between two time() readings taken around the add.
    const long long before = static_cast<long long>(std::time(nullptr));
    const LoginRecord* added = store.AddLogin(Login("now", "", 0));
    const long long after = static_cast<long long>(std::time(nullptr));
    EXPECT_GE(added->last_login, before);
    EXPECT_LE(added->last_login, after);
}

TEST(LoginStore, WrongKeyFileRaisesAndStaysClosed)
{
    TempDir dir;
    // The 2048 repeated bytes do not open as a database with the key, so OpenLoginStore throws and
    // leaves the store closed.
    testing::WriteFile(dir.Path("login.dat"), std::string(2048, '\x5a'));
    LoginStore store;
    EXPECT_THROW(store.OpenLoginStore(dir.Path("login.dat")), CppSQLite3Exception);
    EXPECT_FALSE(store.IsLoginStoreOpen());
}

}  // namespace
}  // namespace orvale

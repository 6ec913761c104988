// SPDX-License-Identifier: GPL-3.0-or-later
// The object layer: exception texts, errors of the layer itself, bound parameters, queries and
// the busy time-out.
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/cppsqlite3.h"
#include "data_test_util.h"

namespace orvale {
namespace {

using testing::TempDir;

// Returns all permission bits of a path, including the setuid, setgid and sticky bits (mask
// 07777), or 0 when stat fails, so a missing file never equals an expected mode such as 0600.
mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Runs the action and returns the error message of a CppSQLite3Exception, writing its code through
// `code` when given; any other exception propagates. When nothing throws, the fixed text "(no
// exception)" makes the comparing expectation fail with readable output.
std::string MessageOf(const std::function<void()>& action, int* code = nullptr)
{
    try {
        action();
    } catch (const CppSQLite3Exception& e) {
        if (code != nullptr) {
            *code = e.errorCode();
        }
        return e.errorMessage();
    }
    return "(no exception)";
}

// Messages take the form NAME[code]: text. Codes 26, 27, 1000 and -3 show the name is not taken
// from SQLite alone, and a null text ends the message at the colon.
TEST(CppSQLite3Exception, MessageNamesTheCode)
{
    struct Case {
        int code;
        const char* text;
        const char* expected;
    };
    // For code 26 the expected text differs from the text passed in, so the constructor does not
    // always copy the given text through.
    const Case cases[] = {
        {0, "x", "SQLITE_OK[0]: x"},
        {1, "near \"x\": syntax error", "SQLITE_ERROR[1]: near \"x\": syntax error"},
        {5, "database is locked", "SQLITE_BUSY[5]: database is locked"},
        {19, nullptr, "SQLITE_CONSTRAINT[19]: "},
        {25, "r", "SQLITE_RANGE[25]: r"},
        {26, "file is not a database", "UNKNOWN_ERROR[26]: file is encrypted or is not a database"},
        {27, "n", "UNKNOWN_ERROR[27]: n"},
        {100, "", "SQLITE_ROW[100]: "},
        {101, "d", "SQLITE_DONE[101]: d"},
        {1000, "Database not open", "CPPSQLITE_ERROR[1000]: Database not open"},
        {-3, "m", "UNKNOWN_ERROR[-3]: m"},
    };
    for (const Case& c : cases) {
        const CppSQLite3Exception e(c.code, c.text);
        EXPECT_EQ(e.errorCode(), c.code);
        EXPECT_STREQ(e.errorMessage(), c.expected);
    }
}

// A default-constructed connection was never opened, so each call must throw code 1000 instead of
// reaching SQLite.
TEST(CppSQLite3DB, OperationsOnAClosedConnectionRaiseDatabaseNotOpen)
{
    CppSQLite3DB db;
    const std::string expected = "CPPSQLITE_ERROR[1000]: Database not open";
    EXPECT_EQ(MessageOf([&] { db.execDML("SELECT 1;"); }), expected);
    EXPECT_EQ(MessageOf([&] { db.execQuery("SELECT 1;"); }), expected);
    EXPECT_EQ(MessageOf([&] { db.execScalar("SELECT 1;"); }), expected);
    EXPECT_EQ(MessageOf([&] { db.tableExists("t"); }), expected);
    EXPECT_EQ(MessageOf([&] { db.lastRowId(); }), expected);
    // If close threw here, the exception would escape the test and fail it.
    db.close();  // harmless when closed
}

TEST(CppSQLite3DB, OpenFailureRaisesSqliteError)
{
    CppSQLite3DB db;
    int code = 0;
    // The folder does not exist, so SQLite cannot create the file; the key is "k" with length 1.
    const std::string text =
        MessageOf([&] { db.open("/nonexistent-folder/x/y.dat", "k", 1); }, &code);
    EXPECT_EQ(code, 14);
    // Only the prefix is fixed (rfind from position 0), because the text after the colon comes
    // from SQLite.
    EXPECT_EQ(text.rfind("SQLITE_CANTOPEN[14]: ", 0), 0U) << text;
    EXPECT_FALSE(db.isOpen());
}

// The stores' files are private to the user whatever the umask: the database file and the
// rollback journal it gets during a transaction, keyed or plain.
TEST(CppSQLite3DB, NewFilesAreCreatedPrivate)
{
    // With umask 022 a new file would normally be 0644, so a result of 0600 shows the layer sets
    // the mode itself; the old mask is restored after the loop.
    const mode_t oldMask = umask(022);
    // An empty key with length 0 opens the file without a key.
    for (const std::string key : {"key", ""}) {
        SCOPED_TRACE("key '" + key + "'");
        TempDir dir;
        const std::string path = dir.Path("new.dat");
        CppSQLite3DB db;
        db.open(path.c_str(), key.c_str(), static_cast<int>(key.size()));
        db.execDML("CREATE TABLE t (x);");
        EXPECT_EQ(ModeOf(path), 0600U);
        // The rollback journal exists only while a write transaction is open, so its mode is
        // checked after the insert and before COMMIT.
        db.execDML("BEGIN;");
        db.execDML("INSERT INTO t VALUES ('row');");
        EXPECT_EQ(ModeOf(path + "-journal"), 0600U);
        db.execDML("COMMIT;");
    }
    umask(oldMask);
}

// Each test gets its own folder and a keyed connection holding the people table. Members are
// destroyed in reverse order, so the connection closes before the folder is removed.
class OpenDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.open(dir.Path("t.dat").c_str(), "key", 3);
        db.execDML("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, age INTEGER);");
    }
    TempDir dir;
    CppSQLite3DB db;
};

// Each name is bound through ? placeholders. execDML returns the number of changed rows, and the
// row read back through lastRowId must match the name byte for byte.
TEST_F(OpenDb, BoundParametersKeepQuotesAndNothingElseRuns)
{
    const std::string names[] = {"O'Brien", "a'); DROP TABLE people; --", "\"double\"", "中文 名"};
    for (const std::string& name : names) {
        EXPECT_EQ(db.execDML("INSERT INTO people (name, age) VALUES (?, ?);", {name, 30}), 1);
        EXPECT_EQ(db.execQuery("SELECT name FROM people WHERE id = ?;", {db.lastRowId()})
                      .getStringField(0),
                  name);
    }
    EXPECT_TRUE(db.tableExists("people"));
    // A name full of quotes must match as a whole name, so the lookup finds no table.
    EXPECT_FALSE(db.tableExists("people' OR '1'='1"));
    EXPECT_EQ(db.execScalar("SELECT count(*) FROM people WHERE name = ?;", {names[1]}), 1);
    // The loop inserted four rows, so an UPDATE without WHERE reports 4.
    EXPECT_EQ(db.execDML("UPDATE people SET age = age + 1;"), 4);
    // A DELETE that matches nothing returns 0 rather than throwing.
    EXPECT_EQ(db.execDML("DELETE FROM people WHERE name = ?;", {std::string("nobody")}), 0);
}

TEST_F(OpenDb, QueryWalksRowsAndChecksFields)
{
    // The NULLs sit in different columns, so both the text default and the integer default get
    // exercised.
    db.execDML("INSERT INTO people (name, age) VALUES ('a', 1), ('b', NULL), (NULL, 3);");
    CppSQLite3Query q = db.execQuery("SELECT id, name, age FROM people ORDER BY id;");
    EXPECT_EQ(q.numFields(), 3);
    EXPECT_EQ(q.fieldIndex("age"), 2);
    int rows = 0;
    std::string seen;
    for (; !q.eof(); q.nextRow()) {
        // The defaults replace NULL values. Traced row by row: ("a",1) gives "a1", ("b",NULL)
        // gives "b-1", and (NULL,3) gives "-3", which joins to "a1b-1-3".
        seen += q.getStringField("name", "-");
        seen += std::to_string(q.getIntField(2, -1));
        ++rows;
    }
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(seen, "a1b-1-3");

    // The query has two columns, so index 2, index -1 and an unknown name each throw code 1000.
    CppSQLite3Query r = db.execQuery("SELECT id, name FROM people;");
    EXPECT_EQ(MessageOf([&] { r.fieldIndex("nope"); }),
              "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    EXPECT_EQ(MessageOf([&] { r.fieldValue(2); }),
              "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    EXPECT_EQ(MessageOf([&] { r.getStringField(-1); }),
              "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    // After finalize, every listed call throws "Null Virtual Machine pointer" instead of using the
    // released statement.
    r.finalize();
    for (const auto& use :
         std::vector<std::function<void()>>{[&] { r.eof(); }, [&] { r.nextRow(); },
                                            [&] { r.numFields(); }, [&] { r.getIntField(0); }}) {
        EXPECT_EQ(MessageOf(use), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    }

    // A query that yields no rows is already at eof right after execQuery.
    CppSQLite3Query empty = db.execQuery("SELECT * FROM people WHERE id < 0;");
    EXPECT_TRUE(empty.eof());
}

TEST_F(OpenDb, ScalarAndStatementErrors)
{
    // execScalar returns the first column of the first row. A query with no row throws "Invalid
    // scalar query" with code 1000.
    EXPECT_EQ(db.execScalar("SELECT 42;"), 42);
    EXPECT_EQ(MessageOf([&] { db.execScalar("SELECT 1 WHERE 0;"); }),
              "CPPSQLITE_ERROR[1000]: Invalid scalar query");
    int code = 0;
    // Errors from SQLite keep SQLite's own code and text; here the code is 1 for a missing table.
    EXPECT_EQ(MessageOf([&] { db.execDML("INSERT INTO nowhere VALUES (1);"); }, &code),
              "SQLITE_ERROR[1]: no such table: nowhere");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(MessageOf([&] { db.execQuery("SELEC 1;"); }),
              "SQLITE_ERROR[1]: near \"SELEC\": syntax error");
    db.execDML("CREATE TABLE u (v TEXT UNIQUE);");
    db.execDML("INSERT INTO u VALUES (?);", {std::string("x")});
    // The second insert of the same bound value breaks the UNIQUE column and fails with code 19.
    EXPECT_EQ(MessageOf([&] { db.execDML("INSERT INTO u VALUES (?);", {std::string("x")}); }),
              "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: u.v");
}

// close() finalizes the statements of queries still alive; those queries must then neither use
// nor finalize them again (a double free under ASan), also when the connection was reopened and
// SQLite hands a new statement the freed one's memory, or when the connection object is gone.
TEST_F(OpenDb, QueriesOutlivingCloseDoNotTouchTheirFinalizedStatements)
{
    db.execDML("INSERT INTO people (name, age) VALUES ('a', 1), ('b', 2);");
    const std::string nullVm = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";
    {
        CppSQLite3Query query = db.execQuery("SELECT name FROM people ORDER BY id;");
        CppSQLite3Query moved = db.execQuery("SELECT age FROM people ORDER BY id;");
        // After the move the statement belongs to `target`, so close must still reach it through
        // the object that now holds it.
        CppSQLite3Query target = std::move(moved);
        db.close();
        EXPECT_EQ(MessageOf([&] { query.eof(); }), nullVm);
        EXPECT_EQ(MessageOf([&] { query.nextRow(); }), nullVm);
        EXPECT_EQ(MessageOf([&] { target.getIntField(0); }), nullVm);
        // Finalizing a query whose statement close already released must not throw.
        EXPECT_NO_THROW(target.finalize());
    }

    // The query is returned by value after its connection closed, so it lives on holding a
    // finalized statement.
    CppSQLite3Query stale = [this] {
        db.open(dir.Path("t.dat").c_str(), "key", 3);
        CppSQLite3Query query = db.execQuery("SELECT name FROM people ORDER BY id;");
        db.close();
        return query;
    }();
    // The new statement on the reopened connection may reuse the memory of the one freed above.
    db.open(dir.Path("t.dat").c_str(), "key", 3);
    CppSQLite3Query fresh = db.execQuery("SELECT name FROM people ORDER BY id;");
    stale = CppSQLite3Query();  // must not finalize what is now `fresh`'s statement
    // Both rows are still readable, so replacing `stale` left `fresh`'s statement alone.
    EXPECT_STREQ(fresh.getStringField(0), "a");
    fresh.nextRow();
    EXPECT_STREQ(fresh.getStringField(0), "b");

    // The connection is on the heap so it can be destroyed while its query is still alive.
    auto other = std::make_unique<CppSQLite3DB>();
    other->open(dir.Path("t.dat").c_str(), "key", 3);
    CppSQLite3Query orphan = other->execQuery("SELECT name FROM people;");
    other.reset();
    EXPECT_EQ(MessageOf([&] { orphan.fieldValue(0); }), nullVm);
}

TEST_F(OpenDb, BusyDatabaseFailsAfterTheTimeout)
{
    CppSQLite3DB other;
    other.open(dir.Path("t.dat").c_str(), "key", 3);
    // The exclusive transaction on the second connection keeps `db` from writing to the same file.
    other.execDML("BEGIN EXCLUSIVE;");
    // `db` waits about 50 ms for the lock and then fails with SQLITE_BUSY (code 5).
    db.setBusyTimeout(50);
    int code = 0;
    EXPECT_EQ(MessageOf([&] { db.execDML("INSERT INTO people (name) VALUES ('x');"); }, &code),
              "SQLITE_BUSY[5]: database is locked");
    // Committing releases the lock, so the same insert then succeeds and reports one row.
    other.execDML("COMMIT;");
    EXPECT_EQ(db.execDML("INSERT INTO people (name) VALUES ('x');"), 1);
}

}  // namespace
}  // namespace orvale

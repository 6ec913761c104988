// SPDX-License-Identifier: GPL-3.0-or-later
// The keyed file format against an independent reference implementation (tests/data/
// keyed_format.py), in both directions; ciphertext properties of files and journals; wrong keys;
// crash safety of keyed files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/cppsqlite3.h"
#include "data/page_codec.h"
#include "data_test_util.h"

namespace orvale {
namespace {

using testing::ReadFile;
using testing::RunKeyedFormat;
using testing::TempDir;

std::string Hex(const CodecKey& key)
{
    std::string out;
    char digits[3];
    for (uint8_t byte : key) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

void Open(CppSQLite3DB& db, const std::string& path, const std::string& key)
{
    db.open(path.c_str(), key.c_str(), static_cast<int>(key.size()));
}

// A database of several pages: a contacts table with names that must not show in the raw file.
void WriteSample(const std::string& path, const std::string& key, int rows)
{
    // Everything goes through one connection opened with the given key; row i gets the name suffix
    // i and the mobile "1380000" followed by i, which ExpectSample relies on when it checks one
    // row by id.
    CppSQLite3DB db;
    Open(db, path, key);
    db.execDML(
        "CREATE TABLE [contacts] ([id] INTEGER PRIMARY KEY, [name] CHAR(128), "
        "[mobile] CHAR(128));");
    // The inserts share one transaction, so the whole sample is committed at once rather than one
    // commit per row.
    db.execDML("BEGIN;");
    for (int i = 0; i < rows; ++i) {
        db.execDML("INSERT INTO contacts (name, mobile) VALUES (?, ?);",
                   {"O'Brien visible-name " + std::to_string(i), "1380000" + std::to_string(i)});
    }
    db.execDML("COMMIT;");
}

// Opens the file with the given key and checks integrity, the table, the row count and the
// contents of one row that WriteSample produced.
void ExpectSample(const std::string& path, const std::string& key, int rows)
{
    CppSQLite3DB db;
    Open(db, path, key);
    EXPECT_STREQ(db.execQuery("PRAGMA integrity_check;").getStringField(0), "ok");
    EXPECT_TRUE(db.tableExists("contacts"));
    EXPECT_EQ(db.execScalar("SELECT count(*) FROM contacts;"), rows);
    // Checks row 7, or the last row when there are fewer than 7. For example, rows = 3 gives id 3.
    // Rowids start at 1 in an empty table while the suffixes start at 0, so id 3 must hold
    // "visible-name 2" and mobile "13800002".
    const int id = rows < 7 ? rows : 7;
    CppSQLite3Query q = db.execQuery("SELECT name, mobile FROM contacts WHERE id = ?;", {id});
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.getStringField("name"), "O'Brien visible-name " + std::to_string(id - 1));
    EXPECT_EQ(q.getStringField("mobile"), "1380000" + std::to_string(id - 1));
}

// For each phrase, the reference tool's "filekey" command writes the key as hex text to key.txt,
// and that text must equal our derived key rendered by Hex.
TEST(PageCodec, FileKeyMatchesReferenceAndCutsAt32Bytes)
{
    const std::vector<std::string> phrases = {
        "Tq7wLbanjoSerf4K", "a", "0123456789abcdef0123456789abcdef",
        "0123456789abcdef0123456789abcdef-ignored-tail", "pässwört 密码"};
    TempDir dir;
    for (const std::string& phrase : phrases) {
        ASSERT_EQ(RunKeyedFormat({"filekey", phrase}, dir.Path("key.txt")), 0);
        std::string expected = ReadFile(dir.Path("key.txt"));
        // Strips trailing newlines from the tool's output; if the file held only newlines,
        // find_last_not_of gives npos, npos + 1 wraps to 0, and the whole string is erased.
        expected.erase(expected.find_last_not_of('\n') + 1);
        EXPECT_EQ(Hex(DeriveFileKey(phrase)), expected) << phrase;
        // Deriving twice from the same phrase must give the same key.
        EXPECT_EQ(DeriveFileKey(phrase), DeriveFileKey(phrase));
    }
    // The third phrase is exactly 32 characters and the fourth is the same 32 followed by a tail,
    // so equal keys show that nothing past byte 32 of a phrase is used.
    EXPECT_EQ(DeriveFileKey(phrases[2]), DeriveFileKey(phrases[3]));
    EXPECT_NE(DeriveFileKey(phrases[0]), DeriveFileKey(phrases[1]));
}

// Encrypts the same plaintext in place as pages 1, 2 and 70000 (a number wider than 16 bits); the
// three ciphertexts must differ, so the page number is an input to the cipher.
TEST(PageCodec, IdenticalPagesEncryptDifferentlyAndDecryptBack)
{
    PageCipher cipher(DeriveFileKey("Tq7wLbanjoSerf4K"));
    std::vector<uint8_t> plain(kCodecPageSize);
    // Fills the page with i * 7 truncated to a byte, so the page is not one repeated value.
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> page1 = plain;
    std::vector<uint8_t> page2 = plain;
    std::vector<uint8_t> page70000 = plain;
    ASSERT_TRUE(cipher.Encrypt(1, page1.data(), page1.size()));
    ASSERT_TRUE(cipher.Encrypt(2, page2.data(), page2.size()));
    ASSERT_TRUE(cipher.Encrypt(70000, page70000.data(), page70000.size()));
    EXPECT_NE(page1, plain);
    EXPECT_NE(page1, page2);
    EXPECT_NE(page2, page70000);
    ASSERT_TRUE(cipher.Decrypt(2, page2.data(), page2.size()));
    EXPECT_EQ(page2, plain);
    // Decrypt still returns true when given the wrong page number; only the output shows the
    // mismatch.
    ASSERT_TRUE(cipher.Decrypt(1, page70000.data(), page70000.size()));
    EXPECT_NE(page70000, plain);  // wrong page number, wrong plaintext
}

// Our writer, the reference reader: 300 sample rows make a file of at least four pages.
TEST(KeyedFile, ReferenceReaderDecryptsOurFile)
{
    TempDir dir;
    const std::string key = "Tq7wLbanjoSerf4K";
    WriteSample(dir.Path("ours.dat"), key, 300);

    const std::string raw = ReadFile(dir.Path("ours.dat"));
    ASSERT_GE(raw.size(), 4 * kCodecPageSize);
    // A size that is a whole number of pages shows the keyed file adds no header or trailer bytes.
    EXPECT_EQ(raw.size() % kCodecPageSize, 0U);
    // Neither the SQLite header text, the row names nor the schema text may appear anywhere in the
    // raw bytes.
    EXPECT_EQ(raw.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(raw.find("visible-name"), std::string::npos);
    EXPECT_EQ(raw.find("CREATE TABLE"), std::string::npos);

    ASSERT_EQ(RunKeyedFormat({"decrypt", key, dir.Path("ours.dat"), dir.Path("plain.db")}), 0);
    const std::string plain = ReadFile(dir.Path("plain.db"));
    EXPECT_EQ(plain.rfind("SQLite format 3", 0), 0U);
    // Bytes 16 and 17 of an SQLite header hold the page size, big-endian, so the decrypted file
    // must state 1024 here.
    EXPECT_EQ(static_cast<uint8_t>(plain[16]) * 256 + static_cast<uint8_t>(plain[17]), 1024);
    ExpectSample(dir.Path("plain.db"), "", 300);
}

// The reference tool encrypts a plain file, our reader opens it, our writer changes it, and the
// reference tool must still decrypt the result.
TEST(KeyedFile, ReferenceWriterFileOpensAndStaysCompatible)
{
    TempDir dir;
    const std::string key = "another pass phrase";
    WriteSample(dir.Path("plain.db"), "", 250);
    ASSERT_EQ(RunKeyedFormat({"encrypt", key, dir.Path("plain.db"), dir.Path("theirs.dat")}), 0);
    ASSERT_EQ(ReadFile(dir.Path("theirs.dat")).find("SQLite format 3"), std::string::npos);
    ExpectSample(dir.Path("theirs.dat"), key, 250);

    // Written to here, read back there.
    {
        CppSQLite3DB db;
        Open(db, dir.Path("theirs.dat"), key);
        // Deleting ids above 200 leaves 200 of the 250 rows. The block ends this connection before
        // the reference tool reads the file.
        db.execDML("DELETE FROM contacts WHERE id > ?;", {200LL});
        db.execDML("CREATE TABLE extra (v TEXT);");
        db.execDML("INSERT INTO extra VALUES (?);", {std::string("it's here")});
    }
    ASSERT_EQ(RunKeyedFormat({"decrypt", key, dir.Path("theirs.dat"), dir.Path("back.db")}), 0);
    CppSQLite3DB plain;
    Open(plain, dir.Path("back.db"), "");
    EXPECT_STREQ(plain.execQuery("PRAGMA integrity_check;").getStringField(0), "ok");
    EXPECT_EQ(plain.execScalar("SELECT count(*) FROM contacts;"), 200);
    EXPECT_STREQ(plain.execQuery("SELECT v FROM extra;").getStringField(0), "it's here");
}

// A keyed file is ciphertext from its first write, while an empty key gives an ordinary SQLite
// file.
TEST(KeyedFile, NewFileStartsAsCiphertextAndEmptyKeyIsPlain)
{
    TempDir dir;
    {
        CppSQLite3DB db;
        // A one-byte key is enough to turn encryption on.
        Open(db, dir.Path("new.dat"), "k");
        db.execDML("CREATE TABLE t (x);");
        EXPECT_EQ(db.execScalar("PRAGMA page_size;"), 1024);
    }
    const std::string keyed = ReadFile(dir.Path("new.dat"));
    // One table means exactly two pages: page 1 for the schema and page 2 for the table's root.
    EXPECT_EQ(keyed.size(), 2 * kCodecPageSize);
    EXPECT_EQ(keyed.find("SQLite format 3"), std::string::npos);
    {
        CppSQLite3DB db;
        Open(db, dir.Path("plain.db"), "");
        db.execDML("CREATE TABLE t (x);");
    }
    // With an empty key, the file starts with the plain SQLite header.
    EXPECT_EQ(ReadFile(dir.Path("plain.db")).rfind("SQLite format 3", 0), 0U);
}

// Covers three cases: a wrong key, a keyed file opened with no key, and a plain file opened with a
// key.
TEST(KeyedFile, WrongKeyIsReportedAtTheFirstStatement)
{
    struct Case {
        const char* writeKey;
        const char* readKey;
    };
    const Case cases[] = {{"right key", "wrong key"}, {"right key", ""}, {"", "some key"}};
    for (const Case& c : cases) {
        TempDir dir;
        WriteSample(dir.Path("f.dat"), c.writeKey, 3);
        const std::string before = ReadFile(dir.Path("f.dat"));
        CppSQLite3DB db;
        // Opening does not check the key; the error appears only when the first statement reads
        // the file.
        ASSERT_NO_THROW(Open(db, dir.Path("f.dat"), c.readKey));
        try {
            db.execQuery("SELECT * FROM contacts;");
            ADD_FAILURE() << "no exception for read key '" << c.readKey << "'";
        } catch (const CppSQLite3Exception& e) {
            // 26 is SQLite's not-a-database result code, and the message must match it exactly.
            EXPECT_EQ(e.errorCode(), 26);
            EXPECT_STREQ(e.errorMessage(),
                         "UNKNOWN_ERROR[26]: file is encrypted or is not a database");
        }
        // Writes are refused as well, so a wrong key cannot add anything to the file.
        EXPECT_THROW(db.execDML("CREATE TABLE other (x);"), CppSQLite3Exception);
        db.close();
        // The bytes on disk stay identical, and the right key still reads all three rows
        // afterwards.
        EXPECT_EQ(ReadFile(dir.Path("f.dat")), before) << "a wrong key must not change the file";
        ExpectSample(dir.Path("f.dat"), c.writeKey, 3);
    }
}

TEST(KeyedFile, JournalHoldsOnlyEncryptedPageImages)
{
    TempDir dir;
    const std::string key = "journal key";
    WriteSample(dir.Path("j.dat"), key, 120);

    CppSQLite3DB db;
    Open(db, dir.Path("j.dat"), key);
    // The UPDATE inside an open transaction makes SQLite write the original page images to the
    // rollback journal before changing the file.
    db.execDML("BEGIN;");
    db.execDML("UPDATE contacts SET name = 'changed';");
    // The journal is read while the transaction is still open, so it still exists on disk.
    const std::string journal = ReadFile(dir.Path("j.dat-journal"));
    // The journal must hold more than a 512-byte header plus one page image.
    ASSERT_GT(journal.size(), 512 + kCodecPageSize);
    EXPECT_EQ(journal.find("visible-name"), std::string::npos);
    EXPECT_EQ(journal.find("SQLite format 3"), std::string::npos);

    // The reference reader finds every record's checksum valid and the old rows in the images.
    testing::WriteFile(dir.Path("copy-journal"), journal);
    // In "journal" mode, the reference tool prints one line per record: a page number, a space,
    // then the decrypted page image in hex.
    ASSERT_EQ(RunKeyedFormat({"journal", key, dir.Path("copy-journal")}, dir.Path("images.txt")),
              0);
    const std::string images = ReadFile(dir.Path("images.txt"));
    int records = 0;
    bool sawOldRow = false;
    size_t start = 0;
    while (start < images.size()) {
        const size_t end = images.find('\n', start);
        const std::string line = images.substr(start, end - start);
        // A last line without a newline gives end = npos; substr then takes the rest, and start
        // jumps to the end so the loop stops.
        start = end == std::string::npos ? images.size() : end + 1;
        const size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos);
        const std::string hex = line.substr(space + 1);
        std::string bytes;
        // Decodes hex pairs; the condition i + 1 < size drops a stray odd final digit.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        // Each decrypted record is exactly one page.
        ASSERT_EQ(bytes.size(), kCodecPageSize);
        sawOldRow = sawOldRow || bytes.find("visible-name") != std::string::npos;
        EXPECT_GE(std::stoi(line.substr(0, space)), 1);
        ++records;
    }
    EXPECT_GE(records, 3);
    EXPECT_TRUE(sawOldRow);
    // Rolling back must restore every row, so no name equals 'changed'.
    db.execDML("ROLLBACK;");
    EXPECT_EQ(db.execScalar("SELECT count(*) FROM contacts WHERE name = 'changed';"), 0);
}

// A child changes every row with a tiny page cache, so changed pages reach the database file
// before the commit, tells the parent, and is killed with the hot journal on disk. With psow=0
// in the URI the journal header fills a whole 4,096-byte sector instead of 512 bytes, which moves
// every record; commit and recovery must not depend on where the records start.
TEST(KeyedFile, WriterKilledMidTransactionRollsBackOnReopen)
{
    // Covers a keyed file, a plain file, and a keyed file whose URI turns psow off.
    struct Case {
        const char* key;
        bool psowOff;
    };
    for (const Case c : {Case{"crash key", false}, Case{"", false}, Case{"crash key", true}}) {
        SCOPED_TRACE(std::string("key '") + c.key + (c.psowOff ? "', psow=0" : "'"));
        const std::string key = c.key;
        TempDir dir;
        const std::string path = dir.Path("crash.dat");
        // Only the psow case uses a URI; path stays the bare file name, so raw reads and the
        // "-journal" name still work.
        const std::string name = c.psowOff ? "file:" + path + "?psow=0" : path;
        WriteSample(name, key, 400);
        const std::string before = ReadFile(path);

        // The child writes one byte once its changes are made, and the parent blocks on read until
        // then, so the checks below run while the transaction is still open.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            try {
                CppSQLite3DB db;
                Open(db, name, key);
                // A two-page cache forces modified pages out to the database file before any
                // commit.
                db.execDML("PRAGMA cache_size = 2;");
                db.execDML("BEGIN;");
                db.execDML(
                    "UPDATE contacts SET name = name || ' with a much longer tail added', "
                    "mobile = 'x';");
                // Copying every row doubles the table and dirties many more pages.
                db.execDML("INSERT INTO contacts (name) SELECT name FROM contacts;");
                const char signal = 'r';
                if (write(ready[1], &signal, 1) != 1) {
                    _exit(4);
                }
                // The child never commits; it waits here until SIGKILL.
                for (;;) {
                    pause();
                }
            } catch (...) {
                // Any exception exits with 3 without writing to the pipe, so the parent's read
                // sees end of file.
                _exit(3);
            }
        }
        // The parent closes its write end so that read returns 0, instead of blocking, if the
        // child dies before writing.
        close(ready[1]);
        char signal = 0;
        const ssize_t got = read(ready[0], &signal, 1);
        close(ready[0]);
        // The journal and the file are both sampled before the kill, while the child still holds
        // the transaction.
        const bool journalOnDisk = access((path + "-journal").c_str(), F_OK) == 0;
        const bool fileChanged = ReadFile(path) != before;
        // SIGKILL gives the child no cleanup, which leaves a hot journal behind.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // These assertions come after kill and waitpid, so a failure cannot leave the child
        // running.
        ASSERT_EQ(got, 1) << "the child failed before its transaction";
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_TRUE(journalOnDisk);
        EXPECT_TRUE(fileChanged) << "the transaction never reached the file; nothing to undo";
        // Only a keyed journal must hide the row text.
        if (!key.empty()) {
            EXPECT_EQ(ReadFile(path + "-journal").find("visible-name"), std::string::npos);
        }

        if (c.psowOff) {
            // The sector-sized header: the first record starts 4,096 bytes in.
            EXPECT_GT(ReadFile(path + "-journal").size(), 4096 + kCodecPageSize);
        }

        // Reopening replays the hot journal; all 400 original rows must come back intact.
        ExpectSample(name, key, 400);
        CppSQLite3DB db;
        Open(db, name, key);
        EXPECT_EQ(db.execScalar("SELECT count(*) FROM contacts WHERE name LIKE '%longer tail%';"),
                  0);
        db.close();
        // After the rollback and close, no journal file remains.
        EXPECT_NE(access((path + "-journal").c_str(), F_OK), 0);

        // The same spilling transaction, now committed.
        Open(db, name, key);
        // The same two-page cache makes the committed transaction spill pages too, so the commit
        // path is tested with records placed as in the crash case.
        db.execDML("PRAGMA cache_size = 2;");
        db.execDML("BEGIN;");
        db.execDML("UPDATE contacts SET name = name || ' with a much longer tail added';");
        db.execDML("COMMIT;");
        db.close();
        Open(db, name, key);
        EXPECT_STREQ(db.execQuery("PRAGMA integrity_check;").getStringField(0), "ok");
        // After the commit, all 400 rows carry the new tail.
        EXPECT_EQ(db.execScalar("SELECT count(*) FROM contacts WHERE name LIKE '%longer tail%';"),
                  400);
        db.close();
        EXPECT_NE(access((path + "-journal").c_str(), F_OK), 0);
    }
}

}  // namespace
}  // namespace orvale

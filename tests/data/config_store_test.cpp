// SPDX-License-Identifier: GPL-3.0-or-later
// The list module, the configuration store (load, set, write and their messages), the settings
// accessor and its crash safety.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "common/settings.h"
#include "data/app_settings.h"
#include "data/config_store.h"
#include "data/cppsqlite3.h"
#include "data_test_util.h"

namespace orvale {
namespace {

using testing::ReadFile;
using testing::TempDir;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The key comes from the DbKey setting at call time, so a test that provisions another key must
// reset the settings before using this. The length is passed explicitly.
void OpenKeyed(CppSQLite3DB& db, const std::string& path)
{
    const std::string key = GetSetting(Setting::DbKey);
    db.open(path.c_str(), key.c_str(), static_cast<int>(key.size()));
}

// Counts rows with this var_name across every section. Tests use it to see whether a write
// replaced a row or added one.
int RowCount(const std::string& path, const char* name)
{
    CppSQLite3DB db;
    OpenKeyed(db, path);
    return db.execScalar("SELECT count(*) FROM ua_config WHERE var_name = ?;", {std::string(name)});
}

// Returns false when there is no first section or no first item, so it never dereferences null.
bool FirstItemDirty(const NpConfig* config)
{
    const NpSection* section = config->sections.NthData(0);
    const NpItem* item = section != nullptr ? section->items.NthData(0) : nullptr;
    return item != nullptr && item->IsDirty();
}

size_t FirstSectionSize(const NpConfig* config)
{
    const NpSection* section = config->sections.NthData(0);
    return section != nullptr ? section->items.Size() : 0;
}

TEST(NpList, OperationsAndMessages)
{
    int a = 1, b = 2, c = 3, d = 4, unknown = 9;
    NpList<int> list;
    list.Append(&b);
    list.Prepend(&a);
    // InsertBefore puts c ahead of b, giving a c b.
    list.InsertBefore(&b, &c);        // a c b
    // Lookup is by pointer, not value. &unknown is not in the list, so d goes last: a c b d,
    // printed as "1324".
    list.InsertBefore(&unknown, &d);  // not found: appended
    std::string order;
    list.ForEach([&](int* v) { order += std::to_string(*v); });
    EXPECT_EQ(order, "1324");
    EXPECT_EQ(list.Size(), 4U);
    EXPECT_TRUE(list.Find(&c));
    // Indexes start at 0, so index 1 is c.
    EXPECT_EQ(list.NthData(1), &c);

    CaptureStdout();
    // Index 4 equals the size, so it is past the end. The list returns nullptr and prints to
    // stdout, which is why stdout is captured here.
    EXPECT_EQ(list.NthData(4), nullptr);
    EXPECT_FALSE(list.Remove(&unknown));
    const std::string printed = GetCapturedStdout();
    EXPECT_NE(printed.find("np_list_nth_data: no such index in list.\n"), std::string::npos);
    EXPECT_NE(printed.find("np_list_remove: no element with "), std::string::npos);
    EXPECT_NE(printed.find(" data was in the list"), std::string::npos);
    EXPECT_EQ(list.Size(), 4U);

    EXPECT_TRUE(list.Remove(&c));
    NpList<int> sorted;
    int values[] = {5, 1, 3, 3, 9};
    for (int& v : values) {
        // The comparator returns the difference, so inserting 5 1 3 3 9 yields 1 3 3 5 9.
        sorted.InsertSorted(&v, [](const int* x, const int* y) { return *x - *y; });
    }
    std::string sortedOrder;
    int sum = 0;
    // ForEach2 hands the extra argument 2 to every call, so sum is 2 × (1 + 3 + 3 + 5 + 9) = 42.
    sorted.ForEach2(
        [&](int* v, int weight) {
            sortedOrder += std::to_string(*v);
            sum += *v * weight;
        },
        2);
    EXPECT_EQ(sortedOrder, "13359");
    EXPECT_EQ(sum, 42);
    // values[3] is the later 3, and it sits at index 1. The earlier values[2] ends up at index 2.
    EXPECT_EQ(sorted.NthData(1), &values[3]);  // an equal value goes before the older one
    sorted.Free();
    EXPECT_EQ(sorted.Size(), 0U);
}

TEST(ConfigStore, GetIntReadsLeadingDigits)
{
    auto config = np_config_new(nullptr);
    struct Case {
        const char* value;
        int expected;
    };
    // Only leading digits count, and an optional sign and leading space are accepted. Text with no
    // digits reads 0, not the default. "99999999999" overflows and is clamped to 2147483647.
    const Case cases[] = {{"42", 42},
                          {"17abc", 17},
                          {"abc", 0},
                          {"-5", -5},
                          {"", 0},
                          {" 8", 8},
                          {"99999999999", 2147483647}};
    // The same item is overwritten on each pass, so each case reads back only its own value.
    for (const Case& c : cases) {
        np_config_set_string(config.get(), "ui", "n", c.value);
        EXPECT_EQ(np_config_get_int(config.get(), "ui", "n", 7), c.expected) << c.value;
    }
    EXPECT_EQ(np_config_get_int(config.get(), "ui", "missing", 7), 7);
    EXPECT_EQ(np_config_get_int(config.get(), "nosection", "n", -1), -1);
    EXPECT_STREQ(np_config_get_string(config.get(), "ui", "N", "dflt"), "dflt");  // case-sensitive
    // A store made without a path cannot be written and returns -1.
    EXPECT_EQ(np_config_write(config.get()), -1);
}

TEST(ConfigStore, SetRulesAndPendingCounter)
{
    auto config = np_config_new(nullptr);
    EXPECT_FALSE(np_config_needs_write(config.get()));
    np_config_set_string(config.get(), "ui", "gone", nullptr);  // nothing to remove
    // Removing an item that does not exist still raises the counter, yet creates no section.
    EXPECT_EQ(config->pendingChanges, 1);
    EXPECT_EQ(config->sections.Size(), 0U);
    np_config_set_int(config.get(), "ui", "count", 12);
    // Setting the int raises the counter from 1 to 3. The value is kept as the decimal string
    // "12".
    EXPECT_EQ(config->pendingChanges, 3);
    EXPECT_STREQ(np_config_get_string(config.get(), "ui", "count", ""), "12");
    // A null value removes the item, so the getter falls back to its default.
    np_config_set_string(config.get(), "ui", "count", nullptr);
    EXPECT_STREQ(np_config_get_string(config.get(), "ui", "count", "none"), "none");
    EXPECT_TRUE(np_config_needs_write(config.get()));
}

class ConfigFile : public ::testing::Test {
protected:
    std::string Path() const { return dir.Path("config.dat"); }
    // np_config_new prints each parsed row. Load keeps that output in loadOutput so tests can
    // check it.
    std::unique_ptr<NpConfig> Load()
    {
        CaptureStdout();
        auto config = np_config_new(Path().c_str());
        loadOutput = GetCapturedStdout();
        return config;
    }
    // Write expects success and returns what the write printed: one line per item, either written
    // or skipped.
    std::string Write(NpConfig* config)
    {
        CaptureStdout();
        EXPECT_EQ(np_config_write(config), 0);
        return GetCapturedStdout();
    }
    TempDir dir;
    std::string loadOutput;
};

TEST_F(ConfigFile, ValuesSurviveReloadInAKeyedFile)
{
    auto config = Load();
    EXPECT_EQ(config->sections.Size(), 0U);
    // The quote in the path checks that a value with a quote character survives the write and the
    // reload unchanged.
    np_config_set_string(config.get(), "ui", "ring_tone", "/home/o'neil/sounds/ring.wav");
    np_config_set_int(config.get(), "ui", "view_cdr_count", 50);
    np_config_set_string(config.get(), "net", "srv_list", "a;b");
    const std::string written = Write(config.get());
    EXPECT_NE(written.find("np_item_write del old value: DELETE FROM ua_config"),
              std::string::npos);
    EXPECT_NE(written.find("np_item_write section: INSERT INTO ua_config"), std::string::npos);
    EXPECT_EQ(config->pendingChanges, 0);

    // The file's bytes hold neither the plain SQLite header nor the stored text, so the values do
    // not appear readable on disk.
    const std::string raw = ReadFile(Path());
    EXPECT_EQ(raw.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(raw.find("ring.wav"), std::string::npos);

    auto again = Load();
    EXPECT_STREQ(np_config_get_string(again.get(), "ui", "ring_tone", ""),
                 "/home/o'neil/sounds/ring.wav");
    EXPECT_EQ(np_config_get_int(again.get(), "ui", "view_cdr_count", 0), 50);
    EXPECT_STREQ(np_config_get_string(again.get(), "net", "srv_list", ""), "a;b");
    EXPECT_NE(loadOutput.find("np_config_parse section: ui, var_name: ring_tone, var_value: "
                              "/home/o'neil/sounds/ring.wav\n"),
              std::string::npos);
}

TEST_F(ConfigFile, CleanItemsAreSkippedAndChangedItemsWritten)
{
    {
        auto config = Load();
        np_config_set_string(config.get(), "ui", "same", "1");
        np_config_set_string(config.get(), "ui", "back", "a");
        Write(config.get());
    }
    auto config = Load();
    np_config_set_string(config.get(), "ui", "same", "1");  // unchanged value: stays clean
    np_config_set_string(config.get(), "ui", "back", "b");
    // The item is compared with its last in-memory value, not with the file. Going b and then back
    // to a leaves it dirty, so it is written again.
    np_config_set_string(config.get(), "ui", "back", "a");  // back to the stored value: still dirty
    const std::string written = Write(config.get());
    EXPECT_NE(written.find("np_item_write section: ui, name: same, value: 1 no changed, skip to "
                           "update!\n"),
              std::string::npos);
    EXPECT_EQ(written.find("name: back, value: a no changed"), std::string::npos);
    // The "del old value" message appears only once, so only back was written and same was
    // skipped.
    EXPECT_EQ(written.find("del old value"), written.rfind("del old value"));  // one item written
    // Each name still has one row, so rewriting back replaced its row rather than adding one.
    EXPECT_EQ(RowCount(Path(), "back"), 1);
    EXPECT_EQ(RowCount(Path(), "same"), 1);
}

TEST_F(ConfigFile, NewItemWrittenTwiceKeepsOneRow)
{
    auto config = Load();
    np_config_set_string(config.get(), "ui", "skin", "1");
    Write(config.get());
    np_config_set_string(config.get(), "ui", "skin", "2");
    Write(config.get());
    // The second write of a new item deletes the row from the first write before inserting, so
    // there is still one row.
    EXPECT_EQ(RowCount(Path(), "skin"), 1);
    EXPECT_STREQ(np_config_get_string(Load().get(), "ui", "skin", ""), "2");
}

TEST_F(ConfigFile, RemovedItemComesBackFromTheFile)
{
    {
        auto config = Load();
        np_config_set_string(config.get(), "ui", "mic", "3");
        Write(config.get());
        // Removal only drops the item from memory. The write deletes no row, so the next load
        // brings back "3".
        np_config_set_string(config.get(), "ui", "mic", nullptr);
        Write(config.get());
    }
    EXPECT_STREQ(np_config_get_string(Load().get(), "ui", "mic", ""), "3");
}

TEST_F(ConfigFile, DuplicateRowsLoadBothAndTheLastWrittenWins)
{
    {
        auto config = Load();  // creates the file and the table
        CppSQLite3DB db;
        OpenKeyed(db, Path());
        // The rows are inserted directly, bypassing the store, to make a duplicate that the store
        // itself does not create.
        for (const char* value : {"old", "newer"}) {
            db.execDML("INSERT INTO ua_config (section, var_name, var_value) VALUES (?, ?, ?);",
                       {std::string("ui"), std::string("spk"), std::string(value)});
        }
    }
    auto config = Load();
    ASSERT_EQ(config->sections.Size(), 1U);
    // Both rows load as separate items of one section, and the getter returns the later one.
    EXPECT_EQ(FirstSectionSize(config.get()), 2U);
    EXPECT_STREQ(np_config_get_string(config.get(), "ui", "spk", ""), "newer");
    np_config_set_string(config.get(), "ui", "spk", "chosen");
    Write(config.get());
    // The write touches only the changed item's row, so two rows remain. Reloading still yields
    // "chosen".
    EXPECT_EQ(RowCount(Path(), "spk"), 2);
    EXPECT_STREQ(np_config_get_string(Load().get(), "ui", "spk", ""), "chosen");
}

TEST_F(ConfigFile, UnwritableFileReportsAndKeepsItemsDirty)
{
    auto config = np_config_new(dir.Path("missing-folder/config.dat").c_str());
    np_config_set_string(config.get(), "ui", "aec", "0");
    CaptureStdout();
    // An unopenable path still returns 0 and clears pendingChanges. The failure is only printed,
    // and the item stays dirty.
    EXPECT_EQ(np_config_write(config.get()), 0);
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Can't open database: ", 0), 0U) << printed;
    EXPECT_EQ(config->pendingChanges, 0);
    EXPECT_TRUE(FirstItemDirty(config.get()));

    // A file under another key: the write fails as a whole and the item stays dirty.
    testing::WriteFile(Path(), std::string(4096, 'x'));
    auto other = Load();
    np_config_set_string(other.get(), "ui", "ns", "1");
    const std::string failed = Write(other.get());
    EXPECT_NE(failed.find("np_item_write,write section to database erro: "), std::string::npos);
    EXPECT_TRUE(FirstItemDirty(other.get()));
}

TEST_F(ConfigFile, AccessorWritesEverySetAtOnce)
{
    // The accessor's store prints as it loads and writes. That output is captured and thrown away
    // at the end of the scope.
    CaptureStdout();
    {
        AppSettings settings;
        // Before Open, getters return their defaults.
        EXPECT_EQ(settings.GetInt("aec", 1), 1);
        settings.Open(Path());
        // Since a store already exists, this second Open is ignored and never creates the file.
        // The access check at the end confirms that.
        settings.Open(dir.Path("ignored.dat"));  // a store exists: nothing happens
        EXPECT_TRUE(settings.GetBool("encrypt", true));
        EXPECT_FALSE(settings.GetBool("auto_record", false));
        settings.SetBool("encrypt", false);
        settings.SetInt("dtmf_mode", 2);
        settings.SetString("ring_tone", "it's.wav");
        // Visible to a fresh reader before any close.
        auto reader = np_config_new(Path().c_str());
        // Each setter writes at once, into the "ui" section, and a bool is stored as "0" or "1".
        EXPECT_STREQ(np_config_get_string(reader.get(), "ui", "encrypt", ""), "0");
        EXPECT_STREQ(np_config_get_string(reader.get(), "ui", "dtmf_mode", ""), "2");
        EXPECT_STREQ(np_config_get_string(reader.get(), "ui", "ring_tone", ""), "it's.wav");
        EXPECT_FALSE(settings.GetBool("encrypt", true));
        EXPECT_EQ(settings.GetString("skin", "dflt"), "dflt");
        settings.Close();
        EXPECT_FALSE(settings.IsOpen());
        // After Close, getters return defaults again.
        EXPECT_EQ(settings.GetInt("dtmf_mode", 9), 9);
    }
    GetCapturedStdout();
    EXPECT_EQ(access(dir.Path("ignored.dat").c_str(), F_OK), -1);
}

// Copies the file and its journal while a transaction that spilled pages into the file is open:
// the copy is the file as a crash leaves it, with a hot journal beside it.
void CopyMidTransaction(const std::string& from, const std::string& to)
{
    CppSQLite3DB db;
    OpenKeyed(db, from);
    db.execDML("CREATE TABLE IF NOT EXISTS filler (v TEXT);");
    // This makes 100 rows of 400 hex characters, and the update doubles each one, so the data far
    // exceeds the cache.
    db.execDML(
        "INSERT INTO filler SELECT hex(randomblob(200)) FROM "
        "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
        "SELECT i FROM n);");
    // A two-page cache forces the large update below to spill pages into the file before any
    // commit. That leaves a journal holding the original pages.
    db.execDML("PRAGMA cache_size = 2;");
    db.execDML("BEGIN;");
    db.execDML("UPDATE filler SET v = v || v;");
    db.execDML("UPDATE ua_config SET var_value = 'half-written';");
    // Both files are copied while the transaction is still open, so the copy shows the file as a
    // crash leaves it.
    testing::WriteFile(to, ReadFile(from));
    testing::WriteFile(to + "-journal", ReadFile(from + "-journal"));
    // The rollback leaves the source file as it was before the transaction.
    db.execDML("ROLLBACK;");
}

// A pass phrase that does not open the settings file is an ERROR of the engine log, at load and
// at every write, and the file stays as it was. A crash journal beside the file is rolled back
// exactly as under the right key (page images go back byte for byte whatever the key), so the
// file becomes the one from before the crashed transaction and loads as such.
TEST_F(ConfigFile, WrongKeyIsLoggedAndLeavesTheFileUntouched)
{
    {
        auto config = Load();
        np_config_set_string(config.get(), "ui", "encrypt", "1");
        Write(config.get());
    }
    CopyMidTransaction(Path(), dir.Path("crashed.dat"));
    // Read after the rollback, so this is the file from before the crashed transaction.
    const std::string beforeCrash = ReadFile(Path());
    // Without a non-empty journal the copy would not stand for a crash, and the rollback check
    // would prove nothing.
    ASSERT_FALSE(ReadFile(dir.Path("crashed.dat-journal")).empty());
    std::vector<std::string> errors;
    // Only error-level lines are kept, so the count of two is exact.
    SetLogCapture([&](int level, std::string_view line) {
        if (level == kLogError) {
            errors.emplace_back(line);
        }
    });
    for (const std::string name : {"config.dat", "crashed.dat"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Path(name);
        errors.clear();
        // nullopt means the wrong key was accepted as the setting. The same key is then used for
        // both files.
        ASSERT_EQ(ApplyProvisioning("db_key=NooFtbYifmlPzb18\n", "test"), std::nullopt);
        CaptureStdout();
        auto config = np_config_new(path.c_str());
        EXPECT_EQ(config->sections.Size(), 0U) << "nothing can be read under the wrong key";
        np_config_set_string(config.get(), "ui", "encrypt", "0");
        np_config_write(config.get());
        GetCapturedStdout();
        // The built-in key is restored before the checks, so the reload below opens under the
        // right key.
        ResetSettingsToBuiltIn();

        EXPECT_EQ(errors.size(), 2U) << "one error for the load, one for the write";
        for (const std::string& line : errors) {
            EXPECT_EQ(line.rfind("ERROR: ", 0), 0U) << line;
            EXPECT_NE(line.find(path), std::string::npos) << line;
            EXPECT_NE(line.find("file is encrypted or is not a database"), std::string::npos)
                << line;
            EXPECT_EQ(line.find("NooFtbYifmlPzb18"), std::string::npos) << "the key is secret";
        }
        // For crashed.dat this also shows the journal was applied under the wrong key, restoring
        // the bytes from before the crash.
        EXPECT_TRUE(ReadFile(path) == beforeCrash) << "the file is not the one before the crash";

        errors.clear();
        CaptureStdout();
        auto right = np_config_new(path.c_str());
        GetCapturedStdout();
        // It reads "1", so neither the wrong-key write of "0" nor the half-written update reached
        // the file.
        EXPECT_STREQ(np_config_get_string(right.get(), "ui", "encrypt", ""), "1");
        EXPECT_TRUE(errors.empty()) << "the right key reports nothing";
    }
    SetLogCapture({});
}

// A child keeps changing settings through the accessor; it is killed at random moments. Every
// kill must leave each setting exactly once in the file, old or new, and a sound file.
TEST_F(ConfigFile, KilledWriterLosesNoSetting)
{
    // Thirty keys, each written as "start" first, so the file always holds exactly this many rows.
    const int keys = 30;
    {
        auto config = Load();
        for (int k = 0; k < keys; ++k) {
            np_config_set_string(config.get(), "ui", ("k" + std::to_string(k)).c_str(), "start");
        }
        Write(config.get());
    }
    // A fixed seed makes the sleep lengths the same on every run.
    std::mt19937 random(7);
    int hotJournals = 0;
    // Rounds go on until several kills have landed inside a write (a journal left behind).
    for (int round = 0; round < 60 && (round < 8 || hotJournals < 3); ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The store prints on every write, so the child's stdout is sent to /dev/null. If that
            // fails the child exits with status 2, and the signal check then fails.
            if (std::freopen("/dev/null", "w", stdout) == nullptr) {
                _exit(2);
            }
            AppSettings settings;
            settings.Open(Path());
            // Endless loop cycling through k0 to k29 with values unique to the round and the step.
            // Only the kill ends it.
            for (int i = 0;; ++i) {
                settings.SetString(
                    ("k" + std::to_string(i % keys)).c_str(),
                    ("round" + std::to_string(round) + "-" + std::to_string(i)).c_str());
            }
        }
        // Sleeps 20 to 59 ms, so kills land at varied points of a write.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 40));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // The child must have died from the signal, not from an exit.
        ASSERT_TRUE(WIFSIGNALED(status));
        // A journal left beside the file means the kill landed inside a write.
        if (access((Path() + "-journal").c_str(), F_OK) == 0) {
            ++hotJournals;
        }
        CppSQLite3DB db;
        OpenKeyed(db, Path());
        // The file passes the integrity check, has 30 rows and 30 distinct names, so every key
        // appears exactly once.
        ASSERT_STREQ(db.execQuery("PRAGMA integrity_check;").getStringField(0), "ok");
        ASSERT_EQ(db.execScalar("SELECT count(*) FROM ua_config;"), keys);
        ASSERT_EQ(db.execScalar("SELECT count(DISTINCT var_name) FROM ua_config;"), keys);
    }
    EXPECT_GT(hotJournals, 0) << "no kill landed inside a write";
    // The number of kills that landed inside a write is recorded in the test output.
    RecordProperty("hot_journals", hotJournals);
}

}  // namespace
}  // namespace orvale

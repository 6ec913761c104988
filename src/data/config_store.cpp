// SPDX-License-Identifier: GPL-3.0-or-later
// Loading and writing of the configuration store.
#include "data/config_store.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/log.h"
#include "common/settings.h"
#include "data/cppsqlite3.h"

namespace orvale {
namespace {

const char* const kCreateTable =
    "CREATE TABLE [ua_config] ([id] INTEGER PRIMARY KEY, [section] CHAR(128), "
    "[var_name] CHAR(256), [var_value] CHAR(256));";
const char* const kDeleteOld =
    "DELETE FROM ua_config WHERE section = ? AND var_name = ? AND var_value = ?;";
const char* const kInsertNew =
    "INSERT INTO ua_config (id, section, var_name, var_value) VALUES (NULL, ?, ?, ?);";

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

void OpenKeyed(CppSQLite3DB& db, const std::string& path)
{
    const std::string key = GetSetting(Setting::DbKey);
    db.open(path.c_str(), key.c_str(), static_cast<int>(key.size()));
}

// Reads the schema once: a file that the database key does not open fails here with "file is
// encrypted or is not a database" instead of passing for an empty store.
void CheckReadable(CppSQLite3DB& db)
{
    db.execScalar("SELECT count(*) FROM sqlite_master;");
}

// Failures of the settings file go to the engine log as errors as well: under a database key
// that does not open the file the application runs on defaults, and nothing it changes is kept.
// The file itself is never replaced or rewritten in that case.
void LogFileError(const std::string& path, const char* action, const CppSQLite3Exception& e)
{
    LogError("settings file %s cannot be %s: %s", path.c_str(), action, e.errorMessage());
}

// Creates the table in a new file; an existing table makes the statement fail, which is fine.
void PrepareTable(CppSQLite3DB& db)
{
    try {
        db.execDML(kCreateTable);
    } catch (const CppSQLite3Exception&) {
        return;
    }
    db.execDML("PRAGMA synchronous = OFF");
    db.execDML("PRAGMA cache_size = 8000");
    db.execDML("PRAGMA case_sensitive_like=1");
}

NpSection* FindSection(const NpConfig* config, const char* name)
{
    for (NpSection* section : config->sections) {
        if (section->name == name) {
            return section;
        }
    }
    return nullptr;
}

NpItem* FindItem(const NpSection* section, const char* name)
{
    for (NpItem* item : section->items) {
        if (item->name == name) {
            return item;
        }
    }
    return nullptr;
}

NpItem* NewItem(const char* name, const char* value, const char* stored, bool changed)
{
    auto* item = new NpItem;
    item->name = name;
    item->value = value;
    item->storedValue = stored;
    item->changed = changed;
    return item;
}

}  // namespace

NpSection::~NpSection()
{
    items.ForEach([](NpItem* item) { delete item; });
}

NpConfig::~NpConfig()
{
    sections.ForEach([](NpSection* section) { delete section; });
}

std::unique_ptr<NpConfig> np_config_new(const char* path)
{
    auto config = std::make_unique<NpConfig>();
    if (path == nullptr) {
        return config;
    }
    config->path = path;
    CppSQLite3DB db;
    try {
        OpenKeyed(db, *config->path);
        CheckReadable(db);
    } catch (const CppSQLite3Exception& e) {
        LogFileError(*config->path, "read", e);
        return config;
    }
    PrepareTable(db);
    np_config_parse(config.get(), db);
    return config;
}

void np_config_parse(NpConfig* config, CppSQLite3DB& db)
{
    try {
        CppSQLite3Query sections = db.execQuery("SELECT DISTINCT section FROM ua_config;");
        for (; !sections.eof(); sections.nextRow()) {
            auto* section = new NpSection;
            section->name = sections.getStringField(0);
            config->sections.Append(section);
            // Newest rows first: if a file holds one name twice, the value written last is the
            // one a get returns, and the next write replaces exactly that row.
            CppSQLite3Query rows = db.execQuery(
                "SELECT var_name, var_value FROM ua_config WHERE section = ? ORDER BY id DESC;",
                {section->name});
            for (; !rows.eof(); rows.nextRow()) {
                const char* name = rows.getStringField(0);
                const char* value = rows.getStringField(1);
                Print("np_config_parse section: %s, var_name: %s, var_value: %s\n",
                      section->name.c_str(), name, value);
                section->items.Append(NewItem(name, value, value, false));
            }
        }
    } catch (const CppSQLite3Exception&) {
        // Keep what was loaded so far.
    }
}

const char* np_config_get_string(const NpConfig* config, const char* section, const char* name,
                                 const char* fallback)
{
    const NpSection* found = FindSection(config, section);
    if (found == nullptr) {
        return fallback;
    }
    const NpItem* item = FindItem(found, name);
    return item != nullptr ? item->value.c_str() : fallback;
}

int np_config_get_int(const NpConfig* config, const char* section, const char* name, int fallback)
{
    const char* text = np_config_get_string(config, section, name, nullptr);
    if (text == nullptr) {
        return fallback;
    }
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

void np_config_set_string(NpConfig* config, const char* section, const char* name,
                          const char* value)
{
    ++config->pendingChanges;
    NpSection* found = FindSection(config, section);
    if (found == nullptr) {
        if (value != nullptr) {
            auto* created = new NpSection;
            created->name = section;
            created->items.Append(NewItem(name, value, value, true));
            config->sections.Append(created);
        }
        return;
    }
    NpItem* item = FindItem(found, name);
    if (item == nullptr) {
        if (value != nullptr) {
            found->items.Append(NewItem(name, value, value, true));
        }
        return;
    }
    if (value == nullptr) {
        found->items.Remove(item);
        delete item;
        return;
    }
    item->value = value;
    item->changed = item->IsDirty();
}

void np_config_set_int(NpConfig* config, const char* section, const char* name, int value)
{
    ++config->pendingChanges;
    char text[30];
    std::snprintf(text, sizeof text, "%i", value);
    np_config_set_string(config, section, name, text);
}

bool np_config_needs_write(const NpConfig* config)
{
    return config->pendingChanges > 0;
}

void np_item_write(CppSQLite3DB& db, const NpSection& section, NpItem& item)
{
    if (!item.IsDirty()) {
        Print("np_item_write section: %s, name: %s, value: %s no changed, skip to update!\n",
              section.name.c_str(), item.name.c_str(), item.value.c_str());
        return;
    }
    // The delete and the insert stand or fall together: a failed insert must not leave the item
    // without any row.
    db.execDML("SAVEPOINT np_item;");
    try {
        db.execDML(kDeleteOld, {section.name, item.name, item.storedValue});
        Print("np_item_write del old value: %s\n", kDeleteOld);
    } catch (const CppSQLite3Exception& e) {
        Print("np_item_write,write section to database erro: %s\n", e.errorMessage());
        db.execDML("ROLLBACK TO np_item; RELEASE np_item;");
        return;
    }
    try {
        db.execDML(kInsertNew, {section.name, item.name, item.value});
        Print("np_item_write section: %s\n", kInsertNew);
    } catch (const CppSQLite3Exception& e) {
        Print("np_item_write,write section to database erro: %s\n", e.errorMessage());
        db.execDML("ROLLBACK TO np_item; RELEASE np_item;");
        return;
    }
    db.execDML("RELEASE np_item;");
    item.storedValue = item.value;
    item.changed = false;
}

int np_config_write(NpConfig* config)
{
    if (!config->path) {
        return -1;
    }
    struct Before {
        NpItem* item;
        std::string storedValue;
        bool changed;
    };
    std::vector<Before> before;
    CppSQLite3DB db;
    bool opened = false;
    try {
        OpenKeyed(db, *config->path);
        opened = true;
        CheckReadable(db);
        PrepareTable(db);
        // One transaction per write: a crash in the middle leaves the file as it was before.
        db.execDML("BEGIN;");
        for (NpSection* section : config->sections) {
            for (NpItem* item : section->items) {
                if (item->IsDirty()) {
                    before.push_back({item, item->storedValue, item->changed});
                }
                np_item_write(db, *section, *item);
            }
        }
        db.execDML("COMMIT;");
    } catch (const CppSQLite3Exception& e) {
        LogFileError(*config->path, "written", e);
        if (!opened) {
            Print("Can't open database: %s\n", e.errorMessage());
        } else {
            Print("np_item_write,write section to database erro: %s\n", e.errorMessage());
            // Nothing of this write reached the file: every item written in it is dirty again.
            for (const Before& b : before) {
                b.item->storedValue = b.storedValue;
                b.item->changed = b.changed;
            }
        }
    }
    config->pendingChanges = 0;
    return 0;
}

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// The section/item configuration store persisted in the table ua_config of a keyed file. Its
// messages go to standard output, as the store always reported; a file that cannot be read or
// written (a database key that does not open it) is also an error of the engine log.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "data/np_list.h"

namespace orvale {

class CppSQLite3DB;

struct NpItem {
    std::string name;
    std::string value;        // current text
    std::string storedValue;  // text last read from or written to the file
    bool changed = false;

    bool IsDirty() const { return changed || value != storedValue; }
};

struct NpSection {
    NpSection() = default;
    NpSection(const NpSection&) = delete;
    NpSection& operator=(const NpSection&) = delete;
    ~NpSection();

    std::string name;
    NpList<NpItem> items;
};

struct NpConfig {
    NpConfig() = default;
    NpConfig(const NpConfig&) = delete;
    NpConfig& operator=(const NpConfig&) = delete;
    ~NpConfig();

    std::optional<std::string> path;  // UTF-8; none for a store without a file
    NpList<NpSection> sections;
    int pendingChanges = 0;
};

// Creates a store; with a path it loads the file (an unreadable file gives an empty store).
std::unique_ptr<NpConfig> np_config_new(const char* path);
// Loads the rows of an open file into the store.
void np_config_parse(NpConfig* config, CppSQLite3DB& db);

// The item's value, or `fallback` when the section or item is missing.
const char* np_config_get_string(const NpConfig* config, const char* section, const char* name,
                                 const char* fallback);
// The value read as a decimal integer (leading digits; other text gives 0), or `fallback`.
int np_config_get_int(const NpConfig* config, const char* section, const char* name, int fallback);
// A null value removes the item from memory only.
void np_config_set_string(NpConfig* config, const char* section, const char* name,
                          const char* value);
void np_config_set_int(NpConfig* config, const char* section, const char* name, int value);
bool np_config_needs_write(const NpConfig* config);
// Writes every dirty item in one transaction; -1 without a path, else 0.
int np_config_write(NpConfig* config);
// Writes one item of a section to an open file (delete the old row, insert the new one).
void np_item_write(CppSQLite3DB& db, const NpSection& section, NpItem& item);

}  // namespace orvale

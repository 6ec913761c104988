// SPDX-License-Identifier: GPL-3.0-or-later
// A SQLite VFS over the default one that keeps the main database file and the page images of its
// rollback journal encrypted with the keyed page format.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct sqlite3_vfs;

namespace orvale {

// One VFS per connection: it carries the file key, so the database file and its journal opened
// through it share that key; with an empty pass phrase the files are plain SQLite, passed through
// unchanged. Either way the files it creates are private to their owner (mode 0600). Registered
// with SQLite for the life of the object; the connection that uses it must be closed before it
// is destroyed.
class PageCodecVfs {
public:
    explicit PageCodecVfs(std::string_view passPhrase);
    ~PageCodecVfs();
    PageCodecVfs(const PageCodecVfs&) = delete;
    PageCodecVfs& operator=(const PageCodecVfs&) = delete;

    // The registered name to hand to sqlite3_open_v2.
    const char* Name() const { return name_.c_str(); }

    struct State;

private:
    std::string name_;
    std::unique_ptr<State> state_;
};

}  // namespace orvale

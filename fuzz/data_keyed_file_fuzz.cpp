// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged keyed files read by the stores: a valid database with every store's table is patched
// byte by byte (the input is a list of 3-byte patches: offset high, offset low, value), encrypted
// page by page and opened by the contacts and history store, the saved-logins store and the
// configuration store. Errors must come as the database exception, never as a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/settings.h"
#include "data/config_store.h"
#include "data/cppsqlite3.h"
#include "data/login_store.h"
#include "data/page_codec.h"
#include "data/user_store.h"

namespace {

// Memory-backed when possible: every store write ends in fsync. Kept in a plain array so the
// clean-up at exit can still read it.
char gFolder[64];

std::string Folder()
{
    if (gFolder[0] == '\0') {
        std::snprintf(gFolder, sizeof gFolder, "%s/orvale-fuzz-XXXXXX",
                      access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        if (mkdtemp(gFolder) == nullptr) {
            __builtin_trap();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(gFolder, ignored);
        });
    }
    return gFolder;
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        std::fclose(in);
    }
    return bytes;
}

// A plain database holding the tables of all three stores, with a few rows each.
const std::vector<uint8_t>& Template()
{
    static const std::vector<uint8_t> bytes = [] {
        const std::string path = Folder() + "/template.db";
        std::remove(path.c_str());
        orvale::CppSQLite3DB db;
        db.open(path.c_str(), "", 0);
        db.execDML(
            "CREATE TABLE [contacts] ([id] INTEGER PRIMARY KEY, [name] CHAR(128), [mobile] "
            "CHAR(128), [office] CHAR(128), [home] CHAR(128), [sip_url] CHAR(128));");
        db.execDML(
            "CREATE TABLE [cdr] ([id] INTEGER PRIMARY KEY, [type] INTEGER, [status] "
            "INTEGER, [duration] INTEGER, [name] CHAR(128), [number] CHAR(128), "
            "[start_date] CHAR(32), [record_path] CHAR(2048));");
        db.execDML(
            "CREATE TABLE [login] ([id] INTEGER PRIMARY KEY, [username] CHAR(128), "
            "[password]  CHAR(128), [rember_me] INTEGER, [auto_login] INTEGER, "
            "[last_login] INTEGER,[record_path]  CHAR(2048));");
        db.execDML(
            "CREATE TABLE [ua_config] ([id] INTEGER PRIMARY KEY, [section] CHAR(128), "
            "[var_name] CHAR(256), [var_value] CHAR(256));");
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            db.execDML("INSERT INTO contacts VALUES (NULL, ?, ?, ?, ?, ?);",
                       {"name" + n, "138" + n, "010" + n, "020" + n, "600" + n});
            db.execDML("INSERT INTO cdr VALUES (NULL, ?, ?, ?, ?, ?, ?, ?);",
                       {i, i, 10 * i, "name" + n, "138" + n, "2013-05-07 18:42", "/rec/" + n});
            db.execDML("INSERT INTO login VALUES (NULL, ?, ?, ?, ?, ?, ?);",
                       {"user" + n, "pw" + n, 1, 0, 1700000000 + i, "/rec/user" + n});
            db.execDML("INSERT INTO ua_config VALUES (NULL, 'ui', ?, ?);", {"key" + n, n});
        }
        db.close();
        return ReadAll(path);
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> plain = Template();
    for (size_t i = 0; i + 3 <= size; i += 3) {
        const size_t offset = (static_cast<size_t>(data[i]) << 8 | data[i + 1]) % plain.size();
        plain[offset] = data[i + 2];
    }
    const std::string key = orvale::GetSetting(orvale::Setting::DbKey);
    orvale::PageCipher cipher(orvale::DeriveFileKey(key));
    for (size_t page = 0; page * orvale::kCodecPageSize < plain.size(); ++page) {
        if (!cipher.Encrypt(static_cast<uint32_t>(page + 1), &plain[page * orvale::kCodecPageSize],
                            orvale::kCodecPageSize)) {
            __builtin_trap();
        }
    }
    const std::string base = Folder() + "/user_db";
    const std::string file = base + ".dat";
    std::remove((file + "-journal").c_str());
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fwrite(plain.data(), 1, plain.size(), out);
        std::fclose(out);
    }

    try {
        orvale::UserStore store;
        store.OpenUserStore(base);
        if (store.GetContactCount() > 0) {
            orvale::ContactRecord* contact = store.GetContactAt(0);
            store.UpdateContact(contact);
            store.DeleteContact(contact);
        }
        store.AddCallRecord(0, 0, 1, "n", "1", "2013-05-07 18:42", "");
    } catch (const orvale::CppSQLite3Exception&) {
    }
    try {
        orvale::LoginStore logins;
        logins.OpenLoginStore(file);
        logins.SetRecordPath("user1", "/somewhere/else");
    } catch (const orvale::CppSQLite3Exception&) {
    }
    // The configuration store reports every row on standard output.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    auto config = orvale::np_config_new(file.c_str());
    orvale::np_config_set_string(config.get(), "ui", "key1", "x");
    orvale::np_config_write(config.get());
    return 0;
}

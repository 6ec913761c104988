// SPDX-License-Identifier: GPL-3.0-or-later
// The thin object layer over SQLite used by the stores: a connection that opens keyed files, a
// forward-only query, and the one exception of the data layer.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orvale {

class PageCodecVfs;

// The connection as its queries see it. close() finalizes every statement still open and then
// clears `db`, so a query that outlives the connection knows that its statement is gone.
struct CppSQLite3Connection {
    sqlite3* db = nullptr;
};

// Code of the errors raised by the object layer itself.
inline constexpr int CPPSQLITE_ERROR = 1000;

// Raised by every failing operation of the layer. The message reads "NAME[code]: text".
class CppSQLite3Exception : public std::exception {
public:
    CppSQLite3Exception(int errorCode, const char* errorMessage);

    int errorCode() const { return errorCode_; }
    const char* errorMessage() const { return message_.c_str(); }
    const char* what() const noexcept override { return message_.c_str(); }

    // "SQLITE_OK" ... "SQLITE_DONE", "CPPSQLITE_ERROR", or "UNKNOWN_ERROR".
    static const char* errorCodeAsString(int errorCode);

private:
    int errorCode_;
    std::string message_;
};

// A positional parameter value: an integer or a text.
using CppSQLite3Value = std::variant<long long, std::string>;
using CppSQLite3Params = std::vector<CppSQLite3Value>;

class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    CppSQLite3Query(std::shared_ptr<CppSQLite3Connection> connection, sqlite3_stmt* stmt, bool eof,
                    bool ownStatement = true);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    ~CppSQLite3Query();

    bool eof();
    void nextRow();
    int numFields();
    int fieldIndex(const char* field);
    const char* fieldName(int field);
    // The text of a column, or null for NULL.
    const char* fieldValue(int field);
    const char* fieldValue(const char* field);
    int fieldDataType(int field);
    bool fieldIsNull(int field);
    int getIntField(int field, int nullValue = 0);
    int getIntField(const char* field, int nullValue = 0);
    long long getInt64Field(int field, long long nullValue = 0);
    const char* getStringField(int field, const char* nullValue = "");
    const char* getStringField(const char* field, const char* nullValue = "");
    // Finalizes the statement; after close() of the connection only forgets it.
    void finalize();

private:
    // Raises "Null Virtual Machine pointer" when the statement is finalized or its connection
    // was closed.
    void checkVM();
    void checkField(int field);
    void moveFrom(CppSQLite3Query& other) noexcept;

    std::shared_ptr<CppSQLite3Connection> connection_;
    sqlite3_stmt* stmt_ = nullptr;
    bool eof_ = true;
    int cols_ = 0;
    bool ownStatement_ = false;
};

class CppSQLite3DB {
public:
    static constexpr int kDefaultBusyTimeoutMs = 60000;

    CppSQLite3DB();
    ~CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

    // Opens or creates the file (path in UTF-8, or a "file:" URI). A key of length above 0 keys
    // the file with the page codec; an empty key opens plain SQLite. New files are created with
    // mode 0600. A wrong key shows at the first statement ("file is encrypted or is not a
    // database", code 26).
    bool open(const char* path, const char* key, int keyLength);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    // `name` is bound as a parameter.
    bool tableExists(const char* name);
    int execDML(const char* sql);
    int execDML(const char* sql, const CppSQLite3Params& params);
    CppSQLite3Query execQuery(const char* sql);
    CppSQLite3Query execQuery(const char* sql, const CppSQLite3Params& params);
    int execScalar(const char* sql);
    int execScalar(const char* sql, const CppSQLite3Params& params);
    long long lastRowId();
    void setBusyTimeout(int milliseconds);

private:
    void checkDB() const;
    sqlite3_stmt* compile(const char* sql, const CppSQLite3Params& params);

    sqlite3* db_ = nullptr;
    std::shared_ptr<CppSQLite3Connection> connection_;  // shared with the queries of db_
    int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
    std::unique_ptr<PageCodecVfs> vfs_;
};

}  // namespace orvale

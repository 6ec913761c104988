// SPDX-License-Identifier: GPL-3.0-or-later
// Connection, query and exception of the object layer over SQLite.
#include "data/cppsqlite3.h"

#include <sqlite3.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "data/page_codec_vfs.h"

namespace orvale {
namespace {

const char* const kDatabaseNotOpen = "Database not open";
const char* const kNullVm = "Null Virtual Machine pointer";

// With no connection the message is null, which the exception turns into an empty text.
[[noreturn]] void ThrowFromDb(sqlite3* db, int rc)
{
    const char* text = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    throw CppSQLite3Exception(rc, text);
}

// rc is the primary code: extended result codes stay off on our connections.
int Primary(int rc)
{
    // Keeps the low 8 bits, e.g. the extended SQLITE_IOERR_READ (266) becomes SQLITE_IOERR (10).
    return rc & 0xff;
}

}  // namespace

// ---- CppSQLite3Exception ----

CppSQLite3Exception::CppSQLite3Exception(int errorCode, const char* errorMessage)
    : errorCode_(errorCode)
{
    const char* text = errorMessage != nullptr ? errorMessage : "";
    if (errorCode == SQLITE_NOTADB) {
        // Newer SQLite says only "file is not a database"; for a keyed file the likely cause is
        // the key, and callers know this error by the longer text.
        text = "file is encrypted or is not a database";
    }
    // Two passes: the first only counts the characters, e.g. "SQLITE_BUSY[5]: database is locked",
    // the second writes them; its terminator lands on the string's own terminating slot.
    const int length =
        std::snprintf(nullptr, 0, "%s[%d]: %s", errorCodeAsString(errorCode), errorCode, text);
    message_.resize(static_cast<size_t>(length > 0 ? length : 0));
    std::snprintf(message_.data(), message_.size() + 1, "%s[%d]: %s", errorCodeAsString(errorCode),
                  errorCode, text);
}

// Names the primary codes; CPPSQLITE_ERROR is this layer's own code for its checks, and anything
// else reads "UNKNOWN_ERROR".
const char* CppSQLite3Exception::errorCodeAsString(int errorCode)
{
    switch (errorCode) {
        case 0:
            return "SQLITE_OK";
        case 1:
            return "SQLITE_ERROR";
        case 2:
            return "SQLITE_INTERNAL";
        case 3:
            return "SQLITE_PERM";
        case 4:
            return "SQLITE_ABORT";
        case 5:
            return "SQLITE_BUSY";
        case 6:
            return "SQLITE_LOCKED";
        case 7:
            return "SQLITE_NOMEM";
        case 8:
            return "SQLITE_READONLY";
        case 9:
            return "SQLITE_INTERRUPT";
        case 10:
            return "SQLITE_IOERR";
        case 11:
            return "SQLITE_CORRUPT";
        case 12:
            return "SQLITE_NOTFOUND";
        case 13:
            return "SQLITE_FULL";
        case 14:
            return "SQLITE_CANTOPEN";
        case 15:
            return "SQLITE_PROTOCOL";
        case 16:
            return "SQLITE_EMPTY";
        case 17:
            return "SQLITE_SCHEMA";
        case 18:
            return "SQLITE_TOOBIG";
        case 19:
            return "SQLITE_CONSTRAINT";
        case 20:
            return "SQLITE_MISMATCH";
        case 21:
            return "SQLITE_MISUSE";
        case 22:
            return "SQLITE_NOLFS";
        case 23:
            return "SQLITE_AUTH";
        case 24:
            return "SQLITE_FORMAT";
        case 25:
            return "SQLITE_RANGE";
        case 100:
            return "SQLITE_ROW";
        case 101:
            return "SQLITE_DONE";
        case CPPSQLITE_ERROR:
            return "CPPSQLITE_ERROR";
        default:
            return "UNKNOWN_ERROR";
    }
}

// ---- CppSQLite3Query ----

CppSQLite3Query::CppSQLite3Query(std::shared_ptr<CppSQLite3Connection> connection,
                                 sqlite3_stmt* stmt, bool eof, bool ownStatement)
    : connection_(std::move(connection)),
      stmt_(stmt),
      eof_(eof),
      cols_(sqlite3_column_count(stmt)),
      ownStatement_(ownStatement)
{
}

// The source ends with no statement and no ownership, so its destructor's finalize does nothing
// and the statement is finalized exactly once.
void CppSQLite3Query::moveFrom(CppSQLite3Query& other) noexcept
{
    connection_ = std::move(other.connection_);
    stmt_ = other.stmt_;
    eof_ = other.eof_;
    cols_ = other.cols_;
    ownStatement_ = other.ownStatement_;
    other.stmt_ = nullptr;
    other.ownStatement_ = false;
}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
{
    moveFrom(other);
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept
{
    if (this != &other) {
        // Move assignment is noexcept, so a failure to finalize the old statement is dropped.
        try {
            finalize();
        } catch (const CppSQLite3Exception&) {
        }
        moveFrom(other);
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query()
{
    // A destructor must not throw: an error from finalize is dropped here.
    try {
        finalize();
    } catch (const CppSQLite3Exception&) {
    }
}

void CppSQLite3Query::checkVM()
{
    // A null db on the shared connection means CppSQLite3DB::close has already finalized every
    // statement; the pointer is forgotten so it is never used again.
    if (stmt_ != nullptr && (connection_ == nullptr || connection_->db == nullptr)) {
        stmt_ = nullptr;  // finalized by close()
    }
    if (stmt_ == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVm);
    }
}

void CppSQLite3Query::checkField(int field)
{
    checkVM();
    // Valid indexes run from 0 to cols_ - 1, e.g. 0 and 1 for a two-column query.
    if (field < 0 || field > cols_ - 1) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
    }
}

bool CppSQLite3Query::eof()
{
    checkVM();
    return eof_;
}

void CppSQLite3Query::nextRow()
{
    checkVM();
    // DONE marks the end and ROW a fresh current row; any other result finalizes the statement and
    // throws, so every later call on this query throws "Null Virtual Machine pointer".
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
        eof_ = true;
    } else if (rc == SQLITE_ROW) {
        eof_ = false;
    } else {
        sqlite3* db = connection_->db;
        // The message and code are copied before the finalize that would discard them.
        const std::string text = sqlite3_errmsg(db);
        const int code = Primary(sqlite3_errcode(db));
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw CppSQLite3Exception(code, text.c_str());
    }
}

int CppSQLite3Query::numFields()
{
    checkVM();
    return cols_;
}

int CppSQLite3Query::fieldIndex(const char* field)
{
    checkVM();
    if (field != nullptr) {
        // The first column whose name matches exactly (case-sensitive) wins.
        for (int i = 0; i < cols_; ++i) {
            const char* name = sqlite3_column_name(stmt_, i);
            if (name != nullptr && std::string_view(name) == field) {
                return i;
            }
        }
    }
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field name requested");
}

const char* CppSQLite3Query::fieldName(int field)
{
    checkField(field);
    return sqlite3_column_name(stmt_, field);
}

const char* CppSQLite3Query::fieldValue(int field)
{
    checkField(field);
    // A NULL column gives nullptr; the text belongs to the statement and stays valid only until
    // the next step or finalize.
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, field));
}

const char* CppSQLite3Query::fieldValue(const char* field)
{
    return fieldValue(fieldIndex(field));
}

int CppSQLite3Query::fieldDataType(int field)
{
    checkField(field);
    return sqlite3_column_type(stmt_, field);
}

bool CppSQLite3Query::fieldIsNull(int field)
{
    return fieldDataType(field) == SQLITE_NULL;
}

int CppSQLite3Query::getIntField(int field, int nullValue)
{
    // fieldDataType also checks the index, so an invalid field throws instead of returning
    // nullValue.
    if (fieldDataType(field) == SQLITE_NULL) {
        return nullValue;
    }
    return sqlite3_column_int(stmt_, field);
}

int CppSQLite3Query::getIntField(const char* field, int nullValue)
{
    return getIntField(fieldIndex(field), nullValue);
}

long long CppSQLite3Query::getInt64Field(int field, long long nullValue)
{
    if (fieldDataType(field) == SQLITE_NULL) {
        return nullValue;
    }
    return sqlite3_column_int64(stmt_, field);
}

const char* CppSQLite3Query::getStringField(int field, const char* nullValue)
{
    if (fieldDataType(field) == SQLITE_NULL) {
        return nullValue;
    }
    // The text is owned by the statement: a caller keeping it past nextRow must copy it, as
    // np_config_parse does.
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, field));
}

const char* CppSQLite3Query::getStringField(const char* field, const char* nullValue)
{
    return getStringField(fieldIndex(field), nullValue);
}

void CppSQLite3Query::finalize()
{
    // After close() the statement is already finalized and its memory freed: only forget it.
    sqlite3* db = connection_ != nullptr ? connection_->db : nullptr;
    // A statement the query does not own is left to its owner; without a db, close has already
    // finalized it.
    if (stmt_ != nullptr && ownStatement_ && db != nullptr) {
        const int rc = sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        if (rc != SQLITE_OK) {
            // The statement is gone even when finalize reports an error, since stmt_ was cleared
            // before the throw.
            ThrowFromDb(db, Primary(rc));
        }
    }
    stmt_ = nullptr;
}

// ---- CppSQLite3DB ----

CppSQLite3DB::CppSQLite3DB() = default;

CppSQLite3DB::~CppSQLite3DB()
{
    close();
}

bool CppSQLite3DB::open(const char* path, const char* key, int keyLength)
{
    // Reopening closes the previous connection first, so an object holds at most one at a time.
    close();
    // Keyed or not, the files go through the codec's VFS, which creates them private (0600).
    const std::string_view passPhrase = key != nullptr && keyLength > 0
                                            ? std::string_view(key, static_cast<size_t>(keyLength))
                                            : std::string_view();
    // A new VFS comes with each open; close drops it only after the connection that uses it is
    // closed.
    vfs_ = std::make_unique<PageCodecVfs>(passPhrase);
    // URI names are accepted ("file:...?psow=0" and the like).
    const int rc = sqlite3_open_v2(
        path, &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, vfs_->Name());
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, and that handle must still be
        // closed.
        const std::string text = db_ != nullptr ? sqlite3_errmsg(db_) : "";
        sqlite3_close(db_);
        db_ = nullptr;
        vfs_.reset();
        throw CppSQLite3Exception(Primary(rc), text.c_str());
    }
    // Shared with every query made from this connection, so a query that outlives close can see
    // that its statement is gone.
    connection_ = std::make_shared<CppSQLite3Connection>();
    connection_->db = db_;
    // Applies a timeout set before the open.
    setBusyTimeout(busyTimeoutMs_);
    // New files get the page size of the keyed format before their first table; statement
    // journals and temporary tables stay in memory so no page reaches a file unencrypted. Both
    // are harmless on existing files; a file that does not decrypt reports that at the first
    // statement of the caller, so errors here are left to it.
    sqlite3_exec(db_, "PRAGMA page_size = 1024;", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
    return true;
}

void CppSQLite3DB::close()
{
    if (db_ != nullptr) {
        // Closing fails while statements are still unfinalized, e.g. a query object still alive.
        if (sqlite3_close(db_) != SQLITE_OK) {
            // Queries still alive: finalize them so the file and its VFS can go.
            while (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr)) {
                sqlite3_finalize(stmt);
            }
            sqlite3_close(db_);
        }
        db_ = nullptr;
    }
    if (connection_ != nullptr) {
        // checkVM and finalize of any surviving query read this null and drop their statement
        // pointer instead of touching it.
        connection_->db = nullptr;  // queries still alive now know their statements are gone
        connection_.reset();
    }
    // Dropped last, after the connection that reads the file through it has closed.
    vfs_.reset();
}

void CppSQLite3DB::checkDB() const
{
    if (db_ == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, kDatabaseNotOpen);
    }
}

void CppSQLite3DB::setBusyTimeout(int milliseconds)
{
    // Kept even while closed and applied at the next open.
    busyTimeoutMs_ = milliseconds;
    if (db_ != nullptr) {
        sqlite3_busy_timeout(db_, busyTimeoutMs_);
    }
}

sqlite3_stmt* CppSQLite3DB::compile(const char* sql, const CppSQLite3Params& params)
{
    checkDB();
    sqlite3_stmt* stmt = nullptr;
    // A length of -1 reads up to the terminator; only the first statement is compiled and any text
    // after it is ignored.
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        ThrowFromDb(db_, Primary(rc));
    }
    // Empty or comment-only SQL compiles without error but yields no statement.
    if (stmt == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Empty statement");
    }
    // Parameters bind by position from 1, in the order of the ? marks; each is either a long long
    // or a string.
    int index = 1;
    for (const CppSQLite3Value& value : params) {
        if (const long long* number = std::get_if<long long>(&value)) {
            rc = sqlite3_bind_int64(stmt, index, *number);
        } else {
            const std::string& text = std::get<std::string>(value);
            // SQLITE_TRANSIENT has SQLite copy the text, so a temporary parameter may end as soon
            // as compile returns.
            rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) {
            const std::string message = sqlite3_errmsg(db_);
            sqlite3_finalize(stmt);
            throw CppSQLite3Exception(Primary(rc), message.c_str());
        }
        ++index;
    }
    return stmt;
}

bool CppSQLite3DB::tableExists(const char* name)
{
    // A null name becomes the empty name, which matches no table.
    return execScalar("select count(*) from sqlite_master where type='table' and name=?",
                      {std::string(name != nullptr ? name : "")}) > 0;
}

int CppSQLite3DB::execDML(const char* sql)
{
    checkDB();
    char* error = nullptr;
    // Runs every statement in the text, so a rollback and a release can come in one string, as
    // config_store uses.
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string text = error != nullptr ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw CppSQLite3Exception(Primary(rc), text.c_str());
    }
    return sqlite3_changes(db_);
}

int CppSQLite3DB::execDML(const char* sql, const CppSQLite3Params& params)
{
    sqlite3_stmt* stmt = compile(sql, params);
    const int rc = sqlite3_step(stmt);
    // SQLITE_ROW counts as success: a statement that returns rows loses them here.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        const std::string text = sqlite3_errmsg(db_);
        const int code = Primary(sqlite3_errcode(db_));
        sqlite3_finalize(stmt);
        throw CppSQLite3Exception(code, text.c_str());
    }
    sqlite3_finalize(stmt);
    return sqlite3_changes(db_);
}

CppSQLite3Query CppSQLite3DB::execQuery(const char* sql)
{
    return execQuery(sql, {});
}

CppSQLite3Query CppSQLite3DB::execQuery(const char* sql, const CppSQLite3Params& params)
{
    sqlite3_stmt* stmt = compile(sql, params);
    const int rc = sqlite3_step(stmt);
    // The query starts already stepped: eof at once when there are no rows, otherwise on the first
    // row, so callers read before calling nextRow.
    if (rc == SQLITE_DONE) {
        return CppSQLite3Query(connection_, stmt, true);
    }
    if (rc == SQLITE_ROW) {
        return CppSQLite3Query(connection_, stmt, false);
    }
    const std::string text = sqlite3_errmsg(db_);
    const int code = Primary(sqlite3_errcode(db_));
    sqlite3_finalize(stmt);
    throw CppSQLite3Exception(code, text.c_str());
}

int CppSQLite3DB::execScalar(const char* sql)
{
    return execScalar(sql, {});
}

int CppSQLite3DB::execScalar(const char* sql, const CppSQLite3Params& params)
{
    CppSQLite3Query query = execQuery(sql, params);
    // No row throws; a NULL first column gives 0.
    if (query.eof() || query.numFields() < 1) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query");
    }
    const char* value = query.fieldValue(0);
    if (value == nullptr) {
        return 0;
    }
    // Leading digits as an int, as atoi reads them, without its undefined overflow.
    const long long number = std::strtoll(value, nullptr, 10);
    // Out-of-range values are clamped, e.g. "3000000000" gives INT_MAX; text without leading
    // digits gives 0.
    return number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : static_cast<int>(number);
}

long long CppSQLite3DB::lastRowId()
{
    checkDB();
    // The rowid of the last successful INSERT on this connection, 0 when there has been none.
    return sqlite3_last_insert_rowid(db_);
}

}  // namespace orvale

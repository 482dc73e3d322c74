// What the platform's SQLite stores (the registry, the WMI repository) share: opening a database
// that every process of the machine uses at once, one run of a prepared statement, and telling
// a connection this process opened from one it inherited across a fork.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kxplat::detail::sqlite {

// Opens (creating it when missing and `create` is given) a database that the machine's processes
// share: WAL, so that their readers work beside one writer; NORMAL sync, so that every committed
// change survives a crash of the process (only a power loss may lose the last ones); foreign keys;
// extended result codes; and a busy wait long enough for any writer. Opening an existing database
// takes no lock that a writer holds. `*db` is set even on failure: close it then.
int OpenShared(const std::string& file, bool create, sqlite3** db);

// Keeps the attached database's write-ahead log and its index between connections, emptied
// when the last one closes: a process that only reads then neither makes nor deletes a file,
// and the next one finds no log to replay. (OpenShared does this for "main".)
int KeepLog(sqlite3* db, const char* schema);

// The user_version of an attached schema ("main", "vol"): a store sets it when it has laid out its
// tables, so that later opens know without a write lock that there is nothing to lay out.
int SchemaVersion(sqlite3* db, const char* schema, int* version);

// Finalizes the statements and closes the connection.
void Close(sqlite3* db, const std::vector<sqlite3_stmt*>& statements);

// How many times this process has forked. SQLite forbids using a connection in a child of the
// process that opened it: a connection opened under another count is the parent's, neither
// usable here nor ours to close.
unsigned Forks();

// A statement prepared on first use, or why it could not be.
struct Prepared {
    sqlite3_stmt* stmt = nullptr;
    int error = SQLITE_MISUSE;
};

Prepared Prepare(sqlite3* db, std::string_view sql, sqlite3_stmt** slot);
// Prepares `sql` into `*slot` unless that was done before.
inline Prepared PrepareOnce(sqlite3* db, std::string_view sql, sqlite3_stmt** slot)
{
    return *slot ? Prepared{*slot, SQLITE_OK} : Prepare(db, sql, slot);
}

// One run of a prepared statement; resetting it at the end closes its read of the database,
// so the next run sees what other processes committed meanwhile. A statement that could not be
// prepared steps to the reason.
class Run {
public:
    explicit Run(sqlite3_stmt* stmt) : stmt_(stmt) {}
    explicit Run(Prepared p) : stmt_(p.stmt), missing_(p.error) {}
    ~Run() { sqlite3_reset(stmt_); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Run& Int(int index, int64_t value)
    {
        sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    Run& Bytes(int index, const void* data, size_t size)
    {
        // A null pointer would bind SQL NULL; empty data is a zero-length blob.
        sqlite3_bind_blob64(stmt_, index, size ? data : "", size, SQLITE_STATIC);
        return *this;
    }
    Run& Bytes(int index, std::string_view data) { return Bytes(index, data.data(), data.size()); }
    Run& Name(int index, std::u16string_view name) { return Bytes(index, name.data(), name.size() * sizeof(char16_t)); }

    int Step() { return stmt_ ? sqlite3_step(stmt_) : missing_; }
    int64_t Int64(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string_view Blob(int column) const
    {
        const void* data = sqlite3_column_blob(stmt_, column);
        size_t size = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
        return data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
    }
    std::u16string Text(int column) const
    {
        std::string_view b = Blob(column);
        std::u16string out(b.size() / sizeof(char16_t), u'\0');
        if (!out.empty())
            std::memcpy(out.data(), b.data(), out.size() * sizeof(char16_t));
        return out;
    }

private:
    sqlite3_stmt* stmt_;
    int missing_ = SQLITE_MISUSE;
};

}  // namespace kxplat::detail::sqlite

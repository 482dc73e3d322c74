#include "core/sqlite.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "kxplat/testing.h"

namespace kxplat::detail::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 30000;
std::atomic<int> g_busyTimeoutMs{kBusyTimeoutMs};

std::atomic<unsigned> g_forks{0};
struct ForkHook {
    ForkHook() { pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); }); }
} g_forkHook;

}  // namespace

int OpenShared(const std::string& file, bool create, sqlite3** db)
{
    static const bool configured = [] {
        // Set before the library's first use: a connection gets no page cache allocated up front
        // (reads go through the mapping), and allocations keep no statistics.
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(file.c_str(), db, flags, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_extended_result_codes(*db, 1);
    sqlite3_busy_timeout(*db, g_busyTimeoutMs.load(std::memory_order_relaxed));
    // Asking for WAL writes only when the database is not in WAL yet (a new one).
    std::string mode;
    rc = sqlite3_exec(
        *db, "PRAGMA journal_mode",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0] ? values[0] : "";
            return 0;
        },
        &mode, nullptr);
    if (rc == SQLITE_OK && mode != "wal")
        rc = sqlite3_exec(*db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    if ((rc = KeepLog(*db, "main")) != SQLITE_OK)
        return rc;
    // Reads map the file rather than copy its pages into the connection's cache: a process
    // that reads a store once touches fewer pages of its own (this also holds for the stores
    // attached later).
    return sqlite3_exec(*db, "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA mmap_size=268435456", nullptr,
                        nullptr, nullptr);
}

int KeepLog(sqlite3* db, const char* schema)
{
    int persist = 1;
    int rc = sqlite3_file_control(db, schema, SQLITE_FCNTL_PERSIST_WAL, &persist);
    if (rc != SQLITE_OK)
        return rc;
    // Any limit makes the last connection's close empty the log; while connections are open a
    // log up to the limit is kept, so that a writer overwrites it in place rather than growing
    // the file again after each checkpoint (1000 pages: 4 MiB and the frames' headers).
    return sqlite3_exec(db, (std::string("PRAGMA ") + schema + ".journal_size_limit=8388608").c_str(), nullptr, nullptr,
                        nullptr);
}

int SchemaVersion(sqlite3* db, const char* schema, int* version)
{
    std::string sql = std::string("PRAGMA ") + schema + ".user_version";
    *version = 0;
    return sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = values[0] ? std::atoi(values[0]) : 0;
            return 0;
        },
        version, nullptr);
}

Prepared Prepare(sqlite3* db, std::string_view sql, sqlite3_stmt** slot)
{
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, slot, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(*slot);
        *slot = nullptr;
        return Prepared{nullptr, rc == SQLITE_MISUSE ? SQLITE_ERROR : rc};
    }
    return Prepared{*slot, SQLITE_OK};
}

void Close(sqlite3* db, const std::vector<sqlite3_stmt*>& statements)
{
    for (sqlite3_stmt* s : statements)
        sqlite3_finalize(s);
    sqlite3_close_v2(db);
}

unsigned Forks()
{
    return g_forks.load(std::memory_order_relaxed);
}

}  // namespace kxplat::detail::sqlite

namespace kxplat::testing {

void SetStoreBusyTimeout(DWORD milliseconds)
{
    detail::sqlite::g_busyTimeoutMs.store(milliseconds == 0 ? detail::sqlite::kBusyTimeoutMs : static_cast<int>(milliseconds));
}

}  // namespace kxplat::testing

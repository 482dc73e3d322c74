#include "core/sqlite.h"

#include <pthread.h>

#include <atomic>

namespace kxplat::detail::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 30000;

std::atomic<unsigned> g_forks{0};
struct ForkHook {
    ForkHook() { pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); }); }
} g_forkHook;

}  // namespace

int OpenShared(const std::string& file, sqlite3** db)
{
    int rc = sqlite3_open_v2(file.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_extended_result_codes(*db, 1);
    sqlite3_busy_timeout(*db, kBusyTimeoutMs);
    return sqlite3_exec(*db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", nullptr,
                        nullptr, nullptr);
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

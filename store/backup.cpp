#include "store/backup.h"

#include <sqlite3.h>

#include <memory>

#include "platform/files.h"
#include "store/connection.h"

namespace quintora::store {
namespace {

struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, Close>;

// A writer holds the lock only for its commit; this long covers a busy moment.
constexpr int kBusyTimeoutMs = 5000;

Handle open(const std::string& name, int flags, const std::string& what) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    Handle db(raw);  // owned at once: SQLite hands out a handle even when the open fails
    if (rc != SQLITE_OK) {
        throw StoreError("cannot open " + what + ": " +
                         (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    return db;
}

}  // namespace

std::string sqliteSnapshot(const std::filesystem::path& path) {
    const std::string name = path.string();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) platform::noteInput(name + suffix);
    if (!std::filesystem::is_regular_file(path)) {
        throw StoreError("no database at " + name + " to back up");
    }
    Handle from = open(name, SQLITE_OPEN_READONLY, "the database " + name);
    Handle to = open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, "a memory database");
    sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (!backup) throw StoreError("cannot back up " + name + ": " + sqlite3_errmsg(to.get()));
    // Every page in one step, under one read transaction of the source: one
    // moment's database, which a writer in WAL mode does not wait for.
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        throw StoreError("cannot back up " + name + ": " + sqlite3_errstr(rc) +
                         (rc == SQLITE_BUSY ? " (a writer held it; try again)" : ""));
    }
    sqlite3_int64 size = 0;
    std::unique_ptr<unsigned char, decltype(&sqlite3_free)> bytes(
        sqlite3_serialize(to.get(), "main", &size, 0), &sqlite3_free);
    if (!bytes) throw StoreError("cannot back up " + name + ": out of memory");
    return {reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(size)};
}

}  // namespace quintora::store

#include "store/local.h"

#include <cstdlib>
#include <system_error>

namespace quintora::store {
namespace {

std::filesystem::path dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && std::filesystem::path(xdg).is_absolute()) return xdg;
    const char* home = std::getenv("HOME");
    // A relative HOME is refused too, as the database would otherwise move with the working
    // directory.
    if (!home || !std::filesystem::path(home).is_absolute()) {
        throw StoreError(
            "cannot tell where to keep results: neither XDG_DATA_HOME nor HOME is "
            "set; name a database with --db PATH");
    }
    return std::filesystem::path(home) / ".local" / "share";
}

// SQLite would wait on a FIFO for a writer and read a device as it may:
// only a regular file (or none yet) can be a database.
void checkDatabaseFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status) ||
        std::filesystem::is_directory(status)) {
        return;  // SQLite's own message says what is wrong with a folder
    }
    throw StoreError(path.string() + ": not a database: not a regular file");
}

}  // namespace

std::optional<std::filesystem::path> localDatabase(std::string_view spec) {
    if (isPostgresUrl(spec)) {
        throw StoreError(
            "--db: this command keeps its results in a file, not PostgreSQL; name a file here");
    }
    constexpr std::string_view kSqlite = "sqlite:";
    if (spec.starts_with(kSqlite)) {
        spec.remove_prefix(kSqlite.size());
        if (spec.empty()) throw StoreError("--db sqlite: names no file");
    }
    if (spec.empty()) return std::nullopt;
    return std::filesystem::path(spec);
}

std::filesystem::path defaultDatabasePath() {
    return dataHome() / "quintora" / "results.db";
}

Store openLocalStore(const std::optional<std::filesystem::path>& path) {
    if (path) {
        checkDatabaseFile(*path);
        return Store(openSqlite(*path));
    }
    const std::filesystem::path db = defaultDatabasePath();
    const std::filesystem::path folder = db.parent_path();
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) throw StoreError("cannot create " + folder.string() + ": " + ec.message());
        // Results are the user's own: a folder we make is for them alone, as
        // the data folders of the XDG layout are.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
    return Store(openSqlite(db));
}

Store openLocalStoreToRead(const std::filesystem::path& path,
                           const std::function<void(int from)>& upgraded) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        throw StoreError("no database " + path.string() + ": " +
                         (ec ? ec.message() : "no such file"));
    }
    checkDatabaseFile(path);
    // Reading may not make it one, and SQLite would call it read-only.
    if (std::filesystem::file_size(path, ec) == 0 && !ec) {
        throw StoreError(path.string() +
                         ": an empty file, no database yet: run or import makes it one");
    }
    std::unique_ptr<Connection> reading = openSqlite(path, Access::readOnly);
    const int found = reading->schemaVersion();
    // Read as it is, an older store would not match this program's queries.
    if (found >= currentSchemaVersion()) return Store(std::move(reading));
    try {
        Store migrated(openSqlite(path));
        upgraded(found);
        return migrated;
    } catch (const NewerSchemaError&) {
        throw;
    } catch (const StoreError& e) {
        throw StoreError(path.string() + " was written by an older quintora (schema version " +
                         std::to_string(found) + "; this one reads " +
                         std::to_string(currentSchemaVersion()) +
                         ") and cannot be upgraded by this process (" + e.what() +
                         "); run any quintora command on it once as a user who may write the "
                         "file and its folder, or copy it somewhere writable");
    }
}

}  // namespace quintora::store

#pragma once
// The store on this machine: where its database lives by default.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "store/store.h"

namespace quintora::store {

// $XDG_DATA_HOME/quintora/results.db, or ~/.local/share/quintora/results.db when
// XDG_DATA_HOME is unset, empty or not absolute. Throws StoreError when neither
// it nor HOME can be found.
std::filesystem::path defaultDatabasePath();

// The database file a --db text names: "sqlite:PATH" or a plain path; nullopt
// for "" (the default). Throws StoreError for a PostgreSQL URL, for the
// commands that work on a file only (run, backup).
std::optional<std::filesystem::path> localDatabase(std::string_view spec);

// Opens (creating and migrating it when needed) the database at the path, or at
// defaultDatabasePath() when none is given; the default's folder is created
// (mode 0700), a given path's folder must exist. Throws StoreError, or
// NewerSchemaError for a database of a newer quintora.
Store openLocalStore(const std::optional<std::filesystem::path>& path = std::nullopt);

// Opens an existing database for reading (see openSqlite); throws StoreError
// when there is none at the path. One of an older quintora is migrated first
// when this process may write it, and `upgraded(from)` is called once it is;
// when it may not, StoreError says so and what to do. Only then is anything
// written.
Store openLocalStoreToRead(const std::filesystem::path& path,
                           const std::function<void(int from)>& upgraded);

}  // namespace quintora::store

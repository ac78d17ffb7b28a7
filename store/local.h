#pragma once
// The store on this machine: where its database lives by default.

#include <filesystem>
#include <optional>

#include "store/store.h"

namespace quintora::store {

// $XDG_DATA_HOME/quintora/results.db, or ~/.local/share/quintora/results.db when
// XDG_DATA_HOME is unset, empty or not absolute. Throws StoreError when neither
// it nor HOME can be found.
std::filesystem::path defaultDatabasePath();

// Opens (creating and migrating it when needed) the database at the path, or at
// defaultDatabasePath() when none is given; the default's folder is created
// (mode 0700), a given path's folder must exist. Throws StoreError, or
// NewerSchemaError for a database of a newer quintora.
Store openLocalStore(const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace quintora::store

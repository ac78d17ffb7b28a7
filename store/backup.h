#pragma once
// A copy of a live SQLite store that a restore can use as it is.

#include <filesystem>
#include <string>

namespace quintora::store {

// The bytes of a whole SQLite database file holding the database at `path` as
// of one moment, taken by SQLite's online backup while other processes (a
// running `quintora serve`) go on writing: their commits are in it or not,
// never in part. The database is noted as an input (platform::noteInput), so
// no output replaces it. Throws StoreError.
std::string sqliteSnapshot(const std::filesystem::path& path);

}  // namespace quintora::store

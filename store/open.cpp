// Which database a --db text names.

#include "store/connection.h"

namespace quintora::store {

bool isPostgresUrl(std::string_view spec) {
    return spec.starts_with("postgresql://") || spec.starts_with("postgres://");
}

std::unique_ptr<Connection> openDatabase(std::string_view spec) {
    if (isPostgresUrl(spec)) return openPostgres(std::string(spec));
    constexpr std::string_view kSqlite = "sqlite:";
    if (spec.starts_with(kSqlite)) spec.remove_prefix(kSqlite.size());
    if (spec.empty()) throw StoreError("no database named: give sqlite:PATH or postgresql://...");
    return openSqlite(std::filesystem::path(spec));
}

}  // namespace quintora::store

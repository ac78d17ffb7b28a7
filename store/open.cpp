// Which database a --db text names, and what every connection does alike.

#include "store/connection.h"

namespace quintora::store {

std::vector<std::vector<Row>> Connection::queryAll(std::span<const BoundStatement> statements) {
    std::vector<std::vector<Row>> out;
    for (const BoundStatement& s : statements) out.push_back(query(s.sql, s.params));
    return out;
}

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

#pragma once
// The store's schema as forward migrations, one per version, in SQL that SQLite
// and PostgreSQL both accept.

#include <string>
#include <string_view>

#include "store/connection.h"

namespace quintora::store {

// Brings the database to currentSchemaVersion(), each version in its own
// transaction, so an interrupted migration leaves the last complete version.
// Throws NewerSchemaError, having written nothing, for a newer database.
void migrate(Connection& connection);
// Only up to that version: how a test makes a database of an older quintora.
void migrate(Connection& connection, int upTo);

// A migration statement in the connection's dialect: "{id}" becomes the
// auto-numbered key column, "{real}" the 64-bit floating-point type.
std::string inDialect(std::string_view sql, std::string_view dialect);

}  // namespace quintora::store

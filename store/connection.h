#pragma once
// A database connection as the store sees it: parameterised statements only
// ($1, $2, ... in both dialects), explicit transactions and a schema version.
// Two implementations: SQLite (embedded, the default) and PostgreSQL (a fleet).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quintora::store {

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Row = std::vector<Value>;

// A database that cannot be opened, read or written; the message is for the user.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A statement the database refused on a connection that is still good: the
// statement's own fault (a text the database cannot hold, a broken
// constraint, no such table). It fails the same way on any connection.
class StatementError : public StoreError {
public:
    using StoreError::StoreError;
};

// A database written by a newer quintora: refused, never modified.
class NewerSchemaError : public StoreError {
public:
    using StoreError::StoreError;
};

// A statement with its parameters, for a call that runs several.
struct BoundStatement {
    std::string sql;
    std::vector<Value> params;
};

class Connection {
public:
    virtual ~Connection() = default;

    virtual std::string_view dialect() const = 0;  // "sqlite" or "postgresql"

    // Runs one statement with its parameters bound; returns the rows it yields.
    virtual std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {}) = 0;
    // Runs one statement; returns how many rows it changed.
    virtual std::int64_t execute(std::string_view sql, const std::vector<Value>& params = {}) = 0;
    // Runs the statements in turn; the rows of each. The first that fails
    // ends the call with its fault, and those after it do not run. A server
    // takes them all in one round trip (PostgreSQL's pipeline); here, one
    // query() after the other.
    virtual std::vector<std::vector<Row>> queryAll(std::span<const BoundStatement> statements);

    // A write transaction. SQLite takes its write lock at begin, waiting for
    // other writers (busy timeout, then retries) rather than failing.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;

    // 0 for an empty database.
    virtual int schemaVersion() = 0;
    // Inside the transaction of the migration that reaches it.
    virtual void setSchemaVersion(int version) = 0;
};

// Rolls back unless committed, so that no failure leaves half a change.
class Transaction {
public:
    explicit Transaction(Connection& c) : c_(c) { c_.begin(); }
    ~Transaction() {
        if (!done_) {
            try {
                c_.rollback();
            } catch (...) {
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        c_.commit();
        done_ = true;
    }

private:
    Connection& c_;
    bool done_ = false;
};

enum class Access { readWrite, readOnly };

// WAL mode, foreign keys on, a busy timeout for concurrent writers. Read-only,
// the file must exist and is never written; in a folder this process may not
// write (where SQLite cannot make the WAL's shared-memory file) it is read as
// immutable, without locks.
std::unique_ptr<Connection> openSqlite(const std::filesystem::path& path,
                                       Access access = Access::readWrite);
// A libpq connection string or URL (postgresql://user@host:port/db).
std::unique_ptr<Connection> openPostgres(const std::string& url);
// "sqlite:PATH", "postgresql://..." / "postgres://...", or a plain path (SQLite).
std::unique_ptr<Connection> openDatabase(std::string_view spec);
// Whether a --db text names a PostgreSQL database (postgresql:// or postgres://).
bool isPostgresUrl(std::string_view spec);

}  // namespace quintora::store

// The embedded SQLite side of store/connection.h.

#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/files.h"
#include "store/connection.h"

namespace quintora::store {
namespace {

// A save takes milliseconds; a writer that holds the lock for half a minute is
// stuck, and saying so beats waiting for ever. The busy handler waits inside
// SQLite; some lock conflicts (a journal mode change, a reader that would
// deadlock a writer) return at once instead and are retried here.
constexpr int kBusyTimeoutMs = 5000;
constexpr auto kBusyGiveUp = std::chrono::seconds(30);
constexpr auto kLongestPause = std::chrono::milliseconds(50);

struct DatabaseDeleter {
    // v2: a statement still open (there is none once a member function
    // returns) would only delay the close, not leak the handle.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseDeleter>;

constexpr std::size_t kCachedStatements = 64;

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// "$7" -> 7; 0 for any other parameter form.
std::size_t dollarNumber(const char* name) {
    if (name == nullptr || name[0] != '$') return 0;
    std::string_view digits(name + 1);
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return ec == std::errc{} && end == digits.data() + digits.size() ? n : 0;
}

std::string dollar(std::size_t n) {
    std::string name = "$";
    return name.append(std::to_string(n));
}

bool onlySpace(std::string_view rest) {
    return rest.find_first_not_of(" \t\r\n;") == std::string_view::npos;
}

// A file: URI of the path, every byte a URI could take for syntax escaped.
std::string immutableUri(const std::string& path) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            uri += static_cast<char>(c);
        } else {
            constexpr char kHex[] = "0123456789ABCDEF";
            uri += {'%', kHex[c >> 4], kHex[c & 0xF]};
        }
    }
    return uri + "?immutable=1";
}

// Where SQLite is to open the file, with which flags.
std::pair<std::string, int> openArguments(const std::string& path, Access access) {
    if (access == Access::readWrite) {
        return {path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE};
    }
    std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    if (::access(folder.c_str(), W_OK) == 0) return {path, SQLITE_OPEN_READONLY};
    return {immutableUri(std::filesystem::absolute(path).string()),
            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI};
}

class SqliteConnection final : public Connection {
public:
    SqliteConnection(const std::filesystem::path& path, Access access) : path_(path.string()) {
        // The database and the journals SQLite keeps beside it: no output of
        // this process may replace them.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            platform::noteInput(path_ + suffix);
        }
        const auto [name, flags] = openArguments(path_, access);
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
        // Owned at once: SQLite hands out a handle even when the open fails,
        // and the constructor may still throw after it succeeds.
        db_.reset(raw);
        if (rc != SQLITE_OK) {
            std::string why = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
            throw StoreError("cannot open the database " + path_ + ": " + why +
                             " (does its folder exist, and may you write there?)");
        }
        sqlite3_extended_result_codes(db_.get(), 1);
        sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
        // Connection settings only: opening never writes to the file, so a
        // database this program must refuse stays as it was.
        execute("PRAGMA foreign_keys = ON");
        // Every commit reaches the disk before it returns, WAL or not: an
        // acknowledged result survives a power loss.
        execute("PRAGMA synchronous = FULL");
    }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    std::string_view dialect() const override { return "sqlite"; }

    std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {}) override {
        std::vector<Row> rows;
        run(sql, params, &rows);
        return rows;
    }

    std::int64_t execute(std::string_view sql, const std::vector<Value>& params = {}) override {
        run(sql, params, nullptr);
        return sqlite3_changes64(db_.get());
    }

    void begin() override {
        // WAL is switched on with the first write rather than at open, for the
        // same reason: the journal mode lives in the file's header.
        if (!walChecked_) {
            execute("PRAGMA journal_mode = WAL");
            walChecked_ = true;
        }
        // IMMEDIATE takes the write lock now, where waiting is safe; a deferred
        // transaction that reads first could only fail later.
        execute("BEGIN IMMEDIATE");
    }
    void commit() override { execute("COMMIT"); }
    void rollback() override {
        // SQLite ends a transaction itself after some errors (a full disk).
        if (!sqlite3_get_autocommit(db_.get())) execute("ROLLBACK");
    }

    int schemaVersion() override {
        // One statement, one snapshot: read apart, another process's migration
        // could commit between the version and the tables.
        Row r = query(
                    "SELECT (SELECT user_version FROM pragma_user_version),"
                    " (SELECT COUNT(*) FROM sqlite_master)")
                    .at(0);
        auto version = static_cast<int>(std::get<std::int64_t>(r.at(0)));
        if (version == 0 && std::get<std::int64_t>(r.at(1)) > 0) {
            throw StoreError(path_ +
                             " is not a quintora database: it holds another program's tables");
        }
        return version;
    }
    void setSchemaVersion(int version) override {
        // PRAGMA takes no parameters; the number is ours, not the user's.
        execute("PRAGMA user_version = " + std::to_string(version));
    }

private:
    [[noreturn]] void fail(int rc, std::string_view sql) const {
        std::string what = path_ + ": ";
        switch (rc & 0xff) {
            case SQLITE_BUSY:
                what += "another quintora kept the database locked for too long; try again";
                break;
            case SQLITE_READONLY:
                what += "cannot write (a read-only file or folder)";
                break;
            case SQLITE_FULL:
                what += "the disk is full";
                break;
            case SQLITE_NOTADB:
            case SQLITE_CORRUPT:
                what += "not a quintora database, or a damaged one";
                break;
            default:
                what += std::string(sqlite3_errmsg(db_.get())) + " [" +
                        std::string(sql.substr(0, 60)) + "]";
        }
        // A broken constraint, a value too large or of the wrong kind: the
        // statement's fault, which another connection would not mend.
        switch (rc & 0xff) {
            case SQLITE_CONSTRAINT:
            case SQLITE_TOOBIG:
            case SQLITE_MISMATCH:
            case SQLITE_RANGE:
                throw StatementError(what);
        }
        throw StoreError(what);
    }

    Statement prepare(std::string_view sql) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        int rc =
            sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
        Statement s(raw);
        if (rc != SQLITE_OK) fail(rc, sql);
        if (!s || !onlySpace(std::string_view(tail, sql.data() + sql.size() - tail))) {
            throw StoreError("one statement at a time: " + std::string(sql));
        }
        return s;
    }

    // Binds $N to params[N-1] in one pass over the statement's parameters,
    // reading each one's digits: SQLite numbers named parameters in the order
    // they first appear, and looking each $N up by name costs a scan of them all.
    void bind(sqlite3_stmt* s, std::string_view sql, const std::vector<Value>& params) {
        const int count = sqlite3_bind_parameter_count(s);
        std::vector<bool> used(params.size());
        for (int i = 1; i <= count; ++i) {
            std::size_t n = dollarNumber(sqlite3_bind_parameter_name(s, i));
            if (n == 0 || n > params.size()) {
                throw StoreError("parameter " + std::to_string(i) + " of [" + std::string(sql) +
                                 "] is not one of $1..$" + std::to_string(params.size()));
            }
            used[n - 1] = true;
            bindOne(s, i, params[n - 1]);
        }
        for (std::size_t n = 1; n <= params.size(); ++n) {
            if (!used[n - 1]) {
                throw StoreError(dollar(n) + " is not used in [" + std::string(sql) + "]");
            }
        }
    }

    static void bindOne(sqlite3_stmt* s, int index, const Value& v) {
        if (std::holds_alternative<std::int64_t>(v)) {
            sqlite3_bind_int64(s, index, std::get<std::int64_t>(v));
        } else if (std::holds_alternative<double>(v)) {
            sqlite3_bind_double(s, index, std::get<double>(v));
        } else if (std::holds_alternative<std::string>(v)) {
            const std::string& text = std::get<std::string>(v);
            sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            sqlite3_bind_null(s, index);
        }
    }

    static Row rowOf(sqlite3_stmt* s) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            switch (sqlite3_column_type(s, c)) {
                case SQLITE_INTEGER:
                    row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(s, c)));
                    break;
                case SQLITE_FLOAT:
                    row.emplace_back(sqlite3_column_double(s, c));
                    break;
                case SQLITE_NULL:
                    row.emplace_back(std::monostate{});
                    break;
                default: {
                    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                    row.emplace_back(
                        std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, c))));
                }
            }
        }
        return row;
    }

    // Steps to the end. A busy database is retried, but only where nothing
    // has happened yet: outside a transaction, or a COMMIT (which SQLite
    // leaves open when it is busy).
    void run(std::string_view sql, const std::vector<Value>& params, std::vector<Row>* rows) {
        Reused s(statement(sql));
        bind(s.get(), sql, params);
        const bool retryable = sqlite3_get_autocommit(db_.get()) || sql == "COMMIT";
        const auto giveUp = std::chrono::steady_clock::now() + kBusyGiveUp;
        for (auto pause = std::chrono::milliseconds(1);;
             pause = std::min(pause * 2, kLongestPause)) {
            int rc = sqlite3_step(s.get());
            while (rc == SQLITE_ROW) {
                if (rows) rows->push_back(rowOf(s.get()));
                rc = sqlite3_step(s.get());
            }
            if (rc == SQLITE_DONE) return;
            bool busy = (rc & 0xff) == SQLITE_BUSY;
            if (!busy || !retryable || (rows && !rows->empty()) ||
                std::chrono::steady_clock::now() > giveUp) {
                fail(rc, sql);
            }
            sqlite3_reset(s.get());
            std::this_thread::sleep_for(pause);
        }
    }

    // A cached statement in use: reset and unbound again however its run ends.
    struct Reused {
        explicit Reused(sqlite3_stmt* s) : stmt(s) {}
        ~Reused() {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
        sqlite3_stmt* get() const { return stmt; }
        sqlite3_stmt* stmt;
    };

    // Each statement is compiled once per connection; the store runs the same
    // few again and again. Texts made up at run time (PRAGMA user_version = N)
    // would grow the cache without end: past its limit it starts afresh.
    sqlite3_stmt* statement(std::string_view sql) {
        auto it = statements_.find(sql);
        if (it != statements_.end()) return it->second.get();
        if (statements_.size() >= kCachedStatements) statements_.clear();
        Statement fresh = prepare(sql);
        return statements_.emplace(std::string(sql), std::move(fresh)).first->second.get();
    }

    std::string path_;
    Database db_;
    bool walChecked_ = false;
    // After db_, so that every statement is finalized before the database closes.
    std::map<std::string, Statement, std::less<>> statements_;
};

}  // namespace

std::unique_ptr<Connection> openSqlite(const std::filesystem::path& path, Access access) {
    return std::make_unique<SqliteConnection>(path, access);
}

}  // namespace quintora::store

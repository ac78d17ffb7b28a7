// The PostgreSQL side of Connection, over libpq: every statement goes through
// PQexecParams with its parameters as separate values, never spliced into SQL.

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "store/connection.h"

namespace quintora::store {
namespace {

constexpr std::size_t kPreparedStatements = 128;

// Type OIDs of the pg_type catalogue that map onto Value's alternatives.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26;
constexpr Oid kFloat4 = 700, kFloat8 = 701;

// Every process that migrates takes this lock inside its transaction, so two
// services opening one empty database at once run the migrations one after
// the other instead of both creating the same tables.
constexpr std::int64_t kMigrationLock = 0x71756e746f7261;  // "quntora"

constexpr const char* kVersionTable = "quintora_schema_version";

// The SQLSTATE classes of a statement's own fault: cardinality (21), data (22:
// a text outside the encoding, a number out of range), integrity (23),
// syntax or access (42), WITH CHECK OPTION (44).
constexpr std::string_view kStatementFaults[] = {"21", "22", "23", "42", "44"};

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string trimmed(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

std::string decimal(double value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end);
}

// Parameters in the text format, with the types that let the server infer the
// rest: whole numbers as int8, reals as float8, texts and nulls left to context.
class Parameters {
public:
    explicit Parameters(const std::vector<Value>& params) {
        for (const Value& v : params) {
            if (const auto* i = std::get_if<std::int64_t>(&v)) {
                add(std::to_string(*i), kInt8);
            } else if (const auto* d = std::get_if<double>(&v)) {
                add(decimal(*d), kFloat8);
            } else if (const auto* s = std::get_if<std::string>(&v)) {
                // libpq takes texts as C strings and would store the part
                // before a NUL; PostgreSQL's text type has no NUL at all.
                if (s->find('\0') != std::string::npos) {
                    throw StatementError("PostgreSQL cannot store a text holding a NUL character");
                }
                add(*s, 0);
            } else {
                texts_.emplace_back();
                types_.push_back(0);
                isNull_.push_back(true);
            }
        }
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            pointers_.push_back(isNull_[i] ? nullptr : texts_[i].c_str());
        }
    }
    int count() const { return static_cast<int>(texts_.size()); }
    const Oid* types() const { return types_.data(); }
    const char* const* values() const { return pointers_.data(); }

private:
    void add(std::string text, Oid type) {
        texts_.push_back(std::move(text));
        types_.push_back(type);
        isNull_.push_back(false);
    }
    std::vector<std::string> texts_;
    std::vector<Oid> types_;
    std::vector<bool> isNull_;
    std::vector<const char*> pointers_;
};

Value cellValue(const PGresult* r, int row, int column) {
    if (PQgetisnull(r, row, column)) return std::monostate{};
    const char* text = PQgetvalue(r, row, column);
    switch (PQftype(r, column)) {
        case kInt8:
        case kInt4:
        case kInt2:
        case kOid:
            return static_cast<std::int64_t>(std::stoll(text));
        case kFloat4:
        case kFloat8:
            return std::stod(text);
        case kBool:
            return static_cast<std::int64_t>(text[0] == 't');
        default:
            return std::string(text);
    }
}

class PostgresConnection final : public Connection {
public:
    explicit PostgresConnection(const std::string& url) {
        // The URL's own settings win over these defaults (later keywords override).
        // Each statement is planned for the tables as they are: a plan cached
        // from a young table's figures (a scan of a table of one page) stays
        // while the table grows a thousandfold.
        const char* keywords[] = {"connect_timeout", "application_name", "options", "dbname",
                                  nullptr};
        const char* values[] = {"10", "quintora", "-c plan_cache_mode=force_custom_plan",
                                url.c_str(), nullptr};
        conn_ = PQconnectdbParams(keywords, values, /*expand_dbname=*/1);
        if (conn_ == nullptr) throw StoreError("PostgreSQL: out of memory while connecting");
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string why = trimmed(PQerrorMessage(conn_));
            PQfinish(conn_);
            throw StoreError("cannot connect to PostgreSQL: " + why);
        }
        // The server's notices ("table exists, skipping") are not the user's business.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
    }
    ~PostgresConnection() override { PQfinish(conn_); }
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    std::string_view dialect() const override { return "postgresql"; }

    std::vector<Row> query(std::string_view sql, const std::vector<Value>& params) override {
        return rowsOf(run(sql, params).get());
    }

    std::int64_t execute(std::string_view sql, const std::vector<Value>& params) override {
        Result r = run(sql, params);
        const char* changed = PQcmdTuples(r.get());
        return *changed ? std::stoll(changed) : 0;
    }

    std::vector<std::vector<Row>> queryAll(std::span<const BoundStatement> statements) override {
        std::vector<std::vector<Row>> out;
        for (const Result& r : pipeline(statements)) out.push_back(rowsOf(r.get()));
        return out;
    }

    // BEGIN goes with the transaction's first statement, in one round trip;
    // a transaction that ran nothing sends nothing.
    void begin() override { beginPending_ = true; }
    void commit() override { finish("COMMIT"); }
    void rollback() override { finish("ROLLBACK"); }

    int schemaVersion() override {
        if (beginPending_ || PQtransactionStatus(conn_) == PQTRANS_INTRANS) {
            run("SELECT pg_advisory_xact_lock($1)", {kMigrationLock});
        }
        // Read from the catalog's rows under this statement's snapshot, not by
        // name lookup (to_regclass): the session's catalog cache may still say
        // "no such table" from before the lock, for a table that another
        // service's migration created while this one waited for it.
        auto exists = query(
            "SELECT count(*) FROM pg_catalog.pg_tables"
            " WHERE schemaname = current_schema() AND tablename = $1",
            {std::string(kVersionTable)});
        if (exists.at(0).at(0) != Value(std::int64_t{1})) return 0;
        auto rows = query(std::string("SELECT version FROM ") + kVersionTable, {});
        return rows.empty() ? 0 : static_cast<int>(std::get<std::int64_t>(rows[0][0]));
    }

    void setSchemaVersion(int version) override {
        const std::string table = kVersionTable;
        run("CREATE TABLE IF NOT EXISTS " + table + " (version integer NOT NULL)", {});
        run("DELETE FROM " + table, {});
        run("INSERT INTO " + table + " (version) VALUES ($1)", {std::int64_t{version}});
    }

private:
    Result run(std::string_view sql, const std::vector<Value>& params) {
        if (beginPending_ && !params.empty()) {
            const BoundStatement one{std::string(sql), params};
            return std::move(pipeline(std::span(&one, 1)).front());
        }
        // A script (the simple protocol) runs outside a pipeline, so its BEGIN goes alone.
        if (std::exchange(beginPending_, false)) check(Result(PQexec(conn_, "BEGIN")).get());
        const std::string text(sql);
        const Parameters p(params);
        // Without parameters the simple protocol runs a whole script, as a
        // migration of several statements needs; with them, exactly one statement.
        Result r(params.empty() ? PQexec(conn_, text.c_str()) : executePrepared(text, p));
        check(r.get());
        return r;
    }

    void finish(const char* how) {
        if (std::exchange(beginPending_, false)) return;  // nothing was sent
        run(how, {});
    }

    // Throws for a result that is no success, or none at all.
    void check(const PGresult* r) {
        ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        std::string why =
            "PostgreSQL: " + trimmed(r && status != PGRES_PIPELINE_ABORTED ? PQresultErrorMessage(r)
                                                                           : PQerrorMessage(conn_));
        if (statementsOwnFault(r)) throw StatementError(why);
        throw StoreError(why);
    }

    // What a pipeline holds, in order: a statement of the caller's, or BEGIN or
    // the prepare of `preparing` (a key of prepared_).
    struct Sent {
        bool own = false;
        std::string preparing;
    };

    // The statements, with a pending BEGIN before them, sent at once and
    // their results read in turn: one round trip for all. The server answers
    // each with a row or two and buffers them meanwhile, so a blocking send
    // of a group's statements cannot wait on a reader that is not reading.
    std::vector<Result> pipeline(std::span<const BoundStatement> statements) {
        std::vector<Parameters> params;  // a text with a NUL throws here, before anything is sent
        params.reserve(statements.size());  // never moved: each points into its own texts
        for (const BoundStatement& s : statements) params.emplace_back(s.params);
        if (PQenterPipelineMode(conn_) != 1) lost();
        std::vector<Sent> sent;
        bool queued = true;
        if (std::exchange(beginPending_, false)) {
            queued = PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0);
            sent.push_back({});
        }
        for (std::size_t i = 0; queued && i < statements.size(); ++i) {
            queued = send(statements[i].sql, params[i], sent);
        }
        std::vector<Result> results;
        std::exception_ptr fault;
        queued = queued && PQpipelineSync(conn_) == 1;
        for (std::size_t i = 0; queued && i < sent.size(); ++i) {
            Result r(PQgetResult(conn_));
            if (!r) break;
            while (PGresult* end = PQgetResult(conn_)) PQclear(end);  // none but a NULL, its end
            try {
                if (!fault) check(r.get());
            } catch (...) {
                fault = std::current_exception();
            }
            // A prepare that failed, or never ran, made no statement of that name.
            if (!sent[i].preparing.empty() && PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
                prepared_.erase(sent[i].preparing);
            }
            if (sent[i].own) results.push_back(std::move(r));
        }
        Result sync(queued ? PQgetResult(conn_) : nullptr);
        if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC ||
            PQexitPipelineMode(conn_) != 1) {
            lost();
        }
        if (fault) std::rethrow_exception(fault);
        return results;
    }

    [[noreturn]] void lost() { throw StoreError("PostgreSQL: " + trimmed(PQerrorMessage(conn_))); }

    // Queues one statement, prepared first while there is room for a new one.
    bool send(const std::string& sql, const Parameters& p, std::vector<Sent>& sent) {
        std::string key = keyOf(sql, p);
        auto it = prepared_.find(key);
        if (it == prepared_.end() && prepared_.size() < kPreparedStatements) {
            std::string name = nameFor(prepared_.size());
            if (!PQsendPrepare(conn_, name.c_str(), sql.c_str(), p.count(), p.types()))
                return false;
            sent.push_back({false, key});
            it = prepared_.emplace(std::move(key), std::move(name)).first;
        }
        sent.push_back({true, ""});
        if (it == prepared_.end()) {
            return PQsendQueryParams(conn_, sql.c_str(), p.count(), p.types(), p.values(), nullptr,
                                     nullptr, /*text*/ 0) == 1;
        }
        return PQsendQueryPrepared(conn_, it->second.c_str(), p.count(), p.values(), nullptr,
                                   nullptr, /*text*/ 0) == 1;
    }

    static std::string nameFor(std::size_t serial) {
        std::string name = std::to_string(serial);
        name.insert(name.begin(), 'q');
        return name;
    }

    static std::string keyOf(const std::string& text, const Parameters& p) {
        std::string key = text;
        key.append(reinterpret_cast<const char*>(p.types()),
                   static_cast<std::size_t>(p.count()) * sizeof(Oid));
        return key;
    }

    static std::vector<Row> rowsOf(const PGresult* r) {
        std::vector<Row> rows(PQntuples(r));
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            for (int c = 0; c < PQnfields(r); ++c) rows[i].push_back(cellValue(r, i, c));
        }
        return rows;
    }

    // The server refused the statement for what it asks, and the connection
    // is as good as before; any other failure (a lost connection, which has
    // no SQLSTATE or one of class 08, a server shutting down, out of
    // resources) may need a fresh connection.
    static bool statementsOwnFault(const PGresult* r) {
        if (r == nullptr) return false;
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        if (state == nullptr) return false;
        const std::string_view kind = std::string_view(state).substr(0, 2);
        return std::ranges::find(kStatementFaults, kind) != std::end(kStatementFaults);
    }

    // Each statement (with its parameter types) is prepared once per connection
    // and then only executed: the server parses and plans it once. Past the
    // limit, statements are sent whole, as before.
    PGresult* executePrepared(const std::string& text, const Parameters& p) {
        std::string key = keyOf(text, p);
        auto it = prepared_.find(key);
        if (it == prepared_.end()) {
            if (prepared_.size() >= kPreparedStatements) {
                return PQexecParams(conn_, text.c_str(), p.count(), p.types(), p.values(), nullptr,
                                    nullptr, /*text*/ 0);
            }
            std::string name = nameFor(prepared_.size());
            Result made(PQprepare(conn_, name.c_str(), text.c_str(), p.count(), p.types()));
            if (!made || PQresultStatus(made.get()) != PGRES_COMMAND_OK) return made.release();
            it = prepared_.emplace(std::move(key), std::move(name)).first;
        }
        return PQexecPrepared(conn_, it->second.c_str(), p.count(), p.values(), nullptr, nullptr,
                              /*text*/ 0);
    }

    PGconn* conn_ = nullptr;
    bool beginPending_ = false;
    std::map<std::string, std::string> prepared_;  // statement and types -> its name
};

}  // namespace

std::unique_ptr<Connection> openPostgres(const std::string& url) {
    return std::make_unique<PostgresConnection>(url);
}

}  // namespace quintora::store

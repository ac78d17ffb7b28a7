// The PostgreSQL connection against a real server: a throwaway cluster that the
// test process starts itself.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "store/connection.h"
#include "store/store.h"
#include "testing/scratch.h"
#include "testing/store/postgres_cluster.h"

namespace quintora::store {
namespace {

class PostgresConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (testkit::postgresBinDir().empty()) {
            GTEST_SKIP() << "PostgreSQL's server binaries are not installed (Debian: postgresql)";
        }
        url_ = testkit::sharedCluster().newDatabase();
        db_ = openPostgres(url_);
    }
    std::string url_;
    std::unique_ptr<Connection> db_;
};

// Several statements in one round trip, each one's rows in order; a fault
// ends the call with nothing after it run, and a statement the server refused
// to prepare leaves those it did prepare usable, in the same transaction's
// rollback and after it.
TEST_F(PostgresConnectionTest, StatementsInOnePipelineAnswerInOrderAndAFaultEndsThem) {
    db_->execute("CREATE TABLE p (n bigint NOT NULL)");
    const BoundStatement insert{"INSERT INTO p (n) VALUES ($1) RETURNING n", {std::int64_t{1}}};
    const BoundStatement count{"SELECT count(*) FROM p WHERE n > $1", {std::int64_t{0}}};
    const BoundStatement broken{"SELECT nonsense FROM p WHERE n = $1", {std::int64_t{0}}};
    const BoundStatement fresh{"SELECT count(*) FROM p WHERE n >= $1", {std::int64_t{1}}};
    {
        Transaction t(*db_);
        const BoundStatement both[] = {insert, count};
        auto rows = db_->queryAll(both);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].at(0).at(0), Value(std::int64_t{1}));
        EXPECT_EQ(rows[1].at(0).at(0), Value(std::int64_t{1}));
        t.commit();
    }
    {
        Transaction t(*db_);
        const BoundStatement failing[] = {fresh, broken, insert};
        EXPECT_THROW(db_->queryAll(failing), StatementError);
    }
    const BoundStatement again[] = {insert, fresh};
    EXPECT_EQ(db_->queryAll(again).at(1).at(0).at(0), Value(std::int64_t{2}));
    // Refused again for what it asks, not for a statement name it never got.
    EXPECT_THROW(db_->query(broken.sql, broken.params), StatementError);
}

TEST_F(PostgresConnectionTest, ParametersAndRowsKeepTheirTypes) {
    EXPECT_EQ(db_->dialect(), "postgresql");
    db_->execute(
        "CREATE TABLE t (id bigserial PRIMARY KEY, n bigint, x double precision, s text, "
        "small integer)");
    // Texts that would break a query spliced together from strings.
    const std::vector<std::string> texts = {"plain", "it's", "'); DROP TABLE t; --", "$1",
                                            "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"};
    for (const std::string& s : texts) {
        EXPECT_EQ(db_->execute("INSERT INTO t (n, x, s, small) VALUES ($1, $2, $3, $4)",
                               {std::int64_t{-9'000'000'000'000}, 0.1, s, std::int64_t{7}}),
                  1);
    }
    db_->execute("INSERT INTO t (n, x, s) VALUES ($1, $2, $3)", {std::monostate{}, 1.0 / 3, ""});

    auto rows = db_->query("SELECT n, x, s, small FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), texts.size() + 1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(rows[i][0], Value(std::int64_t{-9'000'000'000'000}));
        EXPECT_EQ(rows[i][1], Value(0.1));  // shortest round trip, no digits lost
        EXPECT_EQ(rows[i][2], Value(texts[i]));
        EXPECT_EQ(rows[i][3], Value(std::int64_t{7}));
    }
    EXPECT_EQ(rows.back()[0], Value(std::monostate{}));
    EXPECT_EQ(rows.back()[1], Value(1.0 / 3));
    EXPECT_EQ(rows.back()[3], Value(std::monostate{}));

    EXPECT_EQ(db_->query("SELECT count(*) FROM t WHERE s = $1", {std::string("it's")})[0][0],
              Value(std::int64_t{1}));
    EXPECT_EQ(
        db_->execute("UPDATE t SET n = $1 WHERE id <= $2", {std::int64_t{1}, std::int64_t{3}}), 3);
    EXPECT_EQ(db_->query("INSERT INTO t (n) VALUES ($1) RETURNING id", {std::int64_t{5}})[0][0],
              Value(std::int64_t{7}));
}

TEST_F(PostgresConnectionTest, ErrorsNameTheServersReason) {
    try {
        db_->query("SELECT * FROM no_such_table WHERE a = $1", {std::int64_t{1}});
        FAIL() << "no error";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
    }
    // The connection stays usable after a failed statement.
    EXPECT_EQ(db_->query("SELECT 1")[0][0], Value(std::int64_t{1}));
}

TEST_F(PostgresConnectionTest, TransactionsCommitOrLeaveNothing) {
    db_->execute("CREATE TABLE t (v bigint)");
    {
        Transaction t(*db_);
        db_->execute("INSERT INTO t VALUES ($1)", {std::int64_t{1}});
        t.commit();
    }
    {
        Transaction t(*db_);
        db_->execute("INSERT INTO t VALUES ($1)", {std::int64_t{2}});
    }  // rolled back
    try {
        Transaction t(*db_);
        db_->execute("INSERT INTO t VALUES ($1)", {std::int64_t{3}});
        db_->execute("INSERT INTO t VALUES ($1)", {std::string("not a number")});
        t.commit();
    } catch (const StoreError&) {
    }
    auto rows = db_->query("SELECT v FROM t");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], Value(std::int64_t{1}));
    // A script of several statements, as a migration is.
    db_->execute("CREATE TABLE a (x int); CREATE TABLE b (y int); INSERT INTO a VALUES (1)");
    EXPECT_EQ(db_->query("SELECT x FROM a")[0][0], Value(std::int64_t{1}));
}

TEST_F(PostgresConnectionTest, SchemaVersionIsKeptAndRolledBack) {
    EXPECT_EQ(db_->schemaVersion(), 0);
    {
        Transaction t(*db_);
        db_->setSchemaVersion(1);
        t.commit();
    }
    EXPECT_EQ(db_->schemaVersion(), 1);
    {
        Transaction t(*db_);
        db_->setSchemaVersion(2);
        EXPECT_EQ(db_->schemaVersion(), 2);
    }
    EXPECT_EQ(openPostgres(url_)->schemaVersion(), 1);
}

// Two processes opening one new database at once must not both migrate it: the
// second one's read of the version waits for the first one's migration.
TEST_F(PostgresConnectionTest, AMigrationInProgressHoldsBackAnotherReader) {
    auto other = openPostgres(url_);
    Transaction first(*db_);
    ASSERT_EQ(db_->schemaVersion(), 0);
    auto second = std::async(std::launch::async, [&] {
        Transaction t(*other);
        int seen = other->schemaVersion();
        t.commit();
        return seen;
    });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    db_->setSchemaVersion(1);
    first.commit();
    EXPECT_EQ(second.get(), 1);
}

// Two services started together on a new database: both wait for the
// migration lock (held here until both do), and the one that gets it second
// finds the tables the first one made instead of making them again.
TEST_F(PostgresConnectionTest, TwoStoresOpenOneNewDatabaseAtOnce) {
    Transaction holder(*db_);
    ASSERT_EQ(db_->schemaVersion(), 0);  // takes the lock
    auto open = [&] {
        return std::async(std::launch::async, [&] { Store s(openPostgres(url_)); });
    };
    auto first = open(), second = open();
    auto watcher = openPostgres(url_);
    while (watcher->query("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"
                          " AND NOT granted")[0][0] != Value(std::int64_t{2})) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    holder.commit();
    EXPECT_NO_THROW(first.get());
    EXPECT_NO_THROW(second.get());
    EXPECT_EQ(db_->schemaVersion(), currentSchemaVersion());
}

// A statement that the server refuses for what it asks leaves the connection
// good; one that loses the connection is a StoreError of another kind.
TEST_F(PostgresConnectionTest, AStatementsOwnFaultIsToldApartFromAConnectionFault) {
    db_->execute("CREATE TABLE t (id bigint PRIMARY KEY, s text)");
    db_->execute("INSERT INTO t VALUES ($1, $2)", {std::int64_t{1}, std::string("a")});
    struct Case {
        const char* sql;
        std::vector<Value> params;
    } faults[] = {
        {"INSERT INTO t VALUES ($1, $2)", {std::int64_t{1}, std::string("dup")}},  // 23505
        {"SELECT s FROM t WHERE s = $1", {std::string("\xff")}},                   // 22021
        {"SELECT $1::bigint", {std::string("x")}},                                 // 22P02
        {"SELECT * FROM no_such_table WHERE id = $1", {std::int64_t{1}}},          // 42P01
        {"SELECT (SELECT id FROM t UNION ALL SELECT 2) + $1", {std::int64_t{0}}},  // 21000
        {"INSERT INTO t VALUES (2, $1)", {std::string("Debian\0", 7)}},  // would be cut at the NUL
    };
    for (const Case& c : faults) {
        EXPECT_THROW(db_->query(c.sql, c.params), StatementError) << c.sql;
        EXPECT_EQ(db_->query("SELECT 1")[0][0], Value(std::int64_t{1})) << c.sql;
    }
    try {
        db_->query("SELECT pg_terminate_backend(pg_backend_pid())");
        FAIL() << "the connection lived on";
    } catch (const StatementError& e) {
        FAIL() << "a lost connection taken for the statement's fault: " << e.what();
    } catch (const StoreError&) {
    }
}

TEST(PostgresConnect, AnUnreachableServerIsAClearError) {
    // Port 1 of 127.0.0.1 has no server; no password may appear in the message.
    try {
        openPostgres("postgresql://user:secret-word@127.0.0.1:1/db");
        FAIL() << "connected";
    } catch (const StoreError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("cannot connect to PostgreSQL"), std::string::npos) << what;
        EXPECT_EQ(what.find("secret-word"), std::string::npos) << what;
    }
}

TEST(OpenDatabase, PicksTheDialectFromTheText) {
    testkit::ScratchDir dir("open-database");
    EXPECT_EQ(openDatabase("sqlite:" + dir / "a.db")->dialect(), "sqlite");
    EXPECT_EQ(openDatabase(dir / "b.db")->dialect(), "sqlite");
    EXPECT_TRUE(std::filesystem::exists(dir / "a.db"));
    EXPECT_TRUE(std::filesystem::exists(dir / "b.db"));
    EXPECT_THROW(openDatabase("sqlite:"), StoreError);
    if (testkit::postgresBinDir().empty()) GTEST_SKIP() << "PostgreSQL is not installed";
    std::string url = testkit::sharedCluster().newDatabase();
    EXPECT_EQ(openDatabase(url)->dialect(), "postgresql");
    EXPECT_EQ(openDatabase("postgres://" + url.substr(url.find("://") + 3))->dialect(),
              "postgresql");
}

}  // namespace
}  // namespace quintora::store

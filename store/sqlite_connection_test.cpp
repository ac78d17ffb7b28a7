/*
 * Exercises the connection that openSqlite returns, with a scratch directory for each test. Values
 * are bound to $1, $2 and read back, statements are refused with StoreError or StatementError, and
 * a Transaction is left with and without a commit. Several tests look for fragments of error
 * messages, so rewording an error in the connection can break them.
 */
#include <gtest/gtest.h>

#include <limits>

#include "store/connection.h"
#include "testing/scratch.h"

namespace quintora::store {
namespace {

TEST(SqliteConnection, BindsDollarParametersByTheirNumber) {
    testkit::ScratchDir dir("sqlite");
    auto c = openSqlite(dir / "t.db");
    // SQLite numbers named parameters by first appearance; $2 comes first here.
    auto rows = c->query("SELECT $2 || $1, $1, $2", {std::string("a"), std::string("b")});
    // Bound by order of appearance, "a" would land in $2 and the row would read "ab", "b", "a".
    EXPECT_EQ(rows.at(0), (Row{std::string("ba"), std::string("a"), std::string("b")}));

    // The length is given because the literal alone would end at the NUL and leave just "x".
    const std::string withNul("x\0y", 3);
    const std::vector<Value> values = {std::numeric_limits<std::int64_t>::min(),
                                       0.1,
                                       1e-300,
                                       std::string(),
                                       withNul,
                                       std::monostate{}};
    for (const Value& v : values) {
        // Comparing the variants also compares which type they hold, so an empty string that came
        // back as null would fail here.
        EXPECT_EQ(c->query("SELECT $1", {v}).at(0).at(0), v) << v.index();
    }
}

TEST(SqliteConnection, RefusesStatementsItCannotRunAsWritten) {
    testkit::ScratchDir dir("sqlite");
    auto c = openSqlite(dir / "t.db");
    struct Case {
        const char* sql;
        std::vector<Value> params;
        const char* message;
    };
    const Case cases[] = {
        {"SELECT $1, $2", {std::int64_t{1}}, "not one of $1..$1"},
        {"SELECT $1", {std::int64_t{1}, std::int64_t{2}}, "$2 is not used"},
        {"SELECT ?", {std::int64_t{1}}, "not one of"},
        {"SELECT 1; SELECT 2", {}, "one statement at a time"},
        {"SELEKT 1", {}, "t.db: near \"SELEKT\""},
    };
    for (const Case& k : cases) {
        try {
            c->query(k.sql, k.params);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << k.sql;
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
        }
    }
    // A trailing semicolon and white space are not a second statement, unlike "SELECT 1; SELECT 2"
    // above.
    EXPECT_EQ(c->query("SELECT 1;  \n").size(), 1u);
}

// A statement the database refuses for what it asks fails the same way on any
// connection (StatementError); a missing table may be another process's
// migration in progress, and is not told apart.
TEST(SqliteConnection, AStatementsOwnFaultIsAStatementError) {
    testkit::ScratchDir dir("sqlite");
    auto c = openSqlite(dir / "t.db");
    c->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT NOT NULL)");
    // This row makes the first case below collide on id 1. The next two break NOT NULL and put
    // text into an integer key.
    c->execute("INSERT INTO t VALUES ($1, $2)", {std::int64_t{1}, std::string("a")});
    struct Case {
        const char* sql;
        std::vector<Value> params;
        bool statementsFault;
    } cases[] = {
        {"INSERT INTO t VALUES ($1, $2)", {std::int64_t{1}, std::string("dup")}, true},
        {"INSERT INTO t VALUES ($1, $2)", {std::int64_t{2}, std::monostate{}}, true},
        {"INSERT INTO t VALUES ($1, $2)", {std::string("x"), std::string("a")}, true},
        {"SELECT * FROM no_such_table WHERE id = $1", {std::int64_t{1}}, false},
    };
    for (const Case& k : cases) {
        try {
            c->execute(k.sql, k.params);
            ADD_FAILURE() << "no error: " << k.sql;
        } catch (const StatementError&) {
            EXPECT_TRUE(k.statementsFault) << k.sql;
        } catch (const StoreError&) {
            EXPECT_FALSE(k.statementsFault) << k.sql;
        }
    }
}

TEST(SqliteConnection, ATransactionNotCommittedIsRolledBack) {
    testkit::ScratchDir dir("sqlite");
    auto c = openSqlite(dir / "t.db");
    c->execute("CREATE TABLE t (x INTEGER)");
    {
        Transaction t(*c);
        // One row is reported here, yet it is gone once t is destroyed without a commit.
        EXPECT_EQ(c->execute("INSERT INTO t VALUES ($1)", {std::int64_t{1}}), 1);
    }
    {
        Transaction t(*c);
        c->execute("INSERT INTO t VALUES (2)");
        t.commit();
    }
    EXPECT_EQ(c->query("SELECT x FROM t"), (std::vector<Row>{{std::int64_t{2}}}));
}

TEST(SqliteConnection, NamesTheFileItCannotOpen) {
    testkit::ScratchDir dir("sqlite");
    try {
        // SQLite can create a missing database file but not a missing folder, so this open has to
        // fail.
        openSqlite(dir / "no-such-folder/t.db");
        ADD_FAILURE() << "opened";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-folder/t.db"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("does its folder exist"), std::string::npos);
    }
}

}  // namespace
}  // namespace quintora::store

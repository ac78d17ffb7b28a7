/*
 * Tests the result store against real SQLite files: migration on opening, refusal of files it must
 * not touch, waiting for a lock, rollback of a failed save, and single use of challenges. Each
 * test works in its own scratch directory, so no rows carry over from one to another. Stores are
 * built over a connection from openSqlite, in one case wrapped so that a chosen statement fails.
 * What reached the disk is then checked from outside the store, through a second connection or by
 * comparing the file's bytes.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <thread>

#include "testing/compare/fixture.h"
#include "testing/scratch.h"
#include "testing/store/forwarding_connection.h"

namespace quintora::store {
namespace {

using compare::fixture::documentOf;

// Opens a connection of its own, so it sees committed rows only, even while a store under test
// still has the file open. The table name is pasted into the SQL, so pass only fixed names.
std::int64_t count(const std::string& db, const std::string& table) {
    auto c = openSqlite(db);
    return std::get<std::int64_t>(c->query("SELECT COUNT(*) FROM " + table).at(0).at(0));
}

// Writes with SQLite itself, not through the code under test.
void rawSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(db);
}

TEST(Store, MigratesAnEmptyOrMissingFile) {
    testkit::ScratchDir dir("store");
    // SQLite takes a file of zero bytes as a valid empty database, so both names must go through
    // the whole migration and give the first save id 1.
    testkit::writeFile(dir / "empty.db", "");
    for (const char* name : {"empty.db", "missing.db"}) {
        Store s(openSqlite(dir / name));
        EXPECT_EQ(s.connection().schemaVersion(), currentSchemaVersion()) << name;
        EXPECT_GE(currentSchemaVersion(), 2);
        EXPECT_EQ(s.save(documentOf("a", {1, 2, 3}, {4, 5, 6})), 1) << name;
        auto mode = s.connection().query("PRAGMA journal_mode");
        EXPECT_EQ(std::get<std::string>(mode.at(0).at(0)), "wal") << name;
    }
}

TEST(Store, RefusesANewerSchemaWithoutTouchingTheFile) {
    testkit::ScratchDir dir("store");
    struct Case {
        const char* name;
        bool wal;
    };
    for (Case c : {Case{"wal.db", true}, Case{"journal.db", false}}) {
        const std::string path = dir / c.name;
        if (c.wal) {
            // The temporary Store is destroyed at the end of this statement, before rawSql changes
            // the same file.
            Store(openSqlite(path)).save(documentOf("a", {1, 2, 3}, {4, 5, 6}));
        } else {
            rawSql(path, "CREATE TABLE results_of_the_future (x INTEGER)");
        }
        // Stamped last, because the store itself has to open the file at the current version
        // first. One above the current version is the smallest that must be refused.
        rawSql(path, "PRAGMA user_version = " + std::to_string(currentSchemaVersion() + 1));
        const std::string before = testkit::contentOf(path);
        try {
            Store s(openSqlite(path));
            // Records the failure without leaving the loop body, so the comparison of bytes below
            // still runs.
            ADD_FAILURE() << c.name << " opened";
        } catch (const NewerSchemaError& e) {
            EXPECT_NE(std::string(e.what()).find("newer quintora (schema version " +
                                                 std::to_string(currentSchemaVersion() + 1)),
                      std::string::npos)
                << e.what();
        }
        // Switching a database to WAL rewrites its header, so for journal.db this also catches a
        // store that changes the journal mode before it checks the version.
        EXPECT_EQ(testkit::contentOf(path), before) << c.name;
    }
}

TEST(Store, OpensWhileAnotherWriterHoldsTheLock) {
    testkit::ScratchDir dir("store");
    const std::string path = dir / "results.db";
    auto holder = openSqlite(path);
    // A write lock in the rollback journal's mode, as a quintora that is
    // creating the file holds it: switching to WAL meets it without SQLite's
    // own wait, so only the retry gets past it.
    holder->execute("BEGIN IMMEDIATE");
    // Declared after holder, so it is joined before the connection it uses is destroyed. The lock
    // is let go after 300 ms, while the constructor below is expected to be still trying.
    std::jthread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder->execute("ROLLBACK");
    });
    Store s(openSqlite(path));
    EXPECT_EQ(s.save(documentOf("a", {1, 2, 3}, {4, 5, 6})), 1);
}

TEST(Store, RefusesAnotherProgramsDatabase) {
    testkit::ScratchDir dir("store");
    openSqlite(dir / "other.db")->execute("CREATE TABLE bookmarks (url TEXT)");
    EXPECT_THROW(Store(openSqlite(dir / "other.db")), StoreError);
    // The one entry is the bookmarks table: a refused open must not have added tables of the
    // store's own.
    EXPECT_EQ(count(dir / "other.db", "sqlite_master"), 1);
}

TEST(Store, AFailedSaveLeavesNothing) {
    testkit::ScratchDir dir("store");
    const std::string path = dir / "results.db";
    // A save that fails after its first rows: the statement of its four
    // medians fails once the result's row and the medians are written.
    bool failing = true;
    Store s(std::make_unique<testkit::ForwardingConnection>(
        openSqlite(path), [&failing](std::string_view sql) {
            // Fails once and then clears the flag, so the later save on this same connection goes
            // through. The flag is captured by reference and is declared before the store, so it
            // outlives the hook.
            if (failing && sql.starts_with("INSERT INTO medians")) {
                failing = false;
                throw StoreError("the disk is full");
            }
        }));
    EXPECT_THROW(s.save(documentOf("a", {1, 2, 3}, {4, 5, 6}, {{1, 2}})), StoreError);
    for (const char* table : {"results", "medians"}) {
        EXPECT_EQ(count(path, table), 0) << table;
    }
    // A transaction left open by the failure would get in the way here, so this also shows that
    // the connection is usable again.
    EXPECT_TRUE(s.load(s.save(documentOf("b", {1, 2, 3}, {4, 5, 6}))));
    EXPECT_EQ(count(path, "results"), 1);
}

TEST(Store, AChallengeIsRedeemedOnceBeforeItExpires) {
    testkit::ScratchDir dir("store");
    Store s(openSqlite(dir / "results.db"));
    s.addChallenge({"fresh", "n-1", 1000, 1600, 5});
    s.addChallenge({"stale", "n-2", 1000, 1600, 5});
    auto got = s.challenge("fresh");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->nonce, "n-1");
    EXPECT_EQ(got->expiresAt, 1600);
    EXPECT_EQ(got->maxRuns, 5);
    EXPECT_FALSE(s.challenge("nope"));
    // An id can be added only once; a second challenge under it throws instead of replacing the
    // first.
    EXPECT_THROW(s.addChallenge({"fresh", "again", 0, 1, 1}), StoreError);

    const result::Document doc = documentOf("a", {1, 2, 3}, {4, 5, 6});
    // Expiry is exclusive: with expiresAt 1600, a redemption at 1599 is accepted, while the one at
    // 1600 below is expired.
    Redeemed first = s.redeemAndSave("fresh", 1599, doc);
    EXPECT_EQ(first.outcome, Redeem::saved);
    EXPECT_TRUE(s.load(first.id));
    // The same lines again are the result they made (a retry whose
    // acknowledgement was lost); other lines are refused.
    const Redeemed again = s.redeemAndSave("fresh", 1599, doc);
    EXPECT_EQ(again.outcome, Redeem::savedBefore);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(s.redeemAndSave("fresh", 1599, documentOf("b", {1, 2, 3}, {4, 5, 6})).outcome,
              Redeem::used);
    // The document is already stored through the other challenge, yet the answer is about this
    // challenge: expired, not savedBefore.
    EXPECT_EQ(s.redeemAndSave("stale", 1600, doc).outcome, Redeem::expired);
    EXPECT_EQ(s.redeemAndSave("nope", 1000, doc).outcome, Redeem::unknown);
    // Of the five redemptions only the first added a row.
    EXPECT_EQ(s.list({}).size(), 1u);
}

TEST(Store, OfTwoRacingRedeemersExactlyOneSaves) {
    testkit::ScratchDir dir("store");
    const std::string path = dir / "results.db";
    // Built here: sealing lines captures std::cout, which threads cannot share.
    // Of other hosts each round: the store keeps each sealed line once.
    std::vector<std::array<result::Document, 2>> rounds;
    for (int round = 0; round < 10; ++round) {
        const std::string n = std::to_string(round);
        rounds.push_back(
            {documentOf("a" + n, {1, 2, 3}, {4, 5, 6}), documentOf("b" + n, {1, 2, 3}, {4, 5, 6})});
    }
    for (int round = 0; round < 10; ++round) {
        const auto& docs = rounds[static_cast<std::size_t>(round)];
        const std::string id = "race-" + std::to_string(round);
        // Redeemed at time 1 with expiry at 100, so only the race can decide the outcome.
        Store(openSqlite(path)).addChallenge({id, "n", 0, 100, 5});
        // Each thread writes just its own element, and both are read after the threads are joined,
        // so no lock is needed.
        Redeem outcomes[2];
        {
            // Each redeemer opens a connection of its own, so the two meet in the database file
            // and not in a shared Store.
            auto redeem = [&](int i) {
                outcomes[i] = Store(openSqlite(path)).redeemAndSave(id, 1, docs[i]).outcome;
            };
            // The enclosing block ends right after this, which joins both threads before the
            // outcomes are read.
            std::jthread a(redeem, 0), b(redeem, 1);
        }
        EXPECT_EQ((outcomes[0] == Redeem::saved) + (outcomes[1] == Redeem::saved), 1);
        // The loser must get used: its document differs from the winner's, so savedBefore would be
        // wrong, and so would an error about a busy database.
        EXPECT_TRUE(outcomes[0] == Redeem::used || outcomes[1] == Redeem::used);
    }
    // Ten rounds with one winner each; a loser that wrote its row and still reported used would
    // push the count above 10.
    EXPECT_EQ(count(path, "results"), 10);
}

}  // namespace
}  // namespace quintora::store

#include "store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "result/json.h"
#include "testing/compare/fixture.h"
#include "testing/scratch.h"
#include "testing/store/forwarding_connection.h"

namespace quintora::store {
namespace {

using compare::fixture::documentOf;

// Every field of the model away from its default, so that one lost in the
// store shows in the JSON.
result::Document richDocument() {
    result::Document doc =
        documentOf("bänk-1 <lab>", {100, 120, 110}, {200, 190, 205}, {{512.5, 0.1}, {498, 1e-300}});
    doc.interrupted = true;
    doc.machine["opencl"] = {{{"platform", "P"}, {"devices", {"D1", "D2"}}}};
    doc.machine["load"] = 0.30000000000000004;
    doc.machine["memory_bytes"] = 17179869184u;
    doc.machine["swap"] = nullptr;
    doc.settings = {{"runs", 3}, {"max_cv_percent", 5.0}, {"disk_path", "/tmp/x"}};
    result::Measurement& ints = doc.measurements[0];
    ints.reran = true;
    ints.runs[1].busy = true;
    ints.runs[1].busyProcessors = 1.75;
    ints.runs[2].verified = false;
    ints.runs[2].values.clear();
    ints.runs[2].error = "rejected: integrity code";
    result::summarizeRuns(ints);
    result::Measurement gpu = result::emptyMeasurement(*result::findMeasurement("gpu"));
    gpu.runs.push_back({0, "g-0", "", false, {}, 0.25, false, 0, "no line: exit status 1"});
    doc.measurements.push_back(gpu);
    return doc;
}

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

// Every table and index with its SQL, spaces collapsed.
std::vector<std::string> schemaOf(Connection& c) {
    std::vector<std::string> out;
    for (const Row& r : c.query("SELECT type, name, sql FROM sqlite_master ORDER BY name")) {
        std::string sql =
            std::holds_alternative<std::string>(r[2]) ? std::get<std::string>(r[2]) : "";
        std::string line = std::get<std::string>(r[0]) + " " + std::get<std::string>(r[1]) + ":";
        for (char ch : sql) {
            if (ch != ' ' || line.back() != ' ') line += ch;
        }
        out.push_back(line);
    }
    return out;
}

void runScript(Connection& c, const std::string& file) {
    std::istringstream lines(testkit::contentOf(file));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && !line.starts_with("--")) c.execute(line);
    }
}

TEST(Store, LoadsExactlyTheDocumentItSaved) {
    testkit::ScratchDir dir("store");
    Store s(openSqlite(dir / "results.db"));
    const result::Document doc = richDocument();
    const std::int64_t id = s.save(doc);
    const std::int64_t other = s.save(documentOf("bench-2", {1, 2, 3}, {4, 5, 6}));
    EXPECT_NE(id, other);
    auto loaded = s.load(id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(result::toJsonText(*loaded), result::toJsonText(doc));
    EXPECT_FALSE(s.load(other + 100));
}

TEST(Store, MigratesAnEmptyOrMissingFile) {
    testkit::ScratchDir dir("store");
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

TEST(Store, MigratesAVersionOneDatabaseKeepingItsResults) {
    testkit::ScratchDir dir("store");
    {
        auto c = openSqlite(dir / "v1.db");
        Transaction t(*c);
        runScript(*c, std::string(QUINTORA_STORE_TESTDATA) + "/schema_v1.sql");
        c->setSchemaVersion(1);
        t.commit();
    }
    Store s(openSqlite(dir / "v1.db"));
    EXPECT_EQ(s.connection().schemaVersion(), currentSchemaVersion());
    // Migrated or made new, a database ends with the same schema: the first
    // version's statements are what databases in the wild were made with.
    EXPECT_EQ(schemaOf(s.connection()), schemaOf(Store(openSqlite(dir / "new.db")).connection()));

    auto old = s.load(7);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->hostName(), "old-box");
    EXPECT_EQ(old->machine["memory_bytes"], 8589934592u);
    const result::Measurement& mem = old->measurements.at(0);
    EXPECT_EQ(mem.runs.size(), 3u);
    EXPECT_EQ(mem.runs[1].values.at("score"), 10300.0);
    EXPECT_TRUE(mem.runs[1].busy);
    EXPECT_EQ(mem.runs[2].error, "no line: exit status 1");
    EXPECT_EQ(mem.metrics.at(0).summary->median, 10250.5);
    EXPECT_EQ(s.list({}).at(0).medians.at("mem"), 10250.5);

    // What version 2 added works on the migrated file, and ids go on after 7.
    s.addChallenge({"ch", "nonce", 0, 100, 5});
    EXPECT_EQ(s.redeemAndSave("ch", 10, documentOf("new", {1, 2, 3}, {4, 5, 6})).id, 8);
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
            Store(openSqlite(path)).save(documentOf("a", {1, 2, 3}, {4, 5, 6}));
        } else {
            rawSql(path, "CREATE TABLE results_of_the_future (x INTEGER)");
        }
        rawSql(path, "PRAGMA user_version = " + std::to_string(currentSchemaVersion() + 1));
        const std::string before = testkit::contentOf(path);
        try {
            Store s(openSqlite(path));
            ADD_FAILURE() << c.name << " opened";
        } catch (const NewerSchemaError& e) {
            EXPECT_NE(std::string(e.what()).find("newer quintora (schema version " +
                                                 std::to_string(currentSchemaVersion() + 1)),
                      std::string::npos)
                << e.what();
        }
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
    EXPECT_EQ(count(dir / "other.db", "sqlite_master"), 1);
}

TEST(Store, AFailedSaveLeavesNothing) {
    testkit::ScratchDir dir("store");
    Store s(openSqlite(dir / "results.db"));
    result::Document doc = richDocument();
    // SQLite stores NaN as NULL, which the schema refuses: a save that fails
    // after its first rows.
    doc.measurements.back().runs.back().durationSeconds = std::nan("");
    EXPECT_THROW(s.save(doc), StoreError);
    for (const char* table : {"results", "measurements", "metrics", "runs", "run_values"}) {
        EXPECT_EQ(count(dir / "results.db", table), 0) << table;
    }
    EXPECT_TRUE(s.load(s.save(richDocument())));
}

TEST(Store, ListsNewestFirstWithFiltersPagingAndMedians) {
    testkit::ScratchDir dir("store");
    Store s(openSqlite(dir / "results.db"));
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i) {
        result::Document doc =
            documentOf("host-" + std::to_string(i), {100u + i, 110u + i, 105u + i}, {200, 210, 205},
                       i % 2 == 0 ? std::vector<std::pair<double, double>>{{500, 900}, {520, 910}}
                                  : std::vector<std::pair<double, double>>{});
        doc.machine["cpu_model"] = i < 3 ? "Old CPU" : "New CPU";
        ids.push_back(s.save(doc));
    }

    auto all = s.list({});
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].id, ids[4]);
    EXPECT_EQ(all[0].hostName, "host-4");
    EXPECT_EQ(all[0].processorModel, "New CPU");
    EXPECT_EQ(all[0].started, "2026-12-21T10:00:00Z");
    const std::map<std::string, double> medians = {
        {"cpu.int", 109}, {"cpu.argon2", 205}, {"disk.write", 510}, {"disk.read", 905}};
    EXPECT_EQ(all[0].medians, medians);
    EXPECT_EQ(all[1].medians.count("disk.write"), 0u);

    auto ids_of = [](const std::vector<Listed>& listed) {
        std::vector<std::int64_t> out;
        for (const Listed& l : listed) out.push_back(l.id);
        return out;
    };
    Filter disk;
    disk.measurement = "disk";
    EXPECT_EQ(ids_of(s.list(disk)), (std::vector<std::int64_t>{ids[4], ids[2], ids[0]}));
    Filter old;
    old.processorModel = "Old CPU";
    old.limit = 2;
    EXPECT_EQ(ids_of(s.list(old)), (std::vector<std::int64_t>{ids[2], ids[1]}));
    old.beforeId = ids[1];
    EXPECT_EQ(ids_of(s.list(old)), (std::vector<std::int64_t>{ids[0]}));
    Filter none;
    none.measurement = "gpu";
    EXPECT_TRUE(s.list(none).empty());
}

TEST(Store, AResultRemovedWhileItIsReadIsNotReturnedInPart) {
    testkit::ScratchDir dir("store");
    const std::string path = dir / "results.db";
    const std::int64_t id = Store(openSqlite(path)).save(richDocument());
    auto other = openSqlite(path);
    Store s(std::make_unique<testkit::ForwardingConnection>(
        openSqlite(path), [&](std::string_view sql) {
            // Another writer removes it between the reads of its measurements and its runs.
            if (sql.find("FROM measurements WHERE result_id") != std::string_view::npos) {
                other->execute("DELETE FROM results WHERE id = $1", {id});
            }
        }));
    EXPECT_FALSE(s.load(id));
}

TEST(Store, RemovesAResultWithEveryRowOfIt) {
    testkit::ScratchDir dir("store");
    Store s(openSqlite(dir / "results.db"));
    const std::int64_t gone = s.save(richDocument());
    const std::int64_t kept = s.save(documentOf("kept", {1, 2, 3}, {4, 5, 6}));
    EXPECT_TRUE(s.remove(gone));
    EXPECT_FALSE(s.remove(gone));
    EXPECT_FALSE(s.load(gone));
    EXPECT_TRUE(s.load(kept));
    EXPECT_EQ(count(dir / "results.db", "measurements"), 2);
    EXPECT_EQ(count(dir / "results.db", "metrics"), 2);
    EXPECT_EQ(count(dir / "results.db", "runs"), 6);
    EXPECT_EQ(count(dir / "results.db", "run_values"), 6);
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
    EXPECT_THROW(s.addChallenge({"fresh", "again", 0, 1, 1}), StoreError);

    const result::Document doc = documentOf("a", {1, 2, 3}, {4, 5, 6});
    Redeemed first = s.redeemAndSave("fresh", 1599, doc);
    EXPECT_EQ(first.outcome, Redeem::saved);
    EXPECT_TRUE(s.load(first.id));
    EXPECT_EQ(s.redeemAndSave("fresh", 1599, doc).outcome, Redeem::used);
    EXPECT_EQ(s.redeemAndSave("stale", 1600, doc).outcome, Redeem::expired);
    EXPECT_EQ(s.redeemAndSave("nope", 1000, doc).outcome, Redeem::unknown);
    EXPECT_EQ(s.list({}).size(), 1u);
}

TEST(Store, OfTwoRacingRedeemersExactlyOneSaves) {
    testkit::ScratchDir dir("store");
    const std::string path = dir / "results.db";
    // Built here: sealing lines captures std::cout, which threads cannot share.
    const result::Document docs[2] = {documentOf("a", {1, 2, 3}, {4, 5, 6}),
                                      documentOf("b", {1, 2, 3}, {4, 5, 6})};
    for (int round = 0; round < 10; ++round) {
        const std::string id = "race-" + std::to_string(round);
        Store(openSqlite(path)).addChallenge({id, "n", 0, 100, 5});
        Redeem outcomes[2];
        {
            auto redeem = [&](int i) {
                outcomes[i] = Store(openSqlite(path)).redeemAndSave(id, 1, docs[i]).outcome;
            };
            std::jthread a(redeem, 0), b(redeem, 1);
        }
        EXPECT_EQ((outcomes[0] == Redeem::saved) + (outcomes[1] == Redeem::saved), 1);
        EXPECT_TRUE(outcomes[0] == Redeem::used || outcomes[1] == Redeem::used);
    }
    EXPECT_EQ(count(path, "results"), 10);
}

}  // namespace
}  // namespace quintora::store

// The store on either backend: built into the SQLite test program and, against
// a throwaway cluster, into the PostgreSQL one, so that both dialects meet the
// same cases.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "result/json.h"
#include "store/migrations.h"
#include "store/store.h"
#include "testing/compare/fixture.h"
#include "testing/scratch.h"
#include "testing/store/forwarding_connection.h"
#ifdef QUINTORA_STORE_ON_POSTGRESQL
#include "testing/store/postgres_cluster.h"
#endif

namespace quintora::store {
namespace {

using compare::fixture::documentOf;
using nlohmann::json;

// The test parameter names the backend, and the build decides which one is instantiated at the
// end. Tests ask newDatabase() for their databases, so they share no rows: on SQLite these are
// files in the test's own scratch directory, on PostgreSQL databases within one shared cluster.
class StoreBackend : public ::testing::TestWithParam<std::string> {
protected:
#ifdef QUINTORA_STORE_ON_POSTGRESQL
    // Skipping in SetUp keeps the test body from running, so a machine without the server reports
    // skipped tests and not failed ones.
    void SetUp() override {
        if (testkit::postgresBinDir().empty()) {
            GTEST_SKIP() << "PostgreSQL's server binaries are not installed (Debian: postgresql)";
        }
    }
#endif

    bool postgres() const {
        return GetParam() == "postgresql";
    }

    // A new, empty database; its openDatabase text.
    std::string newDatabase() {
#ifdef QUINTORA_STORE_ON_POSTGRESQL
        return testkit::sharedCluster().newDatabase();
#else
        // The slash binds tighter than the plus, so the path is joined before the prefix goes on.
        // The counter gives db-1.db, db-2.db and so on, which keeps a test's second database apart
        // from its first.
        return "sqlite:" + dir_ / ("db-" + std::to_string(++databases_) + ".db");
#endif
    }

    // A database as a quintora of that store version left it, holding the
    // fixture's rows.
    std::string olderDatabase(const std::string& fixture, int version) {
        // There are two ways to the old state. If the script brings its own CREATE TABLE lines and
        // the backend is SQLite, they make the tables and the version is set at the end. Otherwise
        // migrate() builds the schema up to that version and the script supplies just the rows.
        const std::string spec = newDatabase();
        auto c = openDatabase(spec);
        std::istringstream lines(
            testkit::contentOf(std::string(QUINTORA_STORE_TESTDATA) + "/" + fixture));
        // The first version's own statements, where they are in the fixture:
        // they are what databases in the wild were made with.
        bool ownSchema = !postgres() && lines.str().find("\nCREATE TABLE") != std::string::npos;
        if (!ownSchema) migrate(*c, version);
        Transaction t(*c);
        // A line is run as one whole statement, so a fixture script must not spread a statement
        // over several lines.
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line.starts_with("--")) continue;
            if (!ownSchema && line.starts_with("CREATE")) continue;
            c->execute(line);
        }
        // Ids given by hand leave PostgreSQL's sequence behind; the store's
        // own inserts moved it along.
        if (postgres()) {
            // After setval the sequence continues at MAX(id) + 1: with results 3 and 5 loaded, the
            // next insert gets 6. Without it a new row could be handed an id that is already
            // taken.
            c->query(
                "SELECT setval(pg_get_serial_sequence('results', 'id'), MAX(id)) FROM results");
        }
        // migrate() did not run on this path, so the version is recorded by hand, in the same
        // transaction as the tables and rows.
        if (ownSchema) c->setSchemaVersion(version);
        t.commit();
        return spec;
    }

    // Every column of every table, and every index, as the database describes them.
    std::vector<std::string> schemaOf(Connection& c) {
        // PostgreSQL is asked for its columns and index definitions, SQLite for the CREATE text it
        // keeps. Both queries sort, so two databases compare equal even if their objects were made
        // in a different order.
        const char* sql =
            postgres()
                ? "SELECT table_name || '.' || column_name || ' ' || data_type || ' ' ||"
                  " is_nullable || ' ' || COALESCE(column_default, '') FROM"
                  " information_schema.columns WHERE table_schema = 'public' UNION ALL"
                  " SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY 1"
                : "SELECT type || ' ' || name || ': ' || COALESCE(sql, '') FROM sqlite_master"
                  " ORDER BY name";
        std::vector<std::string> out;
        for (const Row& r : c.query(sql)) {
            std::string line;
            // A column added later reads the same as one made with the table.
            for (char ch : std::get<std::string>(r.at(0))) {
                // A space is dropped when the character before it was a space, so "x  INTEGER"
                // becomes "x INTEGER". Other white space stays as it is.
                if (ch != ' ' || line.empty() || line.back() != ' ') line += ch;
            }
            out.push_back(line);
        }
        return out;
    }

    testkit::ScratchDir dir_{"store-backend"};
    int databases_ = 0;
};

std::string testdata(const std::string& name) {
    return testkit::contentOf(std::string(QUINTORA_STORE_TESTDATA) + "/" + name);
}

json listingJson(Store& s, const Filter& filter = {}) {
    json out = json::array();
    for (const result::Listed& l : s.list(filter)) out.push_back(result::listedJson(l));
    return out;
}

std::vector<std::int64_t> idsOf(const std::vector<result::Listed>& listed) {
    std::vector<std::int64_t> out;
    for (const result::Listed& l : listed) out.push_back(l.id);
    return out;
}

// Every field of the model away from its default, so that one lost in the
// store shows in the JSON.
result::Document richDocument() {
    result::Document doc =
        documentOf("bänk-1 <lab>", {100, 120, 110}, {200, 190, 205}, {{512.5, 0.1}, {498, 1e-300}});
    doc.interrupted = true;
    doc.machine["opencl"] = {{{"platform", "P"}, {"devices", {"D1", "D2"}}}};
    // This is the double that 0.1 + 0.2 gives. It takes 17 significant digits to write, so a store
    // that rounded to fewer would return 0.3.
    doc.machine["load"] = 0.30000000000000004;
    // This is 2 to the 34th, too large for a 32-bit integer.
    doc.machine["memory_bytes"] = 17179869184u;
    doc.machine["swap"] = nullptr;
    doc.settings = {{"runs", 3}, {"max_cv_percent", 5.0}, {"disk_path", "/tmp/x"}};
    doc.name = "before the upgrade";
    doc.tags = {{"board", "rev. B"}, {"cooler", "stock"}};
    result::Measurement& ints = doc.measurements[0];
    ints.reran = true;
    ints.runs[1].busy = true;
    ints.runs[1].busyProcessors = 1.75;
    ints.runs[2].verified = false;
    ints.runs[2].values.clear();
    ints.runs[2].error = "rejected: integrity code";
    // The summaries must be drawn again after the edits above, since the third run no longer has
    // values to count.
    result::summarizeRuns(ints);
    result::Measurement gpu = result::emptyMeasurement(*result::findMeasurement("gpu"));
    gpu.runs.push_back({0, "g-0", "", false, {}, 0.25, false, 0, "no line: exit status 1"});
    doc.measurements.push_back(gpu);
    return doc;
}

// Comparing the JSON text covers all that the document exports at once. The schema 1 document has
// to come back as schema 1: saving alone must not raise its version.
TEST_P(StoreBackend, LoadsExactlyTheDocumentItSaved) {
    Store s(openDatabase(newDatabase()));
    result::Document older = documentOf("bench-2", {1, 2, 3}, {4, 5, 6});
    older.schema = 1;
    for (const result::Document& doc : {richDocument(), older}) {
        auto loaded = s.load(s.save(doc));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(result::toJsonText(*loaded), result::toJsonText(doc));
    }
    EXPECT_FALSE(s.load(1000));
}

// An old database and what must hold after its migration. nextId is the id the first new result
// has to get, one above the highest in ids: 8 after 7, and 6 after 3 and 5.
struct Fixture {
    const char* script;
    int version;
    std::vector<std::int64_t> ids;  // each with its export in testdata
    std::int64_t nextId;
};

const Fixture kFixtures[] = {
    {"schema_v1.sql", 1, {7}, 8},
    {"schema_v2.sql", 2, {3, 5}, 6},
};

TEST_P(StoreBackend, MigratesOlderDatabasesKeepingEveryExportByteForByte) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.script);
        const std::string name = std::string(f.script).substr(0, 9);  // "schema_v1"
        Store s(openDatabase(olderDatabase(f.script, f.version)));
        EXPECT_EQ(s.connection().schemaVersion(), currentSchemaVersion());
        for (std::int64_t id : f.ids) {
            auto doc = s.load(id);
            ASSERT_TRUE(doc) << id;
            EXPECT_EQ(result::toJsonText(*doc),
                      testdata(name + "_result_" + std::to_string(id) + ".json"));
        }
        EXPECT_EQ(listingJson(s), json::parse(testdata(name + "_listing.json")));
        // The rows that spread a result are gone; ids go on after the last.
        for (const char* table : {"measurements", "metrics", "runs", "run_values"}) {
            EXPECT_THROW(s.connection().query(std::string("SELECT 1 FROM ") + table), StoreError)
                << table;
        }
        // Every stored line is held, by its own result, and no line that is none.
        std::set<Value> digests;
        for (std::int64_t id : f.ids) {
            for (const std::string& d : result::lineDigests(*s.loadAsSaved(id))) digests.insert(d);
        }
        std::set<Value> held;
        for (const Row& r : s.connection().query("SELECT digest FROM sealed_lines")) {
            held.insert(r.at(0));
        }
        EXPECT_EQ(held, digests);
        EXPECT_EQ(s.holderOfLines(*s.loadAsSaved(f.ids[0]), Trust::verified), f.ids[0]);
        s.addChallenge({"ch-new", "nonce", 0, 100, 5});
        EXPECT_EQ(s.redeemAndSave("ch-new", 10, documentOf("new", {1, 2, 3}, {4, 5, 6})).id,
                  f.nextId);
        // Migrated or made new, a database ends with the same schema.
        EXPECT_EQ(schemaOf(s.connection()),
                  schemaOf(Store(openDatabase(newDatabase())).connection()));
    }
}

TEST_P(StoreBackend, AResultThatCannotBeCarriedOverLeavesTheDatabaseAsItWas) {
    const std::string spec = olderDatabase("schema_v2.sql", 2);
    // The changed measurement belongs to result 5, as the expected message shows. The new name is
    // not one the migration can carry over, so it fails on a database that is otherwise in order.
    openDatabase(spec)->execute("UPDATE measurements SET name = 'cpu.fast' WHERE id = 7");
    try {
        Store s(openDatabase(spec));
        ADD_FAILURE() << "migrated";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("result 5 cannot be carried over"), std::string::npos)
            << e.what();
    }
    // A bare connection is used for the check, because constructing a Store would start the
    // migration again.
    auto c = openDatabase(spec);
    EXPECT_EQ(c->schemaVersion(), 2);
    // A completed migration drops the runs table, so finding its 8 rows shows that the failed one
    // was undone as a whole.
    EXPECT_EQ(c->query("SELECT COUNT(*) FROM runs").at(0).at(0), Value(std::int64_t{8}));
    EXPECT_EQ(c->query("SELECT COUNT(*) FROM results WHERE machine <> ''").at(0).at(0),
              Value(std::int64_t{2}));
}

TEST_P(StoreBackend, ListsNewestFirstWithFiltersPagingLabelsAndMedians) {
    Store s(openDatabase(newDatabase()));
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i) {
        result::Document doc =
            documentOf("host-" + std::to_string(i), {100u + i, 110u + i, 105u + i}, {200, 210, 205},
                       i % 2 == 0 ? std::vector<std::pair<double, double>>{{500, 900}, {520, 910}}
                                  : std::vector<std::pair<double, double>>{});
        doc.machine["cpu_model"] = i < 3 ? "Old CPU" : "New CPU";
        if (i == 1) doc.name = "first";
        if (i >= 2) doc.tags = {{"site", i == 2 ? "lab" : "home"}, {"run", std::to_string(i)}};
        ids.push_back(s.save(doc, i == 3 ? Trust::unverified : Trust::verified));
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
    EXPECT_EQ(all[3].name, "first");
    EXPECT_FALSE(all[0].name);
    EXPECT_EQ(all[2].tags, (std::map<std::string, std::string>{{"run", "2"}, {"site", "lab"}}));
    EXPECT_TRUE(all[1].unverified);
    EXPECT_FALSE(all[0].unverified);

    auto only = [](std::optional<std::string> measurement, std::optional<std::string> processor,
                   std::vector<TagMatch> tags, int limit = 20,
                   std::optional<std::int64_t> beforeId = std::nullopt) {
        Filter f;
        f.measurement = std::move(measurement);
        f.processorModel = std::move(processor);
        f.tags = std::move(tags);
        f.limit = limit;
        f.beforeId = beforeId;
        return f;
    };
    const auto any = std::nullopt;
    struct Case {
        const char* what;
        Filter filter;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {"measurement", only("disk", any, {}), {ids[4], ids[2], ids[0]}},
        {"processor, limit", only(any, "Old CPU", {}, 2), {ids[2], ids[1]}},
        {"before id", only(any, "Old CPU", {}, 2, ids[1]), {ids[0]}},
        {"no such measurement", only("gpu", any, {}), {}},
        {"tag key", only(any, any, {{"site", any}}), {ids[4], ids[3], ids[2]}},
        {"tag value", only(any, any, {{"site", "home"}}), {ids[4], ids[3]}},
        {"two tags", only(any, any, {{"site", "home"}, {"run", "3"}}), {ids[3]}},
        {"tag and measurement", only("disk", any, {{"site", "home"}}), {ids[4]}},
        {"no such tag", only(any, any, {{"Site", any}}), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(idsOf(s.list(c.filter)), c.ids) << c.what;
        // The count is of every match, whatever the limit.
        Filter unlimited = c.filter;
        unlimited.limit = 100;
        EXPECT_EQ(s.count(c.filter), static_cast<std::int64_t>(s.list(unlimited).size())) << c.what;
    }
}

// A name stands for the latest started result of that name; of equal starts,
// the later stored.
TEST_P(StoreBackend, ANameFindsItsLatestStartedResult) {
    Store s(openDatabase(newDatabase()));
    struct Saved {
        const char* name;
        const char* started;
    } saved[] = {{"box", "2030-05-01T00:00:00Z"},  {"box", "2031-01-01T00:00:00Z"},
                 {"box", "2029-01-01T00:00:00Z"},  {"other", "2032-01-01T00:00:00Z"},
                 {"same", "2030-01-01T00:00:00Z"}, {"same", "2030-01-01T00:00:00Z"}};
    std::vector<std::int64_t> ids;
    int host = 0;  // each its own lines
    for (const Saved& r : saved) {
        result::Document doc = documentOf(std::to_string(host++), {1, 2, 3}, {4, 5, 6});
        doc.name = r.name;
        doc.started = r.started;
        ids.push_back(s.save(doc));
    }
    EXPECT_EQ(s.latestNamed("box"), ids[1]);
    EXPECT_EQ(s.latestNamed("same"), ids[5]);
    EXPECT_EQ(s.latestNamed("nothing"), std::nullopt);
}

// Of what a filter selects, the texts that no longer read are named; the
// others and what the filter leaves out are not.
TEST_P(StoreBackend, NamesTheSelectedResultsWhoseTextsNoLongerRead) {
    Store s(openDatabase(newDatabase()));
    std::vector<std::int64_t> ids;
    for (const char* host : {"a", "b", "c", "d"}) {
        ids.push_back(s.save(documentOf(host, {1, 2, 3}, {4, 5, 6})));
    }
    for (std::int64_t id : {ids[0], ids[2]}) {
        s.connection().execute("UPDATE results SET document = '{\"machine\": ' WHERE id = $1",
                               {id});
    }
    EXPECT_EQ(s.unreadable({}), (std::vector<std::int64_t>{ids[2], ids[0]}));
    Filter newest;
    newest.limit = 2;
    EXPECT_EQ(s.unreadable(newest), (std::vector<std::int64_t>{ids[2]}));
}

TEST_P(StoreBackend, BestByProcessorRanksByDirectionAndGivesTiesToTheOlder) {
    Store s(openDatabase(newDatabase()));
    struct Saved {
        const char* processor;
        std::uint64_t ints;    // cpu.int's runs all score this: higher is better
        std::uint64_t argon2;  // lower is better
    };
    const Saved saved[] = {{"A", 100, 50}, {"A", 120, 40}, {"A", 120, 40},
                           {"B", 90, 30},  {"B", 80, 60},  {"", 70, 70}};
    std::vector<std::int64_t> ids;
    for (const Saved& r : saved) {
        // A host of its own each: equal scores, but not the same sealed lines.
        result::Document doc = documentOf("h" + std::to_string(ids.size()), {r.ints}, {r.argon2});
        doc.machine["cpu_model"] = r.processor;
        ids.push_back(s.save(doc));
    }
    // A metric without a verified run has no median to rank.
    result::Document failed = documentOf("h", {1000}, {1});
    failed.machine["cpu_model"] = "A";
    failed.measurements[0].metrics[0].summary.reset();
    failed.measurements.pop_back();
    s.save(failed);

    std::vector<std::string> got;
    for (const Best& b : s.bestByProcessor()) {
        got.push_back(b.measurement + "/" + b.metric + " " + b.subject + ": " +
                      std::to_string(static_cast<int>(b.median)) + " #" +
                      std::to_string(b.resultId) + " of " + std::to_string(b.results));
    }
    auto line = [&](const char* key, const char* model, int median, std::size_t i, int of) {
        return std::string(key) + " " + model + ": " + std::to_string(median) + " #" +
               std::to_string(ids[i]) + " of " + std::to_string(of);
    };
    EXPECT_EQ(got, (std::vector<std::string>{
                       line("cpu.argon2/score", "", 70, 5, 1),
                       line("cpu.argon2/score", "A", 40, 1, 3),
                       line("cpu.argon2/score", "B", 30, 3, 2),
                       line("cpu.int/score", "", 70, 5, 1),
                       line("cpu.int/score", "A", 120, 1, 3),
                       line("cpu.int/score", "B", 90, 3, 2),
                   }));
    EXPECT_EQ(s.count(), 7);
}

result::Document withGraphics(const char* processor, const char* device, double gflops) {
    // A host for each pair: the same lines would be stored once.
    result::Document doc = documentOf(std::string(processor) + "/" + device, {100}, {50});
    doc.machine["cpu_model"] = processor;
    doc.machine["opencl_platforms"] = {
        {{"name", "P"},
         {"version", "3.0"},
         {"devices", {{{"name", "CPU"}, {"type", "cpu"}}, {{"name", device}, {"type", "gpu"}}}}}};
    result::Measurement gpu = result::emptyMeasurement(*result::findMeasurement("gpu"));
    result::Run run;
    run.verified = true;
    run.values = {{"score", gflops}};
    gpu.runs.push_back(run);
    result::summarizeRuns(gpu);
    doc.measurements.push_back(gpu);
    return doc;
}

// "gpu G1: #3 of 2": a board's line, the measurements given only.
std::vector<std::string> boardLines(Store& s, const std::set<std::string>& measurements) {
    std::vector<std::string> got;
    for (const Best& b : s.bestByProcessor()) {
        // The documents hold other measurements too, such as cpu.argon2, whose lines would only
        // clutter the comparison.
        if (!measurements.count(b.measurement)) continue;
        got.push_back(b.measurement + " " + b.subject + ": #" + std::to_string(b.resultId) +
                      " of " + std::to_string(b.results));
    }
    return got;
}

TEST_P(StoreBackend, TheGraphicsBoardRanksByDeviceTheOthersByProcessor) {
    Store s(openDatabase(newDatabase()));
    // Braces evaluate their entries from left to right, so ids[0] is certain to be the oldest
    // result.
    const std::int64_t ids[] = {s.save(withGraphics("A", "G1", 10)),
                                s.save(withGraphics("B", "G1", 30)),
                                s.save(withGraphics("A", "G2", 20))};
    auto line = [&](const char* key, const char* subject, std::size_t i, int of) {
        return std::string(key) + " " + subject + ": #" + std::to_string(ids[i]) + " of " +
               std::to_string(of);
    };
    // On G1, 30 beats 10, so the result from processor B leads out of two, while G2 has one
    // result. For cpu.int both results of A score 100, and the tie goes to the older.
    EXPECT_EQ(boardLines(s, {"cpu.int", "gpu"}),
              (std::vector<std::string>{line("cpu.int", "A", 0, 2), line("cpu.int", "B", 1, 1),
                                        line("gpu", "G1", 1, 2), line("gpu", "G2", 2, 1)}));
}

// A store of version 3 ranked the graphics measurement by processor too.
TEST_P(StoreBackend, Version4RanksStoredGraphicsResultsByDevice) {
    const std::string database = newDatabase();
    const std::int64_t id = 1;
    {
        // As version 3 wrote it: every median ranked by the processor.
        auto c = openDatabase(database);
        migrate(*c, 3);
        const result::Document doc = withGraphics("A", "G1", 10);
        c->execute(
            "INSERT INTO results (id, document, started, host_name, processor_model)"
            " VALUES ($1, $2, $3, 'h', 'A')",
            {id, result::toJson(doc).dump(), doc.started});
        for (const result::Measurement& m : doc.measurements) {
            for (const result::Metric& metric : m.metrics) {
                c->execute(
                    "INSERT INTO medians (result_id, measurement, metric, processor_model, median)"
                    " VALUES ($1, $2, $3, 'A', $4)",
                    {id, m.name, metric.name, metric.summary->median});
            }
        }
    }
    Store s(openDatabase(database));
    EXPECT_EQ(boardLines(s, {"cpu.int", "gpu"}),
              (std::vector<std::string>{"cpu.int A: #" + std::to_string(id) + " of 1",
                                        "gpu G1: #" + std::to_string(id) + " of 1"}));
}

// Three machines all called "vm" are three hosts: by the machine id of
// their documents, one stored before version 7 knew of ids among them, and
// results without an id are a host of their own, found as before.
TEST_P(StoreBackend, Version7TellsMachinesOfOneNameApartByTheirId) {
    const std::string database = newDatabase();
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    auto on = [](const std::optional<std::string>& id, std::uint64_t score) {
        result::Document doc = documentOf("vm", {score, score + 1, score + 2}, {score});
        if (id) doc.machine["machine_id"] = *id;
        return doc;
    };
    std::string asVersion6Wrote;
    {
        auto conn = openDatabase(database);
        migrate(*conn, 6);
        const result::Document doc = on(a, 10);
        asVersion6Wrote = result::toJsonText(doc);
        conn->execute(
            "INSERT INTO results (id, document, started, host_name, processor_model)"
            " VALUES (1, $1, $2, 'vm', 'Test CPU')",
            {asVersion6Wrote, doc.started});
        if (postgres()) {
            conn->query("SELECT setval(pg_get_serial_sequence('results', 'id'), 1)");
        }
    }
    Store s(openDatabase(database));
    const std::int64_t withB = s.save(on(b, 20)), withoutId = s.save(on(std::nullopt, 30)),
                       withC = s.save(on(c, 40)), alsoA = s.save(on(a, 50));
    EXPECT_EQ(s.verifiedHosts(),
              (std::vector<Host>{{"vm", std::nullopt}, {"vm", a}, {"vm", b}, {"vm", c}}));
    const struct {
        std::optional<std::string> id;
        std::vector<std::int64_t> ids;
    } cases[] = {{a, {alsoA, 1}}, {b, {withB}}, {c, {withC}}, {std::nullopt, {withoutId}}};
    for (const auto& k : cases) {
        Filter f;
        f.host = Host{"vm", k.id};
        EXPECT_EQ(idsOf(s.list(f)), k.ids) << k.id.value_or("no id");
        EXPECT_EQ(s.count(f), static_cast<std::int64_t>(k.ids.size()));
    }
    // The older result reads back as it was written.
    EXPECT_EQ(result::toJsonText(*s.load(1)), asVersion6Wrote);
}

TEST_P(StoreBackend, NamesAndTagsAreKeptInTheDocument) {
    Store s(openDatabase(newDatabase()));
    result::Document older = documentOf("a", {1, 2, 3}, {4, 5, 6});
    older.schema = 1;
    const std::int64_t id = s.save(older);

    // The two changes are made one after the other, so the name must be added to a document that
    // already carries the tag. Losing the tag here would mean the second change started from an
    // old copy.
    ASSERT_TRUE(s.setTags(id, {{"site", "lab"}}));
    ASSERT_TRUE(s.setName(id, "baseline"));
    auto doc = s.load(id);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->schema, 2);  // schema 1 cannot hold them
    EXPECT_EQ(doc->name, "baseline");
    EXPECT_EQ(doc->tags, (std::map<std::string, std::string>{{"site", "lab"}}));
    EXPECT_EQ(doc->measurements.size(), older.measurements.size());
    Filter lab;
    lab.tags = {{"site", "lab"}};
    // Listing by the new tag shows that the rows which filters read were updated along with the
    // document.
    ASSERT_EQ(s.list(lab).size(), 1u);
    EXPECT_EQ(s.list(lab)[0].name, "baseline");
    // The medians are drawn again from the document, once.
    EXPECT_EQ(s.list({})[0].medians.size(), 2u);

    // An empty map and nullopt clear what was set. The tag must stop matching in listings too, not
    // just vanish from the document.
    ASSERT_TRUE(s.setTags(id, {}));
    ASSERT_TRUE(s.setName(id, std::nullopt));
    EXPECT_TRUE(s.list(lab).empty());
    EXPECT_FALSE(s.load(id)->name);
    // A single result was saved in this database, so the id after it does not exist.
    EXPECT_FALSE(s.setName(id + 1, "nobody"));
    EXPECT_FALSE(s.setTags(id + 1, {{"a", "b"}}));
}

// A caller that hands over texts with bytes that are not UTF-8 (a name typed
// in Latin-1, a host name) gets every column and row from the document's
// escaped text: a listing of the store and its JSON never meet a raw byte.
TEST_P(StoreBackend, ColumnsHoldTheDocumentsTextsNotTheRawBytes) {
    Store s(openDatabase(newDatabase()));
    result::Document doc = documentOf("h\xff", {1, 2, 3}, {4, 5, 6});
    doc.name = "caf\xe9";
    doc.tags = {{"site\xe9",
                 "l\xe9"
                 "b"}};
    doc.machine["cpu_model"] = "CPU \xe9";
    const std::int64_t id = s.save(doc);
    ASSERT_TRUE(s.setName(id, "caf\xe9 2"));
    const result::Document stored = *s.load(id);
    const std::vector<result::Listed> listed = s.list({});
    ASSERT_EQ(listed.size(), 1u);
    const result::Listed& row = listed[0];
    EXPECT_EQ(row.hostName, stored.hostName());
    EXPECT_EQ(row.hostName, "h\\xff");
    EXPECT_EQ(row.processorModel, stored.processorModel());
    EXPECT_EQ(row.name, stored.name);
    EXPECT_EQ(row.name, "caf\\xe9 2");
    EXPECT_EQ(row.tags, stored.tags);
    EXPECT_EQ(row.tags, (std::map<std::string, std::string>{{"site\\xe9", "l\\xe9b"}}));
    EXPECT_NO_THROW(result::listedJson(row).dump());
    Filter byTag;
    byTag.tags = {{"site\\xe9", "l\\xe9b"}};
    EXPECT_EQ(s.list(byTag).size(), 1u);
    const std::vector<Best> best = s.bestByProcessor();
    ASSERT_FALSE(best.empty());
    EXPECT_EQ(best[0].subject, "CPU \\xe9");
}

// Rows go in several to a statement: a result with more tags than one
// statement takes keeps every one.
TEST_P(StoreBackend, EveryTagOfAManyTaggedResultIsFound) {
    Store s(openDatabase(newDatabase()));
    result::Document doc = documentOf("a", {1, 2, 3}, {4, 5, 6});
    for (int i = 1000; i < 1250; ++i) doc.tags.emplace(std::to_string(i), "v");
    // Texts that mean something in a PostgreSQL array literal, kept as they are.
    const std::pair<std::string, std::string> odd[] = {
        {"quote\"d", "v\"v"}, {"back\\slash", "\\"}, {"{braced,comma}", "{}"},
        {"NULL", "NULL"},     {"spaced ", " "},      {"empty", ""}};
    for (const auto& [key, value] : odd) doc.tags.emplace(key, value);
    const std::int64_t id = s.save(doc);
    for (const char* key : {"1000", "1099", "1100", "1249"}) {
        Filter f;
        f.tags = {{key, "v"}};
        ASSERT_EQ(s.list(f).size(), 1u) << key;
    }
    for (const auto& [key, value] : odd) {
        Filter f;
        f.tags = {{key, value}};
        EXPECT_EQ(s.list(f).size(), 1u) << key;
    }
    EXPECT_EQ(s.connection().query("SELECT COUNT(*) FROM tags").at(0).at(0),
              Value(std::int64_t{256}));
    EXPECT_EQ(s.load(id)->tags, doc.tags);
}

TEST_P(StoreBackend, RemovesAResultWithItsMediansAndTags) {
    Store s(openDatabase(newDatabase()));
    result::Document gone = richDocument();
    const std::int64_t goneId = s.save(gone);
    const std::int64_t kept = s.save(documentOf("kept", {1, 2, 3}, {4, 5, 6}));
    EXPECT_TRUE(s.remove(goneId));
    // A second removal finds no row and reports false, with no exception.
    EXPECT_FALSE(s.remove(goneId));
    EXPECT_FALSE(s.load(goneId));
    EXPECT_TRUE(s.load(kept));
    auto count = [&](const char* table) {
        return s.connection().query(std::string("SELECT COUNT(*) FROM ") + table).at(0).at(0);
    };
    // The two medians left are cpu.int and cpu.argon2 of the kept result. It has no tags, so the
    // tags table must be empty.
    EXPECT_EQ(count("medians"), Value(std::int64_t{2}));
    EXPECT_EQ(count("tags"), Value(std::int64_t{0}));
    Filter board;
    board.tags = {{"board", std::nullopt}};
    EXPECT_TRUE(s.list(board).empty());
}

// Whatever else a document changes, a sealed line already stored keeps it
// out: the digests' key says so inside the save, for every caller.
TEST_P(StoreBackend, StoresEachSealedLineOnce) {
    const result::Document a = documentOf("a", {1, 2, 3}, {4, 5, 6});
    const result::Document b = documentOf("b", {7, 8, 9}, {10, 11, 12});
    auto with = [](result::Document doc, auto change) {
        change(doc);
        return doc;
    };
    struct Case {
        const char* what;
        result::Document doc;
        Trust trust;
        bool stored;
    };
    const Case cases[] = {
        {"the same document", a, Trust::verified, false},
        {"the same lines under another name, host and order",
         with(a,
              [](result::Document& d) {
                  d.machine["hostname"] = "x";
                  d.name = "copy";
                  std::swap(d.measurements[0], d.measurements[1]);
              }),
         Trust::verified, false},
        {"one run dropped", with(a, [](result::Document& d) { d.measurements[0].runs.pop_back(); }),
         Trust::verified, false},
        {"one measurement of each of two results",
         with(a, [&](result::Document& d) { d.measurements[1] = b.measurements[1]; }),
         Trust::verified, false},
        {"the runs of two results merged",
         with(a,
              [&](result::Document& d) {
                  d.measurements[0].runs.push_back(b.measurements[0].runs[0]);
              }),
         Trust::verified, false},
        {"stored lines, unverified", a, Trust::unverified, false},
        {"new lines", documentOf("c", {1, 2, 3}, {4, 5, 6}), Trust::verified, true},
        {"no lines at all", documentOf("a", {}, {}), Trust::verified, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store s(openDatabase(newDatabase()));
        const std::int64_t first = s.save(a);
        s.save(b);
        s.save(documentOf("a", {}, {}));
        if (c.stored) {
            EXPECT_GT(s.save(c.doc, c.trust), first);
            continue;
        }
        try {
            s.save(c.doc, c.trust);
            ADD_FAILURE() << "stored again";
        } catch (const AlreadyStored& e) {
            EXPECT_EQ(e.holder(), first);
        }
        EXPECT_EQ(s.count(), 3);
    }
}

// An unchecked copy never keeps the genuine lines out: the verified one is
// stored beside it, and from then on both keep the lines out.
TEST_P(StoreBackend, AnUnverifiedCopyKeepsNoVerifiedResultOut) {
    Store s(openDatabase(newDatabase()));
    const result::Document a = documentOf("a", {1, 2, 3}, {4, 5, 6});
    const std::int64_t copy = s.save(a, Trust::unverified);
    EXPECT_THROW(s.save(a, Trust::unverified), AlreadyStored);
    EXPECT_EQ(s.holderOfLines(a, Trust::unverified), copy);
    EXPECT_FALSE(s.holderOfLines(a, Trust::verified));
    const std::int64_t genuine = s.save(a);
    EXPECT_EQ(s.holderOfLines(a, Trust::verified), genuine);
    for (Trust again : {Trust::verified, Trust::unverified}) {
        EXPECT_THROW(s.save(a, again), AlreadyStored);
    }
    // Deleting a holder frees its lines.
    s.remove(genuine);
    EXPECT_GT(s.save(a), genuine);
}

// A result without one verified run (every line refused, as with another
// --keys than the modules') is unverified whatever its saver says; one
// refused line among verified ones is only a failed run.
TEST_P(StoreBackend, AResultWithoutAVerifiedRunIsSavedUnverified) {
    Store s(openDatabase(newDatabase()));
    using Refuse = void (*)(result::Document&);
    const struct {
        const char* host;
        Refuse change;
        Trust kept;
    } cases[] = {
        {"as sealed", [](result::Document&) {}, Trust::verified},
        {"one refused", [](result::Document& d) { d.measurements[0].runs[1].verified = false; },
         Trust::verified},
        {"all refused",
         [](result::Document& d) {
             for (result::Measurement& m : d.measurements) {
                 for (result::Run& r : m.runs) r.verified = false;
             }
         },
         Trust::unverified},
    };
    for (const auto& c : cases) {
        result::Document doc = documentOf(c.host, {1, 2, 3}, {4, 5, 6});
        c.change(doc);
        for (result::Measurement& m : doc.measurements) result::summarizeRuns(m);
        EXPECT_EQ(s.trustOf(s.save(doc)), c.kept) << c.host;
    }
}

// A new name or tags leave a result's trust, and so its place on the board, as they were.
TEST_P(StoreBackend, RenamingOrTaggingKeepsAResultsTrust) {
    Store s(openDatabase(newDatabase()));
    const std::int64_t verified = s.save(documentOf("v", {100}, {50}));
    const std::int64_t unchecked = s.save(documentOf("u", {900}, {5}), Trust::unverified);
    for (std::int64_t id : {verified, unchecked}) {
        ASSERT_TRUE(s.setName(id, "renamed"));
        ASSERT_TRUE(s.setTags(id, {{"site", "lab"}}));
    }
    for (const Best& b : s.bestByProcessor()) EXPECT_EQ(b.resultId, verified) << b.measurement;
    EXPECT_EQ(s.bestByProcessor().size(), 2u);
    EXPECT_EQ(s.trustOf(unchecked), Trust::unverified);
}

// Importers racing with one document: the key, not a lookup, decides, so
// exactly one of them stores it and each of the others names that one.
TEST_P(StoreBackend, OfRacingSavesOfOneDocumentOneIsStored) {
    const std::string spec = newDatabase();
    { Store s(openDatabase(spec)); }
    const result::Document a = documentOf("a", {1, 2, 3}, {4, 5, 6});
    std::vector<std::thread> racers;
    std::atomic<int> saved = 0, refused = 0;
    std::mutex held;
    std::set<std::int64_t> holders;
    for (int i = 0; i < 8; ++i) {
        racers.emplace_back([&] {
            Store s(openDatabase(spec));
            try {
                const std::int64_t id = s.save(a);
                ++saved;
                std::lock_guard lock(held);
                holders.insert(id);
            } catch (const AlreadyStored& e) {
                ++refused;
                std::lock_guard lock(held);
                holders.insert(e.holder());
            }
        });
    }
    for (std::thread& t : racers) t.join();
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(refused, 7);
    EXPECT_EQ(holders.size(), 1u);
    EXPECT_EQ(Store(openDatabase(spec)).count(), 1);
}

TEST_P(StoreBackend, SavesSeveralInOneTransactionOrNone) {
    Store s(openDatabase(newDatabase()));
    std::vector<result::Document> docs = {documentOf("a", {1, 2, 3}, {4, 5, 6}),
                                          documentOf("b", {1, 2, 3}, {4, 5, 6})};
    std::vector<std::int64_t> ids = s.save(docs, Trust::unverified);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(s.load(ids[1])->hostName(), "b");
    EXPECT_TRUE(s.list({})[0].unverified);

    // JSON has no NaN: a document holding one would come back as null.
    docs.push_back(documentOf("c", {1, 2, 3}, {4, 5, 6}));
    docs.back().measurements[0].runs[0].durationSeconds = std::nan("");
    EXPECT_THROW(s.save(docs), StoreError);
    EXPECT_EQ(s.count(), 2);
    EXPECT_THROW(prepare(result::toJson(docs.back())), StoreError);  // made ready from its JSON

    for (const char* id : {"c1", "c2", "c3"}) s.addChallenge({id, "n", 0, 100, 5});
    // In one group: the first redeems c1; the same lines again are that result
    // (a retry), other lines or none are refused.
    const result::Document other = documentOf("a", {1, 2, 4}, {4, 5, 6});
    const result::Document none = documentOf("a", {}, {});
    struct Case {
        const char* challenge;
        std::int64_t now;
        const result::Document& doc;
        Redeem outcome;
    } cases[] = {{"c1", 10, docs[0], Redeem::saved},       {"c1", 10, other, Redeem::used},
                 {"c1", 11, docs[0], Redeem::savedBefore}, {"c2", 10, none, Redeem::saved},
                 {"c2", 10, none, Redeem::used},           {"nope", 10, docs[1], Redeem::unknown},
                 {"c3", 100, docs[1], Redeem::expired}};
    std::vector<Redemption> batch;
    for (const Case& c : cases) batch.push_back({c.challenge, c.now, prepare(c.doc)});
    std::vector<Redeemed> got = s.redeemAndSave(batch);
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].outcome, cases[i].outcome) << i;
    }
    EXPECT_EQ(got[2].id, got[0].id);
    // Committed before: the retry of another transaction finds it too.
    EXPECT_EQ(s.redeemAndSave("c1", 12, docs[0]).outcome, Redeem::savedBefore);
    EXPECT_EQ(s.redeemAndSave("c1", 12, docs[0]).id, got[0].id);
    EXPECT_EQ(s.load(got[0].id)->hostName(), "a");
    EXPECT_EQ(s.count(), 4);
}

// A save reads its own lines' key, however many lines are stored. A plan a
// connection caches came from the figures of a table analysed young, as
// autovacuum analyses a new one: a scan of its one page, or a walk of every
// line in result order for the oldest holder, and then all of them for each
// new result. PostgreSQL counts a transaction's reads.
TEST_P(StoreBackend, ASaveReadsOnlyItsOwnLinesWhateverIsStored) {
    if (!postgres()) GTEST_SKIP() << "SQLite counts no reads of a table";
    std::vector<result::Document> stored;
    for (int i = 0; i < 1500; ++i) {
        stored.push_back(documentOf(std::to_string(i) + "h", {1, 2, 3}, {4, 5, 6}));
    }
    for (std::size_t young : {1, 300}) {
        SCOPED_TRACE("analysed at " + std::to_string(young) + " results");
        std::unique_ptr<Connection> inner = openDatabase(newDatabase());
        Connection& raw = *inner;
        std::int64_t read = -1;
        Store s(std::make_unique<testkit::ForwardingConnection>(
            std::move(inner), [&](std::string_view sql) {
                if (!sql.starts_with("WITH claimed")) return;
                read = std::get<std::int64_t>(
                    raw.query("SELECT COALESCE(seq_tup_read, 0) + COALESCE(idx_tup_fetch, 0)"
                              " FROM pg_stat_xact_user_tables WHERE relname = 'sealed_lines'")
                        .at(0)
                        .at(0));
            }));
        // Analysed young, then saved into often enough for a plan to be cached.
        constexpr std::size_t kRuns = 10;
        s.save(std::span(stored).first(young));
        raw.execute("ANALYZE sealed_lines");
        for (std::size_t i = young; i < young + kRuns; ++i) s.save(stored[i]);
        s.save(std::span(stored).subspan(young + kRuns));
        s.addChallenge({"c", "n", 0, 100, 5});
        const struct {
            const char* what;
            std::function<void()> save;
        } cases[] = {
            {"new lines",
             [&] {
                 s.save(documentOf("new-1", {1, 2, 3}, {4, 5, 6}));
             }},
            {"new lines, unverified",
             [&] {
                 s.save(documentOf("new-2", {1, 2, 3}, {4, 5, 6}), Trust::unverified);
             }},
            {"new lines for a challenge",
             [&] {
                 s.redeemAndSave("c", 10, documentOf("new-3", {1, 2, 3}, {4, 5, 6}));
             }},
            {"stored lines", [&] { EXPECT_THROW(s.save(stored[700]), AlreadyStored); }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            raw.query("SELECT pg_stat_force_next_flush()");  // the counts start from 0
            read = -1;
            c.save();
            EXPECT_GE(read, 0);
            EXPECT_LT(read, 100);
        }
    }
}

#ifdef QUINTORA_STORE_ON_POSTGRESQL
INSTANTIATE_TEST_SUITE_P(PostgreSQL, StoreBackend, ::testing::Values("postgresql"));
#else
INSTANTIATE_TEST_SUITE_P(SQLite, StoreBackend, ::testing::Values("sqlite"));
#endif

}  // namespace
}  // namespace quintora::store

// The store's commands end to end: the quintora binary with its data folder in
// a scratch directory, never the home directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "result/json.h"
#include "store/connection.h"
#include "terminal/table.h"
#include "testing/compare/fixture.h"
#include "testing/scratch.h"
#include "testing/support.h"

namespace quintora::host {
namespace {

using compare::fixture::documentOf;

class StoreCommands : public ::testing::Test {
protected:
    // Started in the scratch folder (env -C), so that files are named as a user
    // in it would name them.
    platform::ProcessResult quintora(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"/usr/bin/env", "-C", dir_.path(), testkit::programPath("quintora")});
        platform::ProcessOptions o;
        o.extraEnv = {"XDG_DATA_HOME=" + data_, "HOME=" + dir_ / "no-home"};
        return platform::runProcess(args, o);
    }
    std::string write(const std::string& name, const result::Document& doc) {
        testkit::writeFile(dir_ / name, result::toJsonText(doc));
        return dir_ / name;
    }
    std::string database() const { return data_ + "/quintora/results.db"; }

    testkit::ScratchDir dir_{"store-commands"};
    std::string data_ = dir_.subdir("data");
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(StoreCommands, ImportHistoryShowAndExportKeepTheResultWhole) {
    const std::string a = write("a.json", documentOf("bench-1", {100, 110, 105}, {200, 190, 210},
                                                     {{500.5, 900}, {510, 910}}));
    const std::string b = write("b.json", documentOf("bench-2", {1, 2, 3}, {4, 5, 6}));
    auto imported = quintora({"import", a});
    EXPECT_EQ(imported.exitStatus, 0) << imported.err;
    EXPECT_EQ(imported.out, "1\n");
    EXPECT_TRUE(std::filesystem::exists(database()));
    EXPECT_EQ(quintora({"import", b}).out, "2\n");

    auto history = quintora({"history"});
    EXPECT_EQ(history.exitStatus, 0) << history.err;
    EXPECT_TRUE(contains(history.out, "cpu.int  cpu.argon2  disk.write  disk.read")) << history.out;
    EXPECT_TRUE(contains(
        history.out,
        "1   2026-12-21T10:00:00Z  bench-1  Test CPU   105      200         505.3       905"))
        << history.out;
    EXPECT_LT(history.out.find("bench-2"), history.out.find("bench-1"));  // newest first

    auto listed = nlohmann::json::parse(quintora({"history", "--json", "--limit", "1"}).out);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], 2);
    EXPECT_EQ(listed[0]["hostname"], "bench-2");
    EXPECT_EQ(listed[0]["medians"]["cpu.argon2"], 5.0);

    EXPECT_EQ(quintora({"show", "1", "--json"}).out, testkit::contentOf(a));
    std::ostringstream table;
    const result::Document doc = result::parseJsonText(testkit::contentOf(a));
    terminal::printMachineContext(doc, table);
    terminal::printResultTable(doc, table);
    auto shown = quintora({"show", "1"});
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_EQ(shown.out, table.str());
    EXPECT_EQ(quintora({"export", "1"}).out, testkit::contentOf(a));
    EXPECT_EQ(quintora({"export", "2"}).out, testkit::contentOf(b));
}

TEST_F(StoreCommands, ReadingAnEmptyStoreCreatesNothing) {
    auto history = quintora({"history"});
    EXPECT_EQ(history.exitStatus, 0);
    EXPECT_TRUE(contains(history.out, "no results in " + database())) << history.out;
    EXPECT_EQ(quintora({"history", "--json"}).out, "[]\n");
    auto show = quintora({"show", "1"});
    EXPECT_EQ(show.exitStatus, 1);
    EXPECT_TRUE(contains(show.err, "no result 1 in " + database())) << show.err;
    const std::string a = write("a.json", documentOf("a", {1, 2, 3}, {4, 5, 6}));
    EXPECT_EQ(quintora({"compare", a, a}).exitStatus, 0);
    EXPECT_FALSE(std::filesystem::exists(data_ + "/quintora"));
}

TEST_F(StoreCommands, ErrorsNameTheProblemWithTheirStatus) {
    const std::string a = write("a.json", documentOf("a", {1, 2, 3}, {4, 5, 6}));
    testkit::writeFile(dir_ / "bad.json", "{\"schema\": 1}");
    ASSERT_EQ(quintora({"import", a}).exitStatus, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"show", "99"}, 1, "no result 99 in "},
        {{"export", "99"}, 1, "no result 99"},
        {{"show", "abc"}, 2, "'abc' is not a result id"},
        {{"show", "0"}, 2, "'0' is not a result id"},
        {{"export", "99999999999999999999"}, 2, "is not a result id"},
        {{"import", "missing.json"}, 1, "cannot read missing.json"},
        {{"import", "bad.json"}, 1, "bad.json: not a quintora result: tool: missing"},
        {{"compare", "1"}, 2, "at least two results"},
        {{"compare", "1", "7"}, 1, "no result 7"},
        {{"history", "--limit", "0"}, 2, "--limit"},
        {{"report", "1"}, 2, "--output is required"},
        {{"report", "1", "-o", dir_ / "no-such-folder/r.html"}, 1, "cannot write"},
        {{"report", "1", "-o", "data"}, 1, "cannot write data"},  // a folder
        {{"history", "--db", dir_ / "no-such-folder/x.db"}, 0, "no results in"},
        {{"import", a, "--db", dir_ / "no-such-folder/x.db"}, 1, "does its folder exist"},
    };
    for (const Case& c : cases) {
        auto r = quintora(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_TRUE(contains(r.err + r.out, c.message)) << c.args[0] << ": " << r.err;
    }
    // Nothing half-written is left behind by the failed report.
    EXPECT_EQ(testkit::entries(dir_.path()),
              (std::vector<std::string>{"a.json", "bad.json", "data"}));
}

TEST_F(StoreCommands, VerifyCatchesAStoredLineOrValueAltered) {
    const std::string a = write("a.json", documentOf("a", {100, 110, 105}, {200, 190, 210}));
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> alter;  // its first measurement
        const char* message;
    };
    const Case cases[] = {
        {"untouched", nullptr, nullptr},
        {"line",
         [](nlohmann::json& m) {
             std::string& line = m["runs"][1]["line"].get_ref<std::string&>();
             line.replace(line.find('|'), 1, "|0");
         },
         "measurements[0].runs[1]: rejected: "},
        {"value",
         [](nlohmann::json& m) {
             m["runs"][2]["values"]["score"] = m["runs"][2]["values"]["score"].get<double>() + 1;
         },
         "measurements[0].runs[2]: values are not the line's"},
        {"checksum", [](nlohmann::json& m) { m["runs"][0]["checksum"] = "forged"; },
         "measurements[0].runs[0]: rejected: integrity code"},
        {"summary", [](nlohmann::json& m) { m["metrics"][0]["summary"]["median"] = 1; },
         "metrics[0]: summary"},
    };
    for (const Case& c : cases) {
        const std::string id = std::to_string(std::stoll(quintora({"import", a}).out));
        if (c.alter) {
            // The stored document itself, as a damaged or forged database holds it.
            auto db = store::openSqlite(database());
            const std::vector<store::Value> key = {std::stoll(id)};
            auto doc = nlohmann::json::parse(std::get<std::string>(
                db->query("SELECT document FROM results WHERE id = $1", key).at(0).at(0)));
            c.alter(doc["measurements"][0]);
            EXPECT_EQ(db->execute("UPDATE results SET document = $1 WHERE id = $2",
                                  {doc.dump(), std::stoll(id)}),
                      1)
                << c.what;
        }
        auto r = quintora({"show", id, "--verify", "--json", "--keys", QUINTORA_TEST_KEYS});
        if (!c.message) {
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_EQ(r.out, testkit::contentOf(a));
            continue;
        }
        EXPECT_EQ(r.exitStatus, 1) << c.what;
        EXPECT_TRUE(contains(r.err, "result " + id + " does not verify: "))
            << c.what << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.what << ": " << r.err;
    }
}

TEST_F(StoreCommands, CompareShowsDirectionSignificanceAndOtherMachines) {
    const std::string before =
        write("before.json", documentOf("bench-1", {100, 104, 96}, {200, 210, 190}));
    const std::string after =
        write("after.json", documentOf("bench-1", {120, 125, 118}, {205, 195, 212}));
    const std::string other =
        write("other.json", documentOf("bench-2", {99, 101, 98}, {150, 145, 155}));
    auto r = quintora({"compare", "before.json", "after.json", "other.json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "after.json vs before.json    other.json vs before.json")) << r.out;
    EXPECT_TRUE(contains(r.out,
                         "cpu.int      points   higher  100          120         99          +20.0 "
                         "% better, significant  -1.0 % worse, within spread"))
        << r.out;
    EXPECT_TRUE(contains(r.out,
                         "cpu.argon2   cs/hash  lower   200          205         150         +2.5 "
                         "% worse, within spread  -25.0 % better, significant"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "DIFFERS: hostname")) << r.out;
    EXPECT_TRUE(contains(r.out, "The machines differ")) << r.out;

    quintora({"import", before});
    quintora({"import", after});
    auto stored = quintora({"compare", "1", "2"});
    EXPECT_EQ(stored.exitStatus, 0) << stored.err;
    EXPECT_TRUE(contains(stored.out, "#2 vs #1")) << stored.out;
    EXPECT_TRUE(contains(stored.out, "+20.0 % better, significant")) << stored.out;
    EXPECT_FALSE(contains(stored.out, "The machines differ")) << stored.out;
}

TEST_F(StoreCommands, ANewerDatabaseIsRefusedUntouched) {
    const std::string db = dir_ / "results.db";
    ASSERT_EQ(
        quintora({"import", write("a.json", documentOf("a", {1, 2, 3}, {4, 5, 6})), "--db", db})
            .exitStatus,
        0);
    store::openSqlite(db)->setSchemaVersion(99);
    const std::string bytes = testkit::contentOf(db);
    for (const char* command : {"history", "import"}) {
        std::vector<std::string> args = {command, "--db", db};
        if (std::string(command) == "import") args.push_back(dir_ / "a.json");
        auto r = quintora(args);
        EXPECT_EQ(r.exitStatus, 1) << command;
        EXPECT_TRUE(contains(r.err, "written by a newer quintora (schema version 99")) << r.err;
    }
    EXPECT_EQ(testkit::contentOf(db), bytes);
}

TEST_F(StoreCommands, EveryCommandExplainsItself) {
    for (const char* command : {"history", "show", "compare", "import", "export", "report"}) {
        auto r = quintora({command, "--help"});
        EXPECT_EQ(r.exitStatus, 0) << command;
        EXPECT_TRUE(contains(r.out, "--db")) << command << ": " << r.out;
        EXPECT_EQ(quintora({"help", command}).out, r.out) << command;
    }
}

}  // namespace
}  // namespace quintora::host

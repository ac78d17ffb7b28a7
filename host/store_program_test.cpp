// The store's commands end to end: the quintora binary with its data folder in
// a scratch directory, never the home directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "result/json.h"
#include "result/verification.h"
#include "store/connection.h"
#include "store/migrations.h"
#include "store/store.h"
#include "terminal/table.h"
#include "testing/compare/fixture.h"
#include "testing/hostile.h"
#include "testing/scratch.h"
#include "testing/store/postgres_cluster.h"
#include "testing/support.h"

namespace quintora::host {
namespace {

using compare::fixture::documentOf;

// GoogleTest builds a new fixture object for each test, so each one starts with its own scratch
// folder and no store in it. The first result a test imports into the default store therefore gets
// id 1, and the tests write such ids out as plain numbers. A test that shared its folder with
// another would break them.
class StoreCommands : public ::testing::Test {
protected:
    // Started in the scratch folder (env -C), so that files are named as a user
    // in it would name them.
    platform::ProcessResult quintora(std::vector<std::string> args) {
        // The arguments are taken by value, so the prefix goes into a copy and the caller's list
        // stays as it was. env changes the folder in the child alone. The test process keeps its
        // own working folder, which matters where several threads call this at once.
        args.insert(args.begin(),
                    {"/usr/bin/env", "-C", dir_.path(), testkit::programPath("quintora")});
        platform::ProcessOptions o;
        // XDG_DATA_HOME decides where the default store goes, and database() names the same place.
        // HOME points to a name in the scratch folder that nothing here creates, so a fallback to
        // HOME would land there and not in the home of whoever runs the tests. The slash binds
        // tighter than the plus, so the path is joined before the prefix is put on.
        o.extraEnv = {"XDG_DATA_HOME=" + data_, "HOME=" + dir_ / "no-home"};
        o.timeLimit = std::chrono::seconds(60);  // a --db that waits fails, not hangs
        return platform::runProcess(args, o);
    }
    // Returns the path with the scratch folder in it. The bare name works as an argument too,
    // because commands start in that folder, and it is the form to use where the output's label is
    // checked: compare labels a file as it was typed. Writing a name again must replace the
    // content, since some tests reuse one file name for several documents.
    std::string write(const std::string& name, const result::Document& doc) {
        testkit::writeFile(dir_ / name, result::toJsonText(doc));
        return dir_ / name;
    }
    // Only builds the path and does not create the file, so it can also be compared with messages
    // about a store that does not exist yet.
    std::string database() const { return data_ + "/quintora/results.db"; }

    // Must stay declared before data_: members are initialized in declaration order, and data_
    // calls subdir() on this one.
    testkit::ScratchDir dir_{"store-commands"};
    // The folder exists before the first command runs, but the quintora folder inside it does not.
    // That is what lets a test tell whether a command created the store.
    std::string data_ = dir_.subdir("data");
};

// An empty part is found in any text, at position 0. Tables of cases use this: a message of ""
// leaves only the exit status to check. The part must not be a null pointer, as it is turned into
// a std::string.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(StoreCommands, ImportHistoryShowAndExportKeepTheResultWhole) {
    // The numbers give the medians expected further down: 100, 110, 105 has the median 105 and
    // 200, 190, 210 has 200. The two disk runs are pairs of write and read, so write is (500.5 +
    // 510) / 2 = 505.25, printed as 505.3, and read is (900 + 910) / 2 = 905.
    const std::string a = write("a.json", documentOf("bench-1", {100, 110, 105}, {200, 190, 210},
                                                     {{500.5, 900}, {510, 910}}));
    const std::string b = write("b.json", documentOf("bench-2", {1, 2, 3}, {4, 5, 6}));
    // The fixture's disk runs are only claimed: stored, they are marked unverified.
    auto imported = quintora({"import", "--unverified", a});
    EXPECT_EQ(imported.exitStatus, 0) << imported.err;
    EXPECT_EQ(imported.out, "1\n");
    EXPECT_TRUE(std::filesystem::exists(database()));
    // This one has no disk runs, so its sealed lines cover what it claims and it is stored without
    // --unverified. The two results thus differ in trust, which the history rows below must show.
    EXPECT_EQ(quintora({"import", b}).out, "2\n");

    auto history = quintora({"history"});
    EXPECT_EQ(history.exitStatus, 0) << history.err;
    EXPECT_TRUE(contains(
        history.out, "lines              cpu.int      cpu.argon2    disk.write     disk.read\n"))
        << history.out;
    // The units and better directions under the metrics' names.
    EXPECT_TRUE(
        contains(history.out, "  points, higher  cs/hash, lower  MB/s, higher  MB/s, higher\n"))
        << history.out;
    EXPECT_TRUE(
        contains(history.out,
                 "1   2026-12-21T10:00:00Z  bench-1  Test CPU   unverified             105  "
                 "           200         505.3           905"))
        << history.out;
    // The three blanks before the word matter: without them the text would also be found inside
    // "unverified".
    EXPECT_TRUE(contains(history.out, "2   2026-12-21T10:00:00Z  bench-2  Test CPU   verified "))
        << history.out;
    // Both documents carry the fixture's start time, so the order here comes from the tie rule:
    // the one stored later is listed first. If bench-2 were missing, find would give npos, the
    // largest value, and the check would fail.
    EXPECT_LT(history.out.find("bench-2"), history.out.find("bench-1"));  // newest first

    auto listed = nlohmann::json::parse(quintora({"history", "--json", "--limit", "1"}).out);
    // An ASSERT, because the lines after it index the first element, which must exist.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], 2);
    EXPECT_EQ(listed[0]["hostname"], "bench-2");
    EXPECT_EQ(listed[0]["medians"]["cpu.argon2"], 5.0);

    // Stored unchecked, its runs come back as the store vouches for them: not verified.
    result::Document unchecked = result::parseJsonText(testkit::contentOf(a));
    // The expected text is made from the file itself: parsed, its runs marked as not verified, and
    // written again by the same function the commands' JSON is compared with. Import leaves the
    // file alone, so it still holds the claims as they were.
    result::markUnverified(unchecked);
    EXPECT_EQ(quintora({"show", "1", "--json"}).out, result::toJsonText(unchecked));
    std::ostringstream table;
    const result::Document doc = result::parseJsonText(testkit::contentOf(b));
    // The expected output is put together from the same printing functions the binary's modules
    // offer, with only the three header lines spelled out here. The comparison is for equality, so
    // a change to the header's column width has to be made here as well.
    table << "result:         2\nstarted:        " << doc.started
          << "\nfinished:       " << doc.finished << "\n";
    terminal::printMachineContext(doc, table);
    terminal::printResultTable(doc, table);
    auto shown = quintora({"show", "2"});
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_EQ(shown.out, table.str());
    EXPECT_EQ(quintora({"export", "1"}).out, result::toJsonText(unchecked));
    // The result that was imported with proof comes back byte for byte as its file, which holds
    // only while toJsonText writes a parsed document the same way twice.
    EXPECT_EQ(quintora({"export", "2"}).out, testkit::contentOf(b));
}

// An older result imported later is listed below the newer one; equal start
// times list the later stored first.
TEST_F(StoreCommands, HistoryListsByStartTime) {
    struct Stored {
        const char* host;
        const char* started;
    } stored[] = {{"newer", "2026-12-21T10:00:00Z"},
                  {"older", "2025-01-02T03:04:05Z"},
                  {"same-time", "2026-12-21T10:00:00Z"}};
    std::uint64_t score = 3;  // each its own lines: import keeps a result once
    for (const Stored& s : stored) {
        result::Document doc = documentOf(s.host, {1, 2, score++}, {4, 5, 6});
        doc.started = s.started;
        ASSERT_EQ(quintora({"import", write(std::string(s.host) + ".json", doc)}).exitStatus, 0);
    }
    auto history = nlohmann::json::parse(quintora({"history", "--json"}).out);
    ASSERT_EQ(history.size(), 3u);
    // same-time was stored third with the same start as newer, so the tie puts it first. older was
    // stored second, but its start in 2025 puts it last. The order is thus neither that of storing
    // nor its reverse.
    EXPECT_EQ(history[0]["hostname"], "same-time");
    EXPECT_EQ(history[1]["hostname"], "newer");
    EXPECT_EQ(history[2]["hostname"], "older");
    // Ids follow the order of storing: newer is 1, older 2 and same-time 3. The limit keeps the
    // head of the sorted list, which is id 3.
    EXPECT_EQ(nlohmann::json::parse(quintora({"history", "--json", "--limit", "1"}).out)[0]["id"],
              3);
}

TEST_F(StoreCommands, ReadingAnEmptyStoreCreatesNothing) {
    // Without a database history is an empty answer and exits 0, while show, asked for one certain
    // result, exits 1. Both name the path where the store would be.
    auto history = quintora({"history"});
    EXPECT_EQ(history.exitStatus, 0);
    EXPECT_TRUE(contains(history.out, "no results in " + database())) << history.out;
    EXPECT_EQ(quintora({"history", "--json"}).out, "[]\n");
    auto show = quintora({"show", "1"});
    EXPECT_EQ(show.exitStatus, 1);
    EXPECT_TRUE(contains(show.err, "no result 1 in " + database())) << show.err;
    const std::string a = write("a.json", documentOf("a", {1, 2, 3}, {4, 5, 6}));
    // A comparison of files alone needs no store and must work without one. Comparing the file
    // with itself is enough here, as only the status counts.
    EXPECT_EQ(quintora({"compare", a, a}).exitStatus, 0);
    // Checked last, after all the commands above have run, so one of them creating the folder is
    // enough to fail. The data folder itself is made by the fixture and is there in either case.
    EXPECT_FALSE(std::filesystem::exists(data_ + "/quintora"));
}

// Every command that takes a stored result takes its name as well as its id;
// report and export also pick results by tag, the latest N, or all.
TEST_F(StoreCommands, NamesAndSelectionsWorkEverywhere) {
    // The rows get the ids 1 to 6 in the order of the array. Sorted by start they are 5, 6, 1, 2,
    // 3, 4, and the name "first" belongs to 1, 4 and 6. The expectations below all rest on this,
    // so a row put in the middle shifts them.
    struct Stored {
        const char* name;  // "" for none
        const char* started;
        const char* board;
    } stored[] = {{"first", "2025-01-01T00:00:00Z", "x570"},
                  {"second", "2025-01-02T00:00:00Z", "b650"},
                  {"", "2025-01-03T00:00:00Z", "b650"},
                  {"first", "2025-01-04T00:00:00Z", "x570"},
                  {"older first", "2024-01-01T00:00:00Z", "x570"},
                  {"first", "2024-06-01T00:00:00Z", "b650"}};  // stored last, started earlier
    int host = 0;                                              // each its own sealed lines
    for (const Stored& s : stored) {
        result::Document doc = documentOf("host-" + std::to_string(host++), {1, 2, 3}, {4, 5, 6});
        // For an empty string the name is left unset, which makes id 3 a result that can only be
        // picked by id, tag or position.
        if (*s.name) doc.name = s.name;
        doc.started = s.started;
        doc.tags = {{"board", s.board}};
        ASSERT_EQ(quintora({"import", write("r.json", doc)}).exitStatus, 0);
    }
    // Runs export with the given arguments and returns the ids in the order of the output. A
    // result fills several CSV rows, so an id is added only when it differs from the one before.
    // If the rows of two results were mixed, an id would turn up twice and the comparison would
    // fail. It uses EXPECT because ASSERT returns without a value, which a function with a result
    // cannot do.
    auto idsOf = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "export");
        auto r = quintora(args);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        std::vector<int> ids;
        std::istringstream rows(r.out);
        std::string line;
        std::getline(rows, line);  // the header
        while (std::getline(rows, line)) {
            const std::string id = line.substr(0, line.find(','));
            if (ids.empty() || ids.back() != std::stoi(id)) ids.push_back(std::stoi(id));
        }
        return ids;
    };
    using Ids = std::vector<int>;
    // The latest started of a name, whatever order they were stored in.
    EXPECT_EQ(idsOf({"first", "--format", "csv"}), (Ids{4}));
    // Results named one by one keep the order of the command line, here 2 before 1, although 1
    // started earlier. The selections by --last, --all and --tag below come in order of start,
    // oldest first.
    EXPECT_EQ(idsOf({"second", "1", "--format", "csv"}), (Ids{2, 1}));
    EXPECT_EQ(idsOf({"--last", "2", "--format", "csv"}), (Ids{3, 4}));
    EXPECT_EQ(idsOf({"--all", "--format", "csv"}), (Ids{5, 6, 1, 2, 3, 4}));
    // The board b650 belongs to ids 2, 3 and 6. Id 6 was stored last but started in June 2024, so
    // it leads.
    EXPECT_EQ(idsOf({"--tag", "board=b650", "--format", "csv"}), (Ids{6, 2, 3}));
    EXPECT_EQ(idsOf({"--tag", "board=x570", "--last", "1", "--format", "csv"}), (Ids{4}));
    // Two picked results come as one JSON array of two, while a single id exports the bare
    // document, as other tests here rely on.
    EXPECT_EQ(nlohmann::json::parse(quintora({"export", "--last", "2"}).out).size(), 2u);

    // Three results have this name. The one that started last, id 4, is shown, not id 6, which was
    // stored last.
    auto shown = quintora({"show", "first"});
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_TRUE(shown.out.starts_with("result:         4\nname:           first\n")) << shown.out;
    // The first argument is the baseline that the others are set against. A result with a name is
    // labelled by it, and id 3, which has none, by its number.
    auto compared = quintora({"compare", "second", "first", "3"});
    EXPECT_EQ(compared.exitStatus, 0) << compared.err;
    EXPECT_TRUE(contains(compared.out, "first vs second")) << compared.out;
    EXPECT_TRUE(contains(compared.out, "#3 vs second")) << compared.out;
    // The tag picks ids 5, 1 and 4. Two of them are named "first", so the page must carry the id
    // beside the name to tell them apart.
    auto reported = quintora({"report", "--tag", "board=x570", "-o", "r.html"});
    EXPECT_EQ(reported.exitStatus, 0) << reported.err;
    EXPECT_TRUE(contains(testkit::contentOf(dir_ / "r.html"), "first #4")) << reported.out;

    // Status 2 stands for a command line that is wrong in itself, and 1 for a proper request the
    // store cannot meet. So --last 0 gives 2, while a tag that matches nothing gives 1.
    struct Refusal {
        std::vector<std::string> args;
        int status;
        const char* message;
    } refusals[] = {
        {{"export"}, 2, "export needs results"},
        {{"report", "-o", "x.html"}, 2, "report needs results"},
        {{"export", "--last", "1", "--all"}, 2, "--last and --all"},
        {{"export", "--last", "0"}, 2, "--last"},
        {{"export", "--tag", "board=none"}, 1, "no result picked"},
        {{"show", "third"}, 1, "no result named 'third'"},
        {{"delete", "third"}, 1, "no result named 'third'"},
    };
    for (const Refusal& r : refusals) {
        auto got = quintora(r.args);
        EXPECT_EQ(got.exitStatus, r.status) << r.args[0] << ": " << got.err;
        EXPECT_TRUE(contains(got.err, r.message)) << r.args[0] << ": " << got.err;
    }
    // Deleting by name takes only the result the name stands for at that moment, id 4. The name
    // then falls to the next latest start: id 1 from January 2025, not id 6 from June 2024.
    EXPECT_EQ(quintora({"delete", "first"}).out, "deleted result 4\n");
    EXPECT_TRUE(quintora({"show", "first"}).out.starts_with("result:         1\n"));
}

TEST_F(StoreCommands, ErrorsNameTheProblemWithTheirStatus) {
    const std::string a = write("a.json", documentOf("a", {1, 2, 3}, {4, 5, 6}));
    // Valid JSON with a schema number and nothing else, so it gets past the parser and fails on
    // the first field found missing.
    testkit::writeFile(dir_ / "bad.json", "{\"schema\": 1}");
    ASSERT_EQ(quintora({"import", a}).exitStatus, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // A word of digits is taken as an id and other text as a name: "abc" gives status 1 as an
    // unknown name, while 0 and the twenty nines, which do not fit in 64 bits, give status 2 as no
    // id at all. The store holds just result 1, imported above, so the ids 7 and 99 are well
    // formed but absent.
    const Case cases[] = {
        {{"show", "99"}, 1, "no result 99 in "},
        {{"export", "99"}, 1, "no result 99"},
        {{"show", "abc"}, 1, "no result named 'abc' in "},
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
        {{"history", "--db", dir_ / "no-such-folder/x.db"}, 1, "no database "},
        {{"show", "1", "--db", dir_ / "x.db"}, 1, "no database "},
        {{"import", a, "--db", dir_ / "no-such-folder/x.db"}, 1, "does its folder exist"},
    };
    // The message below prints args[1], so each case needs at least two arguments.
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
    // The case without a function and without a message is the control: nothing is altered and the
    // result must verify. Each of the others damages one place, so that the message can be matched
    // to it.
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> alter;  // its first measurement
        const char* message;
    };
    const Case cases[] = {
        {"untouched", nullptr, nullptr},
        {"line",
         [](nlohmann::json& m) {
             // get_ref gives the string inside the JSON value, so the edit happens in place. The
             // first separator gets a 0 behind it, which alters the text of the next field and
             // leaves the number of separators as it was.
             std::string& line = m["runs"][1]["line"].get_ref<std::string&>();
             line.replace(line.find('|'), 1, "|0");
         },
         "measurements[0].runs[1]: rejected: "},
        {"value",
         [](nlohmann::json& m) {
             // Only the claimed value moves, from 105 to 106, and the line still says 105. The
             // line itself is genuine, so this must be caught by comparing the two.
             m["runs"][2]["values"]["score"] = m["runs"][2]["values"]["score"].get<double>() + 1;
         },
         "measurements[0].runs[2]: values are not the line's"},
        {"checksum", [](nlohmann::json& m) { m["runs"][0]["checksum"] = "forged"; },
         "measurements[0].runs[0]: rejected: integrity code"},
        {"summary", [](nlohmann::json& m) { m["metrics"][0]["summary"]["median"] = 1; },
         "metrics[0]: summary"},
    };
    for (const Case& c : cases) {
        // A fresh database each time: the same result is stored only once.
        std::filesystem::remove_all(data_ + "/quintora");
        // import prints the id and a line end. Going through a number drops the line end, so that
        // the id can be used as an argument and inside the expected message.
        const std::string id = std::to_string(std::stoll(quintora({"import", a}).out));
        if (c.alter) {
            // The stored document itself, as a damaged or forged database holds it.
            auto db = store::openSqlite(database());
            const std::vector<store::Value> key = {std::stoll(id)};
            auto doc = nlohmann::json::parse(std::get<std::string>(
                db->query("SELECT document FROM results WHERE id = $1", key).at(0).at(0)));
            c.alter(doc["measurements"][0]);
            // One row must have been changed. With none, the case would go on with an undamaged
            // result and fail further down for a reason hard to see.
            EXPECT_EQ(db->execute("UPDATE results SET document = $1 WHERE id = $2",
                                  {doc.dump(), std::stoll(id)}),
                      1)
                << c.what;
        }
        // The keys are given by a path set at build time, since the lines were sealed for the
        // tests and must be checked against the matching keys.
        auto r = quintora({"show", id, "--verify", "--json", "--keys", QUINTORA_TEST_KEYS});
        if (!c.message) {
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            // With nothing altered, --verify adds nothing to the output: it is the file as
            // imported.
            EXPECT_EQ(r.out, testkit::contentOf(a));
            continue;
        }
        EXPECT_EQ(r.exitStatus, 1) << c.what;
        // Two checks: the error names the stored result, and it names the place within the
        // document that was damaged.
        EXPECT_TRUE(contains(r.err, "result " + id + " does not verify: "))
            << c.what << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.what << ": " << r.err;
    }
}

TEST_F(StoreCommands, CompareShowsDirectionSignificanceAndOtherMachines) {
    // The medians are 100, 120 and 99 for cpu.int and 200, 205 and 150 for cpu.argon2. One metric
    // is better when higher and the other when lower, so the same rise counts as better in one row
    // and as worse in the other.
    const std::string before =
        write("before.json", documentOf("bench-1", {100, 104, 96}, {200, 210, 190}));
    const std::string after =
        write("after.json", documentOf("bench-1", {120, 125, 118}, {205, 195, 212}));
    const std::string other =
        write("other.json", documentOf("bench-2", {99, 101, 98}, {150, 145, 155}));
    // The files are given by bare name, so the labels in the output are bare names as well. The
    // first is the baseline.
    auto r = quintora({"compare", "before.json", "after.json", "other.json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "after.json vs before.json  ")) << r.out;
    EXPECT_TRUE(contains(r.out, "  other.json vs before.json\n")) << r.out;
    // The ratio says which way is better: a lower Argon2 time is faster.
    EXPECT_TRUE(contains(r.out,
                         "cpu.int      points   higher  100          120         99          "
                         "1.20x faster (1.13-1.30), +20.0 % better, significant  "
                         "1.01x slower (0.95-1.06), -1.0 % worse, within spread\n"))
        << r.out;
    // Here lower is better. 205 / 200 = 1.025 is shown as 1.03x slower, and its range 0.93 to 1.12
    // holds 1. 200 / 150 = 1.33 is faster, although the change in per cent is negative: (150 -
    // 200) / 200 = -25.0 %.
    EXPECT_TRUE(contains(r.out,
                         "cpu.argon2   cs/hash  lower   200          205         150         "
                         "1.03x slower (0.93-1.12), +2.5 % worse, within spread  "
                         "1.33x faster (1.23-1.45), -25.0 % better, significant\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "DIFFERS: hostname")) << r.out;
    EXPECT_TRUE(contains(r.out, "The machines differ")) << r.out;
    // The same host name on another processor is another machine too.
    result::Document upgraded = documentOf("bench-1", {150, 152, 148}, {100, 101, 99});
    // Only the processor is changed and the host name stays, so the difference must come from this
    // field.
    upgraded.machine["cpu_model"] = "Other CPU";
    write("upgraded.json", upgraded);
    auto moved = quintora({"compare", "before.json", "upgraded.json"});
    EXPECT_TRUE(contains(moved.out, "DIFFERS: cpu_model")) << moved.out;
    EXPECT_TRUE(contains(moved.out, "The machines differ")) << moved.out;

    // The store is still empty here, since compare on files puts nothing in it. The two imports
    // therefore get the ids 1 and 2 used below. Both come from bench-1, so no warning about
    // different machines may appear.
    quintora({"import", before});
    quintora({"import", after});
    auto stored = quintora({"compare", "1", "2"});
    EXPECT_EQ(stored.exitStatus, 0) << stored.err;
    EXPECT_TRUE(contains(stored.out, "#2 vs #1")) << stored.out;
    EXPECT_TRUE(contains(stored.out, "+20.0 % better, significant")) << stored.out;
    EXPECT_FALSE(contains(stored.out, "The machines differ")) << stored.out;
}

// What a stored result claims is what its lines prove: import refuses an
// edited, a garbage-line, a duplicated-run and a repeated document, naming the
// place, and stores nothing for them; --unverified stores one marked so.
TEST_F(StoreCommands, ImportStoresOnlyWhatTheLinesProve) {
    const result::Document good = documentOf("a", {100, 110, 105}, {200, 190, 210});
    // Its scores differ from those of the good document on purpose. The same lines are stored only
    // once, and this document is to be stored later beside the good one.
    result::Document tenfold = documentOf("a", {101, 111, 106}, {201, 191, 211});
    // The claimed scores grow tenfold while the sealed lines keep the old ones. The summary is
    // then computed again, so the document agrees with itself and only the lines can give it away.
    for (result::Run& r : tenfold.measurements[0].runs) r.values["score"] *= 10;
    result::summarizeRuns(tenfold.measurements[0]);
    result::Document garbage = good;
    // Only the line's text is replaced. The values and the summary stay, so the claim looks whole
    // and just its proof is gone.
    garbage.measurements[0].runs[1].line = "not a line";
    result::Document twice = good;
    // A good run counted twice: run 0 takes the place of run 2. The index is set back to 2 and the
    // summary made anew, so that the repeated checksum is the one thing left to object to.
    twice.measurements[0].runs[2] = twice.measurements[0].runs[0];
    twice.measurements[0].runs[2].index = 2;
    result::summarizeRuns(twice.measurements[0]);
    const struct {
        const char* name;
        result::Document doc;
        const char* message;
    } cases[] = {
        {"tenfold.json", tenfold,
         "does not verify: measurements[0].runs[0]: values are not the line's"},
        {"garbage.json", garbage, "does not verify: measurements[0].runs[1]: rejected: "},
        {"twice.json", twice,
         "not a quintora result: measurements[0].runs[2].checksum: the checksum of "
         "measurements[0].runs[0] again"},
    };
    for (const auto& c : cases) {
        auto r = quintora({"import", write(c.name, c.doc)});
        EXPECT_EQ(r.exitStatus, 1) << c.name;
        EXPECT_TRUE(contains(r.err, c.message)) << c.name << ": " << r.err;
    }
    // After three refused imports the store holds nothing, and the next import gets id 1.
    EXPECT_EQ(quintora({"history", "--json"}).out, "[]\n");

    EXPECT_EQ(quintora({"import", write("good.json", good)}).out, "1\n");
    auto again = quintora({"import", "good.json"});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_TRUE(contains(again.err, "good.json: already stored as result 1")) << again.err;

    // The file refused above is taken with the flag. Its values stay as claimed, but the views
    // that follow must mark it: the lines row and the "no" in show, and the label in compare.
    auto unverified = quintora({"import", "--unverified", "tenfold.json"});
    EXPECT_EQ(unverified.exitStatus, 0) << unverified.err;
    EXPECT_EQ(unverified.out, "2\n");
    auto shown = quintora({"show", "2"});
    EXPECT_TRUE(contains(shown.out, "\nlines:          unverified: stored by import --unverified"))
        << shown.out;
    EXPECT_TRUE(contains(shown.out, "higher  no")) << shown.out;
    auto compared = quintora({"compare", "1", "2"});
    EXPECT_TRUE(contains(compared.out, "#2 (unverified) vs #1")) << compared.out;
    // Storing a result unchecked does not make it pass a check later: --verify on the same result
    // still fails.
    EXPECT_EQ(quintora({"show", "2", "--verify"}).exitStatus, 1);
}

// A change is never called significant without saying that runs behind it
// were busy; an interrupted result says so in show and compare.
TEST_F(StoreCommands, BusyRunsAndInterruptedResultsAreNamed) {
    const result::Document before = documentOf("bench-1", {100, 104, 96}, {200, 210, 190});
    // The median goes from 100 to 1000, which gives +900.0 %. The gap is far outside the spread of
    // the runs, so the change is called significant and the busy note has to stand beside that
    // word.
    result::Document busy = documentOf("bench-1", {1000, 1010, 990}, {200, 205, 195});
    // Only the cpu.int runs are marked, and the note is looked for in that row's text.
    for (result::Run& r : busy.measurements[0].runs) {
        r.busy = true;
        r.busyProcessors = 25;
    }
    // Belongs to the whole result and not to a run, which is why compare shows it among the facts
    // about the results.
    busy.interrupted = true;
    write("before.json", before);
    write("busy.json", busy);
    auto r = quintora({"compare", "before.json", "busy.json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "+900.0 % better, significant; busy runs")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nBusy runs: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "same     interrupted")) << r.out;

    // Imported without --unverified: busy runs and an interruption are facts about a result and no
    // ground for refusing it.
    ASSERT_EQ(quintora({"import", "busy.json"}).exitStatus, 0);
    auto shown = quintora({"show", "1"});
    EXPECT_TRUE(contains(shown.out, "\nrun:            interrupted before every measurement"))
        << shown.out;
    auto history = quintora({"history"});
    // The heading of the run column and the word in its cell are both looked for.
    EXPECT_TRUE(contains(history.out, "  run  ") && contains(history.out, "  interrupted  "))
        << history.out;
    EXPECT_EQ(nlohmann::json::parse(quintora({"history", "--json"}).out)[0]["interrupted"], true);
}

// Text from a result file reaches the terminal as visible escapes in every
// view and message: an escape sequence, a carriage return or a bidi override
// is shown, never obeyed.
TEST_F(StoreCommands, EveryViewShowsControlCharactersEscaped) {
    result::Document doc = documentOf("evil\x1b]0;owned\x07\r", {1, 2, 3}, {4, 5, 6});
    // The literal is in two parts because a hex escape takes in as many hex digits as follow.
    // Written in one piece, \xae would swallow the 3 of "3.0 GHz".
    doc.machine["cpu_model"] =
        "CPU \xe2\x80\xae"
        "3.0 GHz";
    // A run with an error counts as failed. The summary is computed again after it, because the
    // import below has no --unverified and needs a document whose summary fits its runs.
    doc.measurements[0].runs[0].error = "Error: \x1b[2J";
    result::summarizeRuns(doc.measurements[0]);
    write("evil.json", doc);
    auto imported = quintora({"import", "evil.json"});
    ASSERT_EQ(imported.exitStatus, 0) << imported.err;
    // The last two cases bring the control characters in on the command line, as the names of a
    // database and of a key file, so error messages are covered as well as contents.
    const struct {
        std::vector<std::string> args;
        const char* shown;
    } views[] = {
        {{"history"}, "evil\\e]0;owned\\x07\\r"},
        {{"show", "1"}, "failed: Error: \\e[2J"},
        {{"show", "1"}, "CPU \\u202e3.0 GHz"},
        {{"compare", "1", "evil.json"}, "evil\\e]0;owned\\x07\\r"},
        {{"show", "1", "--db", "x\x1b[2Jy.db"}, "no database x\\e[2Jy.db"},
        {{"verify", "--keys", "\x1b[31m", "--json", "evil.json"}, "key file \\e[31m"},
    };
    for (const auto& v : views) {
        auto r = quintora(v.args);
        // Both streams are searched together, since an error message reaches the same terminal as
        // the output.
        const std::string all = r.out + r.err;
        EXPECT_TRUE(contains(all, v.shown)) << v.args[0] << ": " << all;
        for (const char* raw : {"\x1b", "\r", "\x07", "\xe2\x80\xae"}) {
            EXPECT_FALSE(contains(all, raw)) << v.args[0] << " shows a raw control: " << all;
        }
    }
}

// Raw bytes a terminal would obey: escape sequences, a bell, a carriage
// return that is not a line end, a bidi override, a C1 control (CSI).
std::string rawControlIn(const std::string& text) {
    // Returns the first sequence found, so that a failed check prints which one it was, and an
    // empty string when there is none. The last entry is the CSI control in its two-byte UTF-8
    // form, not the single byte.
    for (const char* raw : {"\x1b", "\x07", "\xe2\x80\xae", "\xc2\x9b"}) {
        if (contains(text, raw)) return raw;
    }
    // A carriage return directly before a line feed is allowed because the CSV output ends its
    // rows that way. One at the very end of the text is reported: only a single character is left
    // to compare, and that never equals the pair.
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
        if (text.compare(at, 2, "\r\n") != 0) return "\r";
    }
    return "";
}

// Every text the schema allows, made a spreadsheet formula full of controls,
// through every view and format: the terminal is never told anything, and a
// spreadsheet never runs a cell.
TEST_F(StoreCommands, EveryViewAndFormatKeepsHostileTextsInert) {
    // A tag's key cannot hold '=': there the formula starts with '+'.
    const std::string formula = "HYPERLINK(x)";
    std::vector<std::string> paths;
    // The function is given the path of a field and returns the text to put there. The text ends
    // with that path, so the output of a failed check tells which field got through.
    nlohmann::json doc = testkit::hostileDocument(paths, [&](const std::string& path) {
        return (path.starts_with("tags") ? "+" : "=") + formula +
               "\x1b]0;t\x07\r\xe2\x80\xae\xc2\x9b" + path;
    });
    // The catalogue fixes what is measured and the schema the times: those come
    // from a plain result, with a run's error as the measurements' free text.
    const nlohmann::json plain = result::toJson(documentOf("bench-1", {1, 2, 3}, {4, 5, 6}));
    // These fields are overwritten after the hostile texts were placed, so whatever stood in them
    // is gone. The run's error is set after that, or it would be overwritten too.
    for (const char* fixed : {"started", "finished", "measurements"}) doc[fixed] = plain[fixed];
    doc["measurements"][0]["runs"][0]["error"] = "=" + formula + "\x1b]0;t\r";
    testkit::writeFile(dir_ / "hostile.json", doc.dump(2));
    auto imported = quintora({"import", "--unverified", "hostile.json"});
    ASSERT_EQ(imported.exitStatus, 0) << imported.err;
    const std::vector<std::vector<std::string>> views = {
        {"history"},
        {"history", "--json"},
        {"show", "1"},
        {"show", "1", "--json"},
        {"compare", "1", "hostile.json"},
        {"compare", "1", "hostile.json", "--format", "json"},
        {"compare", "1", "hostile.json", "--format", "csv"},
        {"compare", "1", "hostile.json", "--format", "markdown"},
        {"export", "1", "--format", "json"},
        {"export", "1", "--format", "csv"},
        {"export", "1", "--format", "markdown"},
    };
    // The format is always the last word of a view that has one, and the CSV check below is chosen
    // by it.
    for (const auto& args : views) {
        auto r = quintora(args);
        const std::string all = r.out + r.err;
        const std::string named = args[0] + " " + args.back();
        // Shown as a terminal escape, or as JSON's own.
        EXPECT_TRUE(contains(all, "\\e]0;t") || contains(all, "\\u001b]0;t"))
            << named << ": " << all;
        EXPECT_EQ(rawControlIn(all), "") << named << ": " << all;
        if (args.back() != "csv") continue;
        std::size_t formulas = 0;
        std::size_t neutral = 0;
        // Counts each place where the formula's name appears, and how many of them stand in a cell
        // made harmless. Such a cell reads "'=HYPERLINK(x) or, for a tag's key, "'+HYPERLINK(x):
        // quote, apostrophe, sign. The sign is one character before the match, so the pair is
        // looked for three before it. The apostrophe makes a spreadsheet take the cell as text.
        for (std::size_t at = r.out.find(formula); at != std::string::npos;
             at = r.out.find(formula, at + 1)) {
            ++formulas;
            neutral += at >= 3 && r.out.compare(at - 3, 2, "\"'") == 0;
        }
        // Without this, an output that dropped the texts altogether would pass, as 0 equals 0.
        EXPECT_GT(formulas, 0u) << named << ": " << r.out;
        EXPECT_EQ(neutral, formulas) << named << ": " << r.out;
    }
}

// A --db that cannot be a database says so at once: a FIFO is never waited
// on, and an empty file is called empty (saving makes it a database).
TEST_F(StoreCommands, ADatabaseThatIsNoneSaysWhatItIs) {
    // Opening a FIFO for reading normally blocks until there is a writer, and there is none. A
    // command that simply opened it would hang until the time limit of quintora() ends it.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.db").c_str(), 0600), 0);
    testkit::writeFile(dir_ / "empty.db", "");
    const std::string doc = write("a.json", documentOf("a", {1, 2, 3}, {4, 5, 6}));
    // The order matters for empty.db. The two commands that read it must be refused while it is
    // still empty, then import makes it a database, and only then does the same history command
    // succeed.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {{"history", "--db", "fifo.db"},
         1,
         "quintora: fifo.db: not a database: not a regular file"},
        {{"import", doc, "--db", "fifo.db"}, 1, "quintora: fifo.db: not a database: not a regular"},
        {{"history", "--db", "empty.db"},
         1,
         "quintora: empty.db: an empty file, no database yet: run or import makes it one"},
        {{"show", "1", "--db", "empty.db"}, 1, "quintora: empty.db: an empty file, no database"},
        {{"import", doc, "--db", "empty.db"}, 0, ""},
        {{"history", "--db", "empty.db"}, 0, ""},
    };
    for (const auto& c : cases) {
        auto r = quintora(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << c.args[0] << ": " << r.err;
    }
}

// The default store's folder is the user's alone; a database in a folder
// the reader may not write is still read; an input without end is refused at
// the bound verify --json keeps too.
TEST_F(StoreCommands, TheStoreIsPrivateReadableReadOnlyAndItsInputBounded) {
    ASSERT_EQ(
        quintora({"import", write("a.json", documentOf("a", {1, 2, 3}, {4, 5, 6}))}).exitStatus, 0);
    // The mask keeps the permission bits, and the comparison is exact: the owner may do
    // everything, the group and others nothing, which is mode 0700.
    EXPECT_EQ(
        std::filesystem::status(data_ + "/quintora").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);

    // The skip ends the test here, so the checks above run for any user and the rest only as root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user and make a device";
    // Read as nobody from a folder only root may write.
    const std::string folder = dir_.subdir("read-only");
    // The same file was already imported into the default store. Lines are kept once per store, so
    // another database takes them.
    ASSERT_EQ(quintora({"import", "a.json", "--db", folder + "/results.db"}).exitStatus, 0);
    // Mode 0555 lets others enter and list but not write. The scratch folder above needs it too,
    // or the other user could not reach the database inside.
    for (const std::string& path : {dir_.path(), folder}) ::chmod(path.c_str(), 0555);
    ::chmod((folder + "/results.db").c_str(), 0444);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"history", "--db", folder + "/results.db"},
          {"export", "1", "--db", "sqlite:" + folder + "/results.db"}}) {
        // Root is not held back by permission bits, so the command has to run as someone else:
        // user and group 65534 with no further groups. It is started without quintora(), hence
        // without the change of folder, so the database is given by its full path.
        std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", testkit::programPath("quintora")};
        asNobody.insert(asNobody.end(), args.begin(), args.end());
        platform::ProcessOptions o;
        o.extraEnv = {"XDG_DATA_HOME=" + data_, "HOME=" + dir_ / "no-home"};
        auto r = platform::runProcess(asNobody, o);
        EXPECT_EQ(r.exitStatus, 0) << args[0] << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "Test CPU")) << args[0] << ": " << r.out;
    }
    ::chmod(dir_.path().c_str(), 0700);

    // On Linux the character device 1, 5 is the one that yields zeros without end. A reader
    // without a bound would never finish with it. Making such a node is why this part needs root.
    ASSERT_EQ(::mknod((dir_ / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", "zero"}, {"verify", "--json", "zero"}}) {
        auto r = quintora(args);
        EXPECT_NE(r.exitStatus, 0) << args[0];
        EXPECT_TRUE(contains(r.err, "cannot read zero: File too large"))
            << args[0] << ": " << r.err;
    }
}

// Python's csv module reads the CSV back; prints one line per row: the field
// count, then the fields named in argv[2:] joined by '|'.
std::string csvReadBack(const std::string& csv, const std::vector<std::string>& fields) {
    // The folder is local to the call and holds the one file, so calls do not touch the test's own
    // folder, whose entries some tests care about.
    testkit::ScratchDir dir("csv");
    testkit::writeFile(dir / "in.csv", csv);
    // Opening with newline='' leaves line ends to the csv module, so one inside a quoted field
    // survives and the printed row then spans two lines. The count shows a row with too many
    // fields, as DictReader keeps the surplus under an extra key. A row too short keeps the count,
    // but asking for one of its missing fields makes the script fail.
    std::vector<std::string> args = {
        "/usr/bin/python3", "-c",
        "import csv, sys\n"
        "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
        "for r in rows: print(len(r), '|'.join(r[f] for f in sys.argv[2:]))\n",
        dir / "in.csv"};
    args.insert(args.end(), fields.begin(), fields.end());
    platform::ProcessResult r = platform::runProcess(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
}

// The cells of a Markdown table's lines, split at every '|' not escaped.
std::vector<std::vector<std::string>> markdownCells(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Lines that are not part of a table are skipped, so several tables in one text come back
        // as one list of rows. The rule under each heading is a row as well, which puts a table's
        // first data two rows after its heading.
        if (!line.starts_with("|")) continue;
        std::vector<std::string> cells;
        std::string cell;
        // Starts at 1 to pass over the opening bar. A backslash is dropped and the character after
        // it taken as it is, so an escaped bar stays in its cell.
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                cell += line[++i];
            } else if (line[i] == '|') {
                // A bar ends the cell, and one blank of padding is cut from each side. The padding
                // must be there: for two bars with nothing between them substr would throw, as
                // position 1 lies beyond an empty string.
                cells.push_back(cell.substr(1, cell.size() - 2));
                cell.clear();
            } else {
                cell += line[i];
            }
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST_F(StoreCommands, ExportAndCompareInCsvMarkdownAndJson) {
    result::Document a = documentOf("bench-1", {100, 110, 105}, {200, 190, 210});
    // A failed fourth run with no line and no values. Its error holds a comma, quotes and a line
    // end, the characters that CSV must quote and a Markdown row cannot simply hold. The summary
    // is not computed again: it still covers the three good runs, and the import without
    // --unverified accepts that.
    result::Run failed;
    failed.index = 3;
    failed.checksum = "x";
    failed.error = "exit status 1: bad, \"very\"\nbad";
    a.measurements[0].runs.push_back(failed);
    const std::string fileA = write("a.json", a);
    const std::string fileB =
        write("b.json", documentOf("bench-1", {120, 125, 118}, {100, 95, 105}));
    ASSERT_EQ(quintora({"import", fileA}).out, "1\n");

    auto csv = quintora({"export", "1", "--format", "csv"});
    ASSERT_EQ(csv.exitStatus, 0) << csv.err;
    EXPECT_TRUE(csv.out.starts_with(
        "result,measurement,metric,unit,better,kind,run,value,verified,busy,seconds,error,"
        "median,min,max,cv_percent,runs,change_percent,ratio,ratio_low,ratio_high,direction,"
        "significant,interval_low,interval_high,interval_coverage\r\n"))
        << csv.out;
    // The 26 is the number of columns in the header above. Runs are numbered from 1 here, so the
    // failed one with index 3 is run 4. It has no value and is not verified, and the summary row
    // counts 3 runs.
    EXPECT_EQ(csvReadBack(csv.out, {"result", "measurement", "kind", "run", "value", "verified",
                                    "error", "median", "runs"}),
              "26 1|cpu.int|run|1|100|true|||\n"
              "26 1|cpu.int|run|2|110|true|||\n"
              "26 1|cpu.int|run|3|105|true|||\n"
              "26 1|cpu.int|run|4||false|exit status 1: bad, \"very\"\nbad||\n"
              "26 1|cpu.int|summary|||||105|3\n"
              "26 1|cpu.argon2|run|1|200|true|||\n"
              "26 1|cpu.argon2|run|2|190|true|||\n"
              "26 1|cpu.argon2|run|3|210|true|||\n"
              "26 1|cpu.argon2|summary|||||200|3\n");

    auto markdown = quintora({"export", "1", "--format", "markdown"});
    ASSERT_EQ(markdown.exitStatus, 0) << markdown.err;
    const auto table = markdownCells(markdown.out);
    // A heading, its rule and one row for each of the two metrics.
    ASSERT_EQ(table.size(), 4u) << markdown.out;
    EXPECT_EQ(table[0], (std::vector<std::string>{"measurement", "median", "min-max=interval", "CV",
                                                  "runs", "unit", "better", "verified", "notes"}));
    EXPECT_EQ(table[1][1], "---:");  // numbers align right, as in the terminal
    EXPECT_EQ(table[1][0], "---");
    for (const auto& row : table) EXPECT_EQ(row.size(), 9u) << markdown.out;
    EXPECT_EQ(table[2][0], "cpu.int");
    EXPECT_EQ(table[2][7], "3 of 4");
    // The line end in the error has become a blank, because a row of a Markdown table must stay on
    // one line.
    EXPECT_EQ(table[2][8], "failed: exit status 1: bad, \"very\" bad");
    EXPECT_EQ(table[3][6], "lower");

    auto compared = quintora({"compare", "1", fileB, "--format", "csv"});
    ASSERT_EQ(compared.exitStatus, 0) << compared.err;
    // The baseline's summary row has nothing in the ratio columns. For the file the ratio of
    // cpu.int is 120 / 105 = 1.142857..., printed in full and not rounded as in the text view. For
    // cpu.argon2 lower is better, so 200 / 100 gives 2 and faster.
    const std::string summaries = csvReadBack(
        compared.out, {"result", "measurement", "kind", "ratio", "direction", "significant"});
    EXPECT_NE(summaries.find("26 #1|cpu.int|summary|||\n"), std::string::npos) << summaries;
    EXPECT_NE(summaries.find("26 " + fileB + "|cpu.int|summary|1.1428571428571428|faster|true\n"),
              std::string::npos)
        << summaries;
    EXPECT_NE(summaries.find("26 " + fileB + "|cpu.argon2|summary|2|faster|true\n"),
              std::string::npos)
        << summaries;

    // The short flag and the long form must give the same document, so both go through the same
    // checks. Cell 0 belongs to the baseline and has no ratio, as there is nothing to set it
    // against.
    for (const auto& args : {std::vector<std::string>{"compare", "1", fileB, "--format", "json"},
                             std::vector<std::string>{"compare", "1", fileB, "--json"}}) {
        auto json = quintora(args);
        ASSERT_EQ(json.exitStatus, 0) << json.err;
        const auto doc = nlohmann::json::parse(json.out);
        EXPECT_EQ(doc["results"][1]["label"], fileB);
        EXPECT_EQ(doc["rows"][1]["measurement"], "cpu.argon2");
        EXPECT_EQ(doc["rows"][1]["cells"][1]["ratio"]["direction"], "faster");
        EXPECT_EQ(doc["rows"][1]["cells"][1]["ratio"]["factor"], 2.0);
        EXPECT_FALSE(doc["rows"][1]["cells"][0].contains("ratio"));
    }

    auto compareMarkdown = quintora({"compare", "1", fileB, "--format", "markdown"});
    const auto tables = markdownCells(compareMarkdown.out);
    ASSERT_EQ(tables.size(), 8u) << compareMarkdown.out;  // 2 + 2 results, 2 + 2 metrics
    // Rows 0 to 3 are the table of results and 4 to 7 that of metrics, so 4 is the second heading
    // and 6 its first metric, cpu.int. The bounds there fit 118 / 110 = 1.07 and 125 / 100 = 1.25.
    EXPECT_EQ(tables[4], (std::vector<std::string>{"measurement", "unit", "better", "#1", fileB,
                                                   fileB + " vs #1"}));
    EXPECT_EQ(tables[6][5], "1.14x faster (1.07-1.25), +14.3 % better, significant");

    // Two usage errors: a format that does not exist, and a --json that contradicts the --format
    // beside it.
    EXPECT_EQ(quintora({"export", "1", "--format", "xml"}).exitStatus, 2);
    EXPECT_EQ(quintora({"compare", "1", fileB, "--json", "--format", "csv"}).exitStatus, 2);
}

TEST_F(StoreCommands, ANewerDatabaseIsRefusedUntouched) {
    const std::string db = dir_ / "results.db";
    ASSERT_EQ(
        quintora({"import", write("a.json", documentOf("a", {1, 2, 3}, {4, 5, 6})), "--db", db})
            .exitStatus,
        0);
    // The connection is a temporary that ends with the statement, so the bytes read next are those
    // of a database this test no longer has open.
    store::openSqlite(db)->setSchemaVersion(99);
    const std::string bytes = testkit::contentOf(db);
    // One command that reads and one that writes. The writing one gets a file that was already
    // read without trouble, so the refusal must come from the database's version.
    for (const char* command : {"history", "import"}) {
        std::vector<std::string> args = {command, "--db", db};
        if (std::string(command) == "import") args.push_back(dir_ / "a.json");
        auto r = quintora(args);
        EXPECT_EQ(r.exitStatus, 1) << command;
        EXPECT_TRUE(contains(r.err, "written by a newer quintora (schema version 99")) << r.err;
    }
    // Compares the whole file, so even a harmless-looking write, such as a changed header, would
    // be noticed.
    EXPECT_EQ(testkit::contentOf(db), bytes);
}

TEST_F(StoreCommands, EveryCommandExplainsItself) {
    for (const char* command :
         {"history", "show", "compare", "import", "export", "delete", "report", "backup"}) {
        auto r = quintora({command, "--help"});
        EXPECT_EQ(r.exitStatus, 0) << command;
        EXPECT_TRUE(contains(r.out, "--db")) << command << ": " << r.out;
        // Both ways of asking must print the same text, so the check for --db above covers them
        // both.
        EXPECT_EQ(quintora({"help", command}).out, r.out) << command;
    }
}

// What a view's output says of one result's cpu.int runs: "verified", "not
// verified", or what it printed when it says neither.
using Reading = std::function<std::string(const platform::ProcessResult&, const std::string& id)>;

// The one place that spells the two words. They must match the expected array of the test that
// uses the readers.
std::string trustWord(bool verified) {
    return verified ? "verified" : "not verified";
}

// Returns the first such line, or an empty string when there is none. The callers then find
// neither word in it and fall back to reporting the output.
std::string lineStarting(const std::string& text, const std::string& start) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(start)) return line;
    }
    return "";
}

// The result table's cpu.int row ends "higher  yes" or "higher  no".
std::string tableSays(const platform::ProcessResult& r, const std::string&) {
    // The two words are looked for together with the better column before them, two blanks apart,
    // so a "no" elsewhere in the row is not taken for the answer.
    const std::string row = lineStarting(r.out, "cpu.int");
    if (contains(row, "higher  yes")) return trustWord(true);
    if (contains(row, "higher  no")) return trustWord(false);
    return r.out + r.err;
}

// A compare cell of the result (the second): a median when its runs vouch
// for it, "-" when none does.
std::string comparedCellSays(const std::string& cell, const std::string& all) {
    // Only the first character is looked at: a digit means a median is shown, whatever its size.
    // The callers that care about the number compare it themselves.
    if (cell == "-") return trustWord(false);
    if (!cell.empty() && std::isdigit(static_cast<unsigned char>(cell[0]))) return trustWord(true);
    return all;
}

// Splits at runs of blanks, so a column can be picked by number only where the cells before it
// hold no blanks themselves.
std::vector<std::string> columnsOf(const std::string& row) {
    std::vector<std::string> out;
    std::istringstream words(row);
    for (std::string w; words >> w;) out.push_back(w);
    return out;
}

std::string runsVerifiedIn(const nlohmann::json& runs) {
    bool all = true, none = true;
    // Each run disproves one of the two claims: a verified one clears none, an unverified one
    // clears all. For yes, yes, no both end up false and the runs themselves are returned. The
    // list must not be empty, as both flags would then stay true and all is asked first.
    for (const auto& r : runs) (r["verified"].get<bool>() ? none : all) = false;
    return all ? trustWord(true) : none ? trustWord(false) : runs.dump();
}

std::string csvRunsSay(const std::string& csv, const std::string& label) {
    // The label must be the exact text of the CSV's result column. Both answers are asked for, so
    // a mix of true and false rows gives neither word and the rows are returned.
    const std::string rows = csvReadBack(csv, {"result", "measurement", "kind", "verified"});
    const std::string run = label + "|cpu.int|run|";
    if (contains(rows, run + "true") && !contains(rows, run + "false")) return trustWord(true);
    if (contains(rows, run + "false") && !contains(rows, run + "true")) return trustWord(false);
    return rows;
}

// Every view of a stored result says what the store vouches for: one
// imported verified, one with genuine lines imported unchecked, and one edited
// tenfold imported unchecked (its lines cannot prove it).
TEST_F(StoreCommands, EveryViewOfAStoredResultShowsItsTrust) {
    // The ids 1, 2 and 3 are asserted here because the expected words below are found by id. The
    // scores are the same in each, so a difference between views can only come from the trust.
    ASSERT_EQ(
        quintora({"import", write("v.json", documentOf("v", {100, 110, 105}, {1, 2, 3}))}).out,
        "1\n");
    ASSERT_EQ(quintora({"import", "--unverified",
                        write("u.json", documentOf("u", {100, 110, 105}, {1, 2, 3}))})
                  .out,
              "2\n");
    result::Document tenfold = documentOf("x", {100, 110, 105}, {1, 2, 3});
    for (result::Run& r : tenfold.measurements[0].runs) r.values["score"] *= 10;
    result::summarizeRuns(tenfold.measurements[0]);
    ASSERT_EQ(quintora({"import", "--unverified", write("x.json", tenfold)}).out, "3\n");

    const struct {
        const char* view;
        std::vector<std::string> args;  // "ID" stands for the result's id
        Reading says;
    } views[] = {
        {"show", {"show", "ID"}, tableSays},
        {"history",
         {"history"},
         [](const platform::ProcessResult& r, const std::string& id) {
             const std::string row = lineStarting(r.out, id + " ");
             // The blanks around the words keep " verified " from matching inside "unverified", so
             // the order of the two checks does not matter.
             if (contains(row, " unverified ")) return trustWord(false);
             if (contains(row, " verified ")) return trustWord(true);
             return r.out;
         }},
        {"history --json",
         {"history", "--json"},
         [](const platform::ProcessResult& r, const std::string& id) {
             for (const auto& l : nlohmann::json::parse(r.out)) {
                 if (std::to_string(l["id"].get<int>()) == id) {
                     // The field may be absent, which counts as verified.
                     return trustWord(!l.value("unverified", false));
                 }
             }
             return r.out;
         }},
        {"export json",
         {"export", "ID"},
         [](const platform::ProcessResult& r, const std::string&) {
             return runsVerifiedIn(nlohmann::json::parse(r.out)["measurements"][0]["runs"]);
         }},
        {"export csv",
         {"export", "ID", "--format", "csv"},
         [](const platform::ProcessResult& r, const std::string& id) {
             return csvRunsSay(r.out, id);
         }},
        {"export markdown",
         {"export", "ID", "--format", "markdown"},
         [](const platform::ProcessResult& r, const std::string&) {
             const auto cells = markdownCells(r.out);
             if (cells.size() < 3) return r.out;
             // Where the header has it: min-max and the interval may share a column.
             const auto at = std::find(cells[0].begin(), cells[0].end(), "verified");
             // If the heading is missing, find gives the end and the column equals the heading's
             // length. The bounds checks against row 2, the first row of data, then normally fail
             // and the output is returned.
             const std::size_t column = static_cast<std::size_t>(at - cells[0].begin());
             if (column < cells[2].size() && cells[2][column] == "yes") return trustWord(true);
             if (column < cells[2].size() && cells[2][column] == "no") return trustWord(false);
             return r.out;
         }},
        {"compare text",
         {"compare", "1", "ID"},
         [](const platform::ProcessResult& r, const std::string&) {
             // The columns are measurement, unit, better, the baseline's median and then that of
             // the second result, which makes it number 4.
             const auto cells = columnsOf(lineStarting(r.out, "cpu.int"));
             return comparedCellSays(cells.size() > 4 ? cells[4] : "", r.out);
         }},
        {"compare json",
         {"compare", "1", "ID", "--format", "json"},
         [](const platform::ProcessResult& r, const std::string&) {
             const auto cell = nlohmann::json::parse(r.out)["rows"][0]["cells"][1];
             // A cell is null when no run vouches for a value. Otherwise the median must be the
             // proven 105: the edited result claims 1050, and showing that would not pass as
             // verified.
             return cell.is_null() ? trustWord(false) : trustWord(cell["median"] == 105.0);
         }},
        {"compare csv",
         {"compare", "1", "ID", "--format", "csv"},
         [](const platform::ProcessResult& r, const std::string& id) {
             // In compare the label itself carries the trust, so the expected label depends on the
             // id: "#1", but "#2 (unverified)".
             return csvRunsSay(r.out, "#" + id + (id == "1" ? "" : " (unverified)"));
         }},
        {"compare markdown",
         {"compare", "1", "ID", "--format", "markdown"},
         [](const platform::ProcessResult& r, const std::string&) {
             for (const auto& row : markdownCells(r.out)) {
                 // The output has two tables. The one on the results has no row called cpu.int, so
                 // the name finds the row of the metrics table, where cell 4 is the second
                 // result's median.
                 if (row.size() > 4 && row[0] == "cpu.int") return comparedCellSays(row[4], r.out);
             }
             return r.out;
         }},
        {"report",
         {"report", "ID", "-o", "report.html"},
         [this](const platform::ProcessResult& r, const std::string&) {
             // The command wrote the page under its bare name in the scratch folder, and each id
             // overwrites the one before. Both measurements have three runs, and a page on one
             // result must show just one of the two counts.
             const std::string page = testkit::contentOf(dir_ / "report.html");
             if (contains(page, ">3 of 3<") && !contains(page, ">0 of 3<")) return trustWord(true);
             if (contains(page, ">0 of 3<") && !contains(page, ">3 of 3<")) return trustWord(false);
             return r.out + r.err + page;
         }},
    };
    const char* expected[] = {"verified", "not verified", "not verified"};
    for (const auto& v : views) {
        for (int id = 1; id <= 3; ++id) {
            std::vector<std::string> args = v.args;
            // Replaces only arguments that are exactly ID, not text within one. A view without it,
            // such as history, runs unchanged, and its reader picks the row.
            std::replace(args.begin(), args.end(), std::string("ID"), std::to_string(id));
            const auto r = quintora(args);
            EXPECT_EQ(r.exitStatus, 0) << v.view << " " << id << ": " << r.err;
            EXPECT_EQ(v.says(r, std::to_string(id)), expected[id - 1]) << v.view << " " << id;
        }
    }
}

// Result files named on the command line are checked with the keys: what
// their lines prove is shown (never an edited claim), and without keys every
// run is shown as not verified.
TEST_F(StoreCommands, ResultFilesAreShownAsTheirLinesProve) {
    write("base.json", documentOf("b", {100, 110, 105}, {1, 2, 3}));
    result::Document tenfold = documentOf("x", {100, 110, 105}, {1, 2, 3});
    for (result::Run& r : tenfold.measurements[0].runs) r.values["score"] *= 10;
    result::summarizeRuns(tenfold.measurements[0]);
    write("x10.json", tenfold);
    // Copies the edited document and takes away the lines of cpu.int alone. Nothing is left to
    // prove those runs, while the cpu.argon2 runs keep their lines.
    result::Document lineless = tenfold;
    for (result::Run& r : lineless.measurements[0].runs) r.line.clear();
    write("lineless.json", lineless);

    // The same edited file is shown in two ways. With keys its lines give the median 105 in place
    // of the claimed 1050. Without them nothing can be checked, so the cell is empty and the label
    // says so. A file whose cpu.int lines are gone has an empty cell even with keys.
    const struct {
        std::vector<std::string> args;
        std::string median;  // the second result's cpu.int median in compare --json, or "-"
        const char* label;   // its label
    } cases[] = {
        {{"compare", "base.json", "x10.json", "--format", "json"}, "105", "x10.json"},
        {{"compare", "base.json", "lineless.json", "--format", "json"}, "-", "lineless.json"},
        {{"compare", "base.json", "x10.json", "--format", "json", "--keys", "no-such-keys"},
         "-",
         "x10.json (not verified)"},
    };
    for (const auto& c : cases) {
        const auto r = quintora(c.args);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const auto got = nlohmann::json::parse(r.out);
        const auto cell = got["rows"][0]["cells"][1];
        EXPECT_EQ(cell.is_null() ? "-" : std::to_string(cell["median"].get<int>()), c.median)
            << r.out;
        EXPECT_EQ(got["results"][1]["label"], c.label);
        // Both sides are truth values, so this also demands that the warning does not appear when
        // the keys were found.
        EXPECT_EQ(contains(r.err, "no-such-keys") && contains(r.err, "shown as not verified"),
                  c.args.back() == "no-such-keys")
            << r.err;
    }
    const auto text = quintora({"compare", "base.json", "x10.json"});
    // 10.00x is the ratio that the claimed 1050 would give against the baseline's 105.
    EXPECT_FALSE(contains(text.out, "10.00x")) << text.out;
    ASSERT_EQ(quintora({"report", "x10.json", "lineless.json", "-o", "r.html"}).exitStatus, 0);
    const std::string page = testkit::contentOf(dir_ / "r.html");
    // One page with two results: the count 3 of 3 comes from runs proven by their lines, and 0 of
    // 3 from the cpu.int runs without lines. The claimed 1050 would be printed as 1,050 and must
    // not appear.
    EXPECT_TRUE(contains(page, ">3 of 3<") && contains(page, ">0 of 3<")) << page;
    EXPECT_FALSE(contains(page, "1,050")) << page;
}

// The folder is fixed at build time, so the test does not depend on where it is started.
std::string storeTestdata(const std::string& name) {
    return testkit::contentOf(std::string(QUINTORA_STORE_TESTDATA) + "/" + name);
}

// A store as the second version of quintora's store left it: its schema,
// then the rows of the store's own fixture.
void writeVersion2Store(const std::string& path) {
    auto c = store::openSqlite(path);
    // Stops the migrations at version 2 instead of the current one, so that the rows below meet
    // the tables they were written for.
    store::migrate(*c, 2);
    std::istringstream lines(storeTestdata("schema_v2.sql"));
    // Each line is executed as a statement of its own, so a statement in that file must not run
    // over several lines. Blank lines and comments are skipped.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && !line.starts_with("--")) c->execute(line);
    }
}

int schemaOf(const std::string& path) {
    // Opened read-only, so that asking for the version cannot itself change what the tests want to
    // know.
    return store::openSqlite(path, store::Access::readOnly)->schemaVersion();
}

// A command that only reads upgrades a store of an older quintora, says so
// once, and then reads it as if it had always been this version's.
TEST_F(StoreCommands, AReadCommandUpgradesAnOlderStore) {
    const struct {
        std::vector<std::string> args;
        std::string out;  // part of what it prints
    } reads[] = {
        {{"history"}, "lab-1"},
        {{"show", "3"}, "result:         3"},
        {{"export", "3"}, storeTestdata("schema_v2_result_3.json")},
        {{"export", "5"}, storeTestdata("schema_v2_result_5.json")},
        {{"compare", "3", "5", "--format", "json"}, "\"#3\""},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.args[0]);
        // The difference of the addresses is the index of the case, so the files are v2-0.db,
        // v2-1.db and so on. Each command needs its own old store: the first one to open it
        // upgrades it, and the others would find nothing left to do. The loop must keep its
        // reference, as a copy would have another address.
        const std::string db = dir_ / ("v2-" + std::to_string(&read - reads) + ".db");
        writeVersion2Store(db);
        std::vector<std::string> args = read.args;
        args.insert(args.end(), {"--db", db});
        const auto first = quintora(args);
        EXPECT_EQ(first.exitStatus, 0) << first.err;
        EXPECT_TRUE(contains(first.out, read.out)) << first.out;
        // The whole of stderr is compared. The new version is asked from the store and not written
        // as a number, so the next migration does not break this line.
        EXPECT_EQ(first.err, "quintora: upgraded " + db + " from store schema 2 to " +
                                 std::to_string(store::currentSchemaVersion()) + "\n");
        EXPECT_EQ(schemaOf(db), store::currentSchemaVersion());
        // The second run finds the store already upgraded: the same output, and no word about it.
        const auto again = quintora(args);
        EXPECT_EQ(again.out, first.out);
        EXPECT_EQ(again.err, "");
    }
}

// One that may not write the store says so, and what to do, and leaves it.
TEST_F(StoreCommands, AnOlderStoreThisUserMayNotWriteIsLeftAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
    const std::string folder = dir_.subdir("read-only");
    const std::string db = folder + "/results.db";
    writeVersion2Store(db);
    // The folder has to be closed to writing as well as the file, because SQLite puts its journal
    // files beside the database.
    for (const std::string& path : {dir_.path(), folder}) ::chmod(path.c_str(), 0555);
    ::chmod(db.c_str(), 0444);
    // Runs as user 65534, since root could write in spite of the modes. The database is given by
    // its full path because the command is not started in the scratch folder.
    const auto r = platform::runProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", testkit::programPath("quintora"),
                                         "history", "--db", db});
    ::chmod(dir_.path().c_str(), 0700);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.err, db + " was written by an older quintora (schema version 2;"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "run any quintora command on it once as a user who may write"))
        << r.err;
    // Read after the command has failed: the version is still 2, so no part of the upgrade was
    // done.
    EXPECT_EQ(schemaOf(db), 2);
}

// A document damaged in the store fails only itself: the others are listed.
TEST_F(StoreCommands, HistoryListsTheOthersAndNamesADamagedResult) {
    // The scores are the same in each, and the host is what makes the sealed lines differ.
    // Otherwise the second import would be refused as already stored.
    for (const char* host : {"one", "two", "three"}) {
        ASSERT_EQ(quintora({"import", write(std::string(host) + ".json",
                                            documentOf(host, {1, 2, 3}, {4, 5, 6}))})
                      .exitStatus,
                  0);
    }
    // A lone brace is no JSON document. It is put in by SQL, as no import would store it, and only
    // the document column is touched.
    store::openSqlite(database())->execute("UPDATE results SET document = '{' WHERE id = 2");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"history"}, {"history", "--json"}}) {
        const auto r = quintora(args);
        // The list is printed and the status is still 1, so a script that looks only at the status
        // learns that something is missing.
        EXPECT_EQ(r.exitStatus, 1) << args.back();
        EXPECT_TRUE(contains(r.err, "stored result 2 is damaged")) << r.err;
        EXPECT_TRUE(contains(r.out, "one") && contains(r.out, "three")) << r.out;
        EXPECT_FALSE(contains(r.out, "two")) << r.out;
    }
}

// Eight imports of one file at once store it once; the others name it. An
// unchecked copy keeps the genuine lines out of nothing, and import says it stays.
TEST_F(StoreCommands, ConcurrentImportsStoreOneAndAnUnverifiedCopyKeepsNothingOut) {
    write("a.json", documentOf("a", {1, 2, 3}, {4, 5, 6}));
    // The unchecked copy goes in first and takes id 1. If it counted as the stored result, each of
    // the imports below would be refused and none could get id 2.
    ASSERT_EQ(quintora({"import", "--unverified", "a.json"}).out, "1\n");
    // Sized before the threads start. Each writes to an element of its own and the vector never
    // grows, so no lock is needed.
    std::vector<platform::ProcessResult> got(8);
    {
        // A jthread joins when it is destroyed, so leaving this block waits for all the imports.
        // Without the block the results would be read while commands still run.
        std::vector<std::jthread> importers;
        for (auto& r : got) importers.emplace_back([&] { r = quintora({"import", "a.json"}); });
    }
    int stored = 0;
    for (const auto& r : got) {
        if (r.exitStatus == 0) {
            ++stored;
            // The id is 2 whichever import wins. It is also told about the unverified copy, which
            // it neither replaces nor removes.
            EXPECT_EQ(r.out, "2\n");
            EXPECT_EQ(r.err,
                      "quintora: result 1 holds some of the same lines, stored unverified; it "
                      "stays as it is (quintora delete 1 removes it)\n");
        } else {
            EXPECT_EQ(r.err,
                      "quintora: a.json: already stored as result 2 (the same sealed lines)\n");
        }
    }
    EXPECT_EQ(stored, 1);
    // An unchecked copy of lines already stored is refused, and the message names result 1, the
    // first of the two that hold them.
    const auto copy = quintora({"import", "--unverified", "a.json"});
    EXPECT_EQ(copy.exitStatus, 1);
    EXPECT_TRUE(contains(copy.err, "a.json: already stored as result 1")) << copy.err;
}

// Every result of a store, as JSON lines, into a new store of either kind:
// as many, in the same order under new ids, each exported as it was.
TEST_F(StoreCommands, EveryResultMovesToAnotherStoreWhole) {
    for (std::uint64_t v : {1, 2, 3}) {
        // The host is the same throughout, so the scores must set the lines apart: the first
        // document has 1, 2, 3 and the second 2, 3, 4.
        const result::Document doc = documentOf("h", {v, v + 1, v + 2}, {v + 10, v + 11, v + 12});
        ASSERT_EQ(quintora({"import", write("h.json", doc)}).exitStatus, 0);
    }
    ASSERT_EQ(quintora({"delete", "2"}).exitStatus, 0);  // ids 1 and 3 are left
    auto exported = quintora({"export", "--all", "--format", "jsonl"});
    ASSERT_EQ(exported.exitStatus, 0) << exported.err;
    // One line for each result, and the last one ends with a line feed too.
    EXPECT_EQ(std::count(exported.out.begin(), exported.out.end(), '\n'), 2);
    testkit::writeFile(dir_ / "all.jsonl", exported.out);

    std::vector<std::string> targets = {"sqlite:" + dir_ / "moved.db"};
    // PostgreSQL is added only where its programs are installed. Elsewhere the test still runs
    // with SQLite alone.
    if (!testkit::postgresBinDir().empty()) {
        targets.push_back(testkit::sharedCluster().newDatabase());
    }
    for (const std::string& target : targets) {
        auto imported = quintora({"import", "all.jsonl", "--db", target});
        ASSERT_EQ(imported.exitStatus, 0) << target << ": " << imported.err;
        // The new store counts from 1 again, without the gap that the deleted result left. Old id
        // 3 becomes 2, which the export further down relies on.
        EXPECT_EQ(imported.out, "1\n2\n") << target;
        // Equal although the ids have changed, so an exported line must not depend on the id its
        // result has in the store.
        EXPECT_EQ(quintora({"export", "--all", "--format", "jsonl", "--db", target}).out,
                  exported.out)
            << target;
        EXPECT_EQ(quintora({"export", "2", "--db", target}).out, quintora({"export", "3"}).out)
            << target;
        EXPECT_EQ(nlohmann::json::parse(quintora({"history", "--json", "--db", target}).out).size(),
                  2u)
            << target;
        // Again: each is there already, and nothing more is stored.
        auto again = quintora({"import", "all.jsonl", "--db", target});
        EXPECT_EQ(again.exitStatus, 1) << target;
        EXPECT_TRUE(contains(again.err, "all.jsonl line 1: already stored as result 1"))
            << again.err;
        // The refused second import must leave the store with the same two results.
        EXPECT_EQ(quintora({"export", "--all", "--format", "jsonl", "--db", target}).out,
                  exported.out)
            << target;
    }
}

TEST_F(StoreCommands, AStreamIsStoredWholeOrNotAtAll) {
    const std::string a = result::toJson(documentOf("a", {1, 2, 3}, {4, 5, 6})).dump();
    result::Document edited = documentOf("b", {1, 2, 3}, {4, 5, 7});
    // One claimed value is raised by 1 while its line stays, so the document parses but does not
    // verify.
    edited.measurements[0].runs[0].values.begin()->second += 1;
    const std::string b = result::toJson(edited).dump();
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"bad-second.jsonl", a + "\n{\"schema\": 1}\n",
         "bad-second.jsonl line 2: not a quintora result"},
        {"twice.jsonl", a + "\n\n" + a + "\n",
         "twice.jsonl line 3: the same sealed lines as twice.jsonl line 1"},
        {"edited.jsonl", a + "\n" + b + "\n", "edited.jsonl line 2 does not verify"},
    };
    for (const Case& c : cases) {
        testkit::writeFile(dir_ / c.name, c.text);
        auto r = quintora({"import", c.name});
        EXPECT_EQ(r.exitStatus, 1) << c.name;
        EXPECT_TRUE(contains(r.err, c.message)) << c.name << ": " << r.err;
        // The check that matters: the good first line was not stored either, so the store is as
        // empty as before.
        EXPECT_EQ(quintora({"history", "--json"}).out, "[]\n") << c.name;
    }
    // Wrong use of the command, with status 2, in contrast to the streams above, which fail with 1
    // because of what they hold.
    struct Usage {
        std::vector<std::string> args;
        const char* message;
    } usages[] = {
        {{"export"}, "export needs results: ids, names, --tag, --last or --all"},
        {{"export", "--all", "--last", "2"}, "--last and --all pick different results"},
    };
    for (const Usage& u : usages) {
        auto r = quintora(u.args);
        EXPECT_EQ(r.exitStatus, 2) << u.args.back();
        EXPECT_TRUE(contains(r.err, u.message)) << u.args.back() << ": " << r.err;
    }
}

// A backup taken while another process writes is a whole database as of one
// moment, and a store as it is: history and export read it like the original.
TEST_F(StoreCommands, ABackupWhileWritingIsWholeAndRestores) {
    const std::string db = dir_ / "live.db";
    // This connection stays open during the whole test, so the backup is made of a database that
    // is in use.
    store::Store live(store::openSqlite(db));
    // Each its own host, so each its own sealed lines: the store keeps a line once.
    for (int i = 0; i < 20; ++i) {
        live.save(documentOf("earlier-" + std::to_string(i), {1, 2, 3}, {4, 5, 6}));
    }
    // Made beforehand: sealing lines captures std::cout, which threads cannot share.
    std::vector<result::Document> later;
    for (int i = 0; i < 2000; ++i) {
        later.push_back(documentOf("later-" + std::to_string(i), {1, 2, 3}, {4, 5, 6}));
    }
    // Atomic because the test thread sets it while the writer reads it.
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        // The writer opens a connection of its own, as a second process would, and does not share
        // the one above. It goes on until it is told to stop or its documents run out.
        store::Store other(store::openSqlite(db));
        for (std::size_t i = 0; !stop && i < later.size(); ++i) other.save(later[i]);
    });
    auto backup = quintora({"backup", "--db", db, "copy.db"});
    // The writer is stopped and joined before the first ASSERT. A failed ASSERT leaves the
    // function, and destroying a std::thread that was not joined ends the whole program.
    stop = true;
    writer.join();
    ASSERT_EQ(backup.exitStatus, 0) << backup.err;
    EXPECT_EQ(backup.out, "wrote copy.db\n");

    store::Store copy(store::openSqlite(dir_ / "copy.db"));
    EXPECT_EQ(copy.connection().query("PRAGMA integrity_check")[0][0], store::Value("ok"));
    const std::int64_t copied = copy.count();
    // The 20 results saved before the writer started must be in the copy. How many of the later
    // ones made it depends on timing, so only this lower bound is fixed.
    EXPECT_GE(copied, 20);
    // Every result in it whole: as many as the medians and runs say.
    EXPECT_EQ(copy.connection().query("SELECT COUNT(DISTINCT result_id) FROM medians")[0][0],
              store::Value(copied));
    // The limit is far above the 2020 results that can exist, so the list is complete and its
    // length can be compared.
    auto history = nlohmann::json::parse(
        quintora({"history", "--json", "--limit", "100000", "--db", dir_ / "copy.db"}).out);
    EXPECT_EQ(static_cast<std::int64_t>(history.size()), copied);
    EXPECT_EQ(quintora({"export", "1", "--db", dir_ / "copy.db"}).out,
              quintora({"export", "1", "--db", db}).out);
}

TEST_F(StoreCommands, ABackupGoesOnlyToANewPlaceFromASqliteStore) {
    const std::string db = dir_ / "live.db";
    // The store is a temporary, closed at the end of the statement, so the bytes kept next are
    // compared with a file that nothing here has open.
    store::Store(store::openSqlite(db)).save(documentOf("a", {1, 2, 3}, {4, 5, 6}));
    const std::string bytes = testkit::contentOf(db);
    // The -wal name is where SQLite keeps its write-ahead log, so a backup to it is refused like
    // one to the database itself. The database none.db is used twice: with a good output the
    // missing database is reported, with a bad one the output, which shows the order of the
    // checks.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"backup", "--db", db, db}, 1, "this command reads it"},
        {{"backup", "--db", db, db + "-wal"}, 1, "this command reads it"},
        {{"backup", "--db", dir_ / "none.db", "copy.db"}, 1, "no database at "},
        {{"backup", "--db", "postgresql://127.0.0.1/results", "copy.db"}, 1, "PostgreSQL"},
        {{"backup", "--db", db, "no-such-folder/copy.db"}, 1, "cannot write"},
        // The output is checked before any work is done for it.
        {{"backup", "--db", dir_ / "none.db", "no-such-folder/copy.db"}, 1, "cannot write"},
        {{"backup", "--db", db}, 2, "file is required"},
    };
    for (const Case& c : cases) {
        auto r = quintora(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << c.args.back() << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.args.back() << ": " << r.err;
    }
    // The refusals must leave the source as it was, including the two that named it or its log as
    // the output. No copy.db may be left either, as none of the cases was allowed to write one.
    EXPECT_EQ(testkit::contentOf(db), bytes);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "copy.db"));
}

}  // namespace
}  // namespace quintora::host

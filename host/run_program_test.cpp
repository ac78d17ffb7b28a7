// `quintora run` started as a person or a script starts it, with stand-in
// modules beside a copy of it (and once with a real module).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "result/model.h"
#include "testing/daemon.h"
#include "testing/runner/stand_ins.h"
#include "testing/sealed.h"
#include "testing/support.h"

namespace quintora::host {
namespace {

namespace fs = std::filesystem;
using platform::ProcessOptions;
using platform::ProcessResult;
using platform::runProcess;
using testkit::StandIns;

class RunCommand : public ::testing::Test {
protected:
    RunCommand() : quintora_(modules_.copyQuintora()) {}

    // Works on a copy and appends, so a caller's own variables come before these. The OpenCL test
    // passes its own OCL_ICD_VENDORS this way and relies on the earlier entry winning; put in
    // front instead, the fixture's value would hide it.
    ProcessOptions withTestEnvironment(ProcessOptions options) const {
        // The default store follows this variable. Without it the tests would read and add to the
        // results of the person who runs them, and the ids they expect would be wrong.
        options.extraEnv.push_back("XDG_DATA_HOME=" + modules_.dir() + "/data");
        // The machine's own OpenCL platforms stay out of the tests.
        options.extraEnv.push_back("OCL_ICD_VENDORS=" QUINTORA_NO_ICD_VENDORS);
        return options;
    }
    ProcessResult quintora(std::vector<std::string> args, ProcessOptions options = {}) const {
        args.insert(args.begin(), quintora_);
        return runProcess(args, withTestEnvironment(std::move(options)));
    }
    // The test's own arguments follow the fixed ones. They must not hold --keys or --settle again,
    // since a repeated option is refused, as the usage test shows for --runs; such tests call
    // quintora() directly.
    ProcessResult run(std::vector<std::string> args, ProcessOptions options = {}) const {
        // No waiting for a quiet machine: the tests share it with others.
        args.insert(args.begin(), {"run", "--keys", QUINTORA_TEST_KEYS, "--settle", "0"});
        return quintora(args, options);
    }
    // Through a shell that prepares quintora's start: "cd DIR && " before it,
    // or a redirection (closing one of its streams) after it.
    ProcessResult throughShell(const std::string& before, const std::string& after,
                               std::vector<std::string> args) const {
        // After sh -c SCRIPT the next word becomes $0 and the rest "$@", so the arguments reach
        // quintora as they are, spaces and odd bytes included. `before` and `after` are pasted
        // into the script and need their own quoting. exec puts quintora in the shell's place, so
        // the exit status is quintora's.
        args.insert(args.begin(),
                    {"/bin/sh", "-c", before + "exec \"$0\" \"$@\" " + after, quintora_});
        return runProcess(args, withTestEnvironment({}));
    }
    // Whether the JSON file matches the published schema; the reason if not.
    static std::string schemaFault(const std::string& file) {
        // With -c, sys.argv[1] is the schema and sys.argv[2] the file. A mismatch raises, and so
        // does a file that is missing or is not JSON; Python then exits non-zero with the
        // traceback on standard error, which becomes the returned reason. An empty string means
        // the file matches.
        ProcessResult r = runProcess(
            {"/usr/bin/python3", "-c",
             "import json, sys, jsonschema\n"
             "jsonschema.validate(json.load(open(sys.argv[2])), json.load(open(sys.argv[1])))",
             QUINTORA_RESULT_SCHEMA, file});
        return r.exitStatus == 0 ? "" : r.err;
    }
    // Whether a row of the table reads so, whatever the column widths.
    static bool hasRow(const std::string& text, const std::string& cells) {
        // The pattern is tied to the start of a line but not to its end, so the first cells of a
        // row are enough: "mem 5,000" becomes (^|\n)mem +5,000 and matches whatever follows.
        std::string pattern = "(^|\n)";
        for (char ch : cells) {
            if (ch == ' ') {
                pattern += " +";
                continue;
            }
            // Escapes the special characters that the expected rows contain, so "(75.0 %)" turns
            // into \(75\.0 +%\). Other special characters, such as [ or ?, would still act as
            // regular expression syntax, so cells must not contain them.
            if (std::string_view(".+*()|").find(ch) != std::string_view::npos) pattern += '\\';
            pattern += ch;
        }
        return std::regex_search(text, std::regex(pattern));
    }
    bool started(const std::string& module) const {
        for (const auto& e : fs::directory_iterator(modules_.dir())) {
            if (e.path().filename().string().starts_with(".starts-" + module)) return true;
        }
        return false;
    }

    // Must be declared before quintora_, because members are initialised in the order of
    // declaration and the constructor calls copyQuintora() on this one.
    StandIns modules_;
    std::string quintora_;
};

TEST_F(RunCommand, ShowsContextAndSpreadAndWritesAResultThatVerifies) {
    modules_.addSealing("cpu", {"1000", "1010", "990"});
    const std::string json = modules_ / "result.json";
    ProcessResult r = run({"--only", "cpu.int", "--json", json});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    // The table is on standard output because the JSON goes to a file, and report() prints the id
    // after the table, so this line ends the output unless something is printed later.
    EXPECT_TRUE(r.out.ends_with("\nsaved as result 1\n")) << r.out;
    EXPECT_LT(r.out.find("cpu.int "), r.out.find("saved as"));
    EXPECT_NE(r.out.find("\nprocessor:      "), std::string::npos) << r.out;
    // The scores differ from their median of 1,000 by 0, 10 and -10. The squares add up to 200;
    // divided by 2, one less than the number of runs, that is 100, whose root 10 is 1.0 % of
    // 1,000. Dividing by 3 would give 0.8 %.
    EXPECT_TRUE(hasRow(r.out, "cpu.int 1,000 990-1,010 (75.0 %) 1.0 % 3 points higher yes"))
        << r.out;
    EXPECT_EQ(schemaFault(json), "");

    ProcessResult verified = quintora({"verify", "--keys", QUINTORA_TEST_KEYS, "--json", json});
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
    EXPECT_TRUE(verified.out.starts_with("verified: 3 of 3 runs in 1 measurements"))
        << verified.out;

    // Hand-edited results: each is refused, naming the place.
    const nlohmann::json good = nlohmann::json::parse(testkit::contentOf(json));
    // One changed value of the JSON file, found by its JSON pointer, and part of the message it
    // must cause. The runs stay as they were measured, so a median of 1500, another spread or a
    // count of 2 contradicts the three runs still in the file; a changed score or checksum
    // disagrees with the sealed line of its run.
    struct Edit {
        const char* pointer;
        nlohmann::json value;
        const char* reason;
    } edits[] = {
        {"/measurements/0/runs/1/values/score", 1500, "measurements[0].runs[1]: values are not"},
        {"/measurements/0/metrics/0/summary/median", 1500, "summary is not that of"},
        {"/measurements/0/metrics/0/summary/cv_percent", 0.5, "summary is not that of"},
        {"/measurements/0/metrics/0/summary/runs", 2, "summary is not that of"},
        {"/measurements/0/metrics/0/unit", "MB/s", "metrics[0].unit: expected 'points'"},
        {"/measurements/0/runs/1/busy_processors", -3, "runs[1].busy_processors: expected"},
        {"/measurements/0/runs/0/checksum", "other", "measurements[0].runs[0]: rejected: "},
        {"/schema", 7, "not a quintora result: schema"},
    };
    for (const Edit& e : edits) {
        // Starts from the unchanged document each time. Edits that added up would let an earlier
        // one cause the message meant for a later one.
        nlohmann::json edited = good;
        edited[nlohmann::json::json_pointer(e.pointer)] = e.value;
        testkit::writeFile(json, edited.dump());
        ProcessResult v = quintora({"verify", "--keys", QUINTORA_TEST_KEYS, "--json", json});
        EXPECT_EQ(v.exitStatus, 1) << e.pointer;
        EXPECT_NE(v.err.find(e.reason), std::string::npos) << e.pointer << ": " << v.err;
    }
}

TEST_F(RunCommand, JsonOnStandardOutputMovesTheTableToStandardError) {
    modules_.addSealing("mem", {"5000"});
    ProcessResult r = run({"--only", "mem", "--runs", "1", "--json", "-"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // parse throws on anything before or after the JSON value, so this also proves that neither
    // the machine context nor the table leaked into standard output.
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["schema"], result::kSchemaVersion);
    EXPECT_EQ(doc["measurements"][0]["runs"][0]["values"]["score"], 5000);
    // The 0 comes from the --settle that run() adds. No --max-time is given, so the 180 below is
    // the runner's default and has to change together with it.
    EXPECT_EQ(doc["settings"]["settle_seconds"], 0);
    EXPECT_EQ(doc["settings"]["max_time_seconds"], 180);
    // One run has no spread.
    EXPECT_TRUE(hasRow(r.err, "mem 5,000 - - 1 MB/s higher yes")) << r.err;
}

TEST_F(RunCommand, AMissingModuleIsAFailedRow) {
    modules_.addSealing("cpu", {"1000"});
    ProcessResult r = run({"--only", "cpu.int,mem", "--runs", "1"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.out.find("cpu.int"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed: not installed: "), std::string::npos) << r.out;
}

// Where a person reads the table it fits the width (notes as footnotes); a
// program reading standard output gets it whole, whatever $COLUMNS says.
TEST_F(RunCommand, TheTableFitsTheScreenAndAPipeGetsItWhole) {
    modules_.addSealing("cpu", {"1000"});
    const std::vector<std::string> args = {"--only", "cpu.int,mem", "--runs", "3"};
    // The machine block and the table; a warning of a busy machine may come too.
    auto widest = [](const std::string& text) {
        std::size_t most = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("quintora: ")) most = std::max(most, line.size());
        }
        return most;
    };
    const std::string note = "failed: not installed:";
    // With --json - the table goes to standard error, where $COLUMNS counts although the stream is
    // a pipe: 80 and 200 are taken as given, and an empty value ends at 80. On standard output, a
    // pipe too, the 40 is ignored and the table comes in full.
    struct Case {
        const char* columns;
        bool toStandardError;
        std::size_t width;  // 0: the full table
    } cases[] = {{"80", true, 80}, {"200", true, 200}, {"40", false, 0}, {"", true, 80}};
    for (const Case& c : cases) {
        ProcessOptions options;
        // Always set: an empty $COLUMNS tells nothing, as an unset one.
        options.extraEnv.push_back(std::string("COLUMNS=") + c.columns);
        std::vector<std::string> all = args;
        if (c.toStandardError) all.insert(all.end(), {"--json", "-"});
        ProcessResult r = run(all, options);
        ASSERT_EQ(r.exitStatus, 1) << r.err;
        const std::string table = c.toStandardError ? r.err : r.out;
        // Drops the machine context, so that the patterns below see the table from its header on.
        // If the header is missing, find gives npos and substr throws, which fails the test.
        const std::string from = table.substr(table.find("measurement "));
        SCOPED_TRACE(from);
        EXPECT_TRUE(hasRow(from, "cpu.int 1,000 ")) << from;
        EXPECT_TRUE(std::regex_search(
            from, std::regex("1,000-1,000 \\(75.0 %\\) +0.0 % +3 +points +higher +yes")))
            << from;
        // 200 columns have room for the full table, so the note stands in mem's own row there, as
        // it does in a pipe. At 80 columns the row ends in a mark such as [1] instead.
        const bool whole = c.width == 0 || c.width == 200;
        if (c.width) {
            EXPECT_LE(widest(table), c.width);
        }
        EXPECT_EQ(std::regex_search(from, std::regex("no +" + note)), whole);
        // cpu.int may have a note of its own (a busy machine): mem's is its own.
        std::smatch mark;
        EXPECT_EQ(std::regex_search(from, mark, std::regex("\nmem .* no +\\[([0-9])\\]\n")),
                  !whole);
        // Follows the mark to its footnote: a row ending in [2] needs a line that begins "[2]
        // failed: not installed:". When no mark was found, the check above has already failed and
        // there is no number to look for.
        if (!whole && !mark.empty()) {
            EXPECT_TRUE(std::regex_search(from, std::regex("\n\\[" + mark.str(1) + "\\] " + note)));
        }
    }
}

// Any signal that would end quintora ends the run as Ctrl-C does: the module in
// progress (the disk's) gets SIGTERM and its folder goes, the finished
// measurement is saved, shown and written, and the status says the run was
// interrupted.
TEST_F(RunCommand, EverySignalThatWouldEndItStopsTheModuleAndKeepsWhatFinished) {
    modules_.addSealing("cpu", {"1000"});
    const std::string under = modules_ / "disk", json = modules_ / "result.json";
    fs::create_directory(under);
    const struct {
        const char* name;
        int number;
    } signals[] = {{"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},   {"QUIT", SIGQUIT},
                   {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"ALRM", SIGALRM}, {"XCPU", SIGXCPU}};
    // The signals share one store and each interrupted run saves its finished measurement, so the
    // id expected below goes up by one with each signal.
    int saved = 0;
    for (const auto& signal : signals) {
        SCOPED_TRACE(signal.name);
        // The second argument is the folder quintora made for this run, and the file left in it
        // shows whether that folder is removed. $PPID is quintora itself. The sleep runs in the
        // background because a shell puts off its trap until a foreground command ends, while
        // `wait` is broken off at once; otherwise SIGTERM would take up to 30 seconds to work.
        modules_.add("disk", std::string(": > \"$2/partial\"\ntrap 'exit 1' TERM\nkill -") +
                                 signal.name + " $PPID\nsleep 30 & wait");
        // Blocked, so that the first measurement has its runs before the disk starts.
        ProcessResult r = run(
            {"--only", "cpu.int,disk", "--order", "blocked", "--disk-path", under, "--json", json});
        // The status is 130 whichever signal came. It is not 128 plus the signal's number, which
        // would be 143 for TERM.
        EXPECT_EQ(r.exitStatus, 130) << r.err;
        EXPECT_NE(r.err.find("interrupted by signal " + std::to_string(signal.number) +
                             " during disk (run 1 of 3)"),
                  std::string::npos)
            << r.err;
        // Removed once the module was ended and reaped.
        EXPECT_TRUE(fs::is_empty(under));
        EXPECT_TRUE(hasRow(r.out, "cpu.int 1,000")) << r.out;
        // The disk's first run never finished, so the disk has neither a row here nor an entry in
        // the JSON below, where cpu.int stands alone with its three runs.
        EXPECT_EQ(r.out.find("disk "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("saved as result " + std::to_string(++saved)), std::string::npos);
        EXPECT_EQ(schemaFault(json), "");
        const nlohmann::json doc = nlohmann::json::parse(testkit::contentOf(json));
        EXPECT_EQ(doc["interrupted"], true);
        ASSERT_EQ(doc["measurements"].size(), 1u);
        EXPECT_EQ(doc["measurements"][0]["runs"].size(), 3u);
        // Removed so that the checks for the next signal cannot pass on this signal's file.
        fs::remove(json);
    }
}

// A stop before any measurement finished leaves nothing behind: no empty
// result in the store, no JSON.
TEST_F(RunCommand, AStopBeforeAnyMeasurementFinishedSavesNothing) {
    // Sends the signal during the first run of the only measurement, so the document comes back
    // without measurements. run() then returns early with status 130, before it would save, report
    // or submit.
    modules_.add("mem", "kill -INT $PPID\nsleep 30 & wait");
    const std::string json = modules_ / "result.json";
    ProcessResult r = run({"--only", "mem", "--json", json});
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    EXPECT_NE(r.err.find("quintora: no measurement finished: nothing to save, write or submit\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("saved as"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(json));
    // The store was opened before the measuring began, so what is checked is that it has no
    // result, not that it is missing.
    ProcessResult history = quintora({"history", "--json"});
    EXPECT_EQ(history.out, "[]\n") << history.err;
}

// A reader of the table that goes away after the machine context (`| head`)
// costs neither the store nor the JSON file, and the lost table fails the run.
TEST_F(RunCommand, AReaderThatGoesAwayLosesNoResult) {
    // The module goes on once the reader is gone.
    modules_.addSealing("mem", {"5000"}, "while [ ! -e \"$d/reader gone\" ]; do sleep 0.05; done");
    const std::string json = modules_ / "result.json";
    int table[2];
    // Close-on-exec keeps the child from inheriting the read end. If quintora held a reader of its
    // own pipe, its writes would not fail after this side closes table[0], and the test would no
    // longer show a lost reader.
    ASSERT_EQ(::pipe2(table, O_CLOEXEC), 0);
    platform::SpawnOptions options;
    options.out = table[1];
    int errors[2];
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    options.err = errors[1];
    options.extraEnv = withTestEnvironment({}).extraEnv;
    platform::Child child =
        platform::spawn({quintora_, "run", "--keys", QUINTORA_TEST_KEYS, "--settle", "0", "--only",
                         "mem", "--runs", "1", "--json", json},
                        options);
    ::close(table[1]);
    ::close(errors[1]);
    std::string context;
    char buffer[4096];
    // Reads as far as the blank line that run() prints after the machine context. The module is
    // still waiting for its file, so no part of the table can have been written yet.
    while (context.find("\n\n") == std::string::npos) {
        const ssize_t n = ::read(table[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << context;
        context.append(buffer, std::size_t(n));
    }
    ::close(table[0]);
    // Must come after the read end is closed. In the other order the module could finish and the
    // table could fit into the pipe before the close, and then no write would fail.
    testkit::writeFile(modules_ / "reader gone", "");
    std::string err;
    // Reads to end of file, which comes when quintora is gone, because this side closed its own
    // write end after the start. Reading before the wait below also keeps quintora from blocking
    // on a full pipe.
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
    ::close(errors[0]);
    const platform::Exit exit = child.wait();
    // quintora has to outlive the broken pipe: if SIGPIPE ended it, there would be neither this
    // status nor the message checked next.
    EXPECT_EQ(exit.status, 1) << err;
    EXPECT_NE(err.find("quintora: cannot write the result: Broken pipe\n"), std::string::npos)
        << err;
    // Both copies of the result come before the table: run() saves to the store first, and
    // report() writes the JSON file before it prints.
    EXPECT_EQ(schemaFault(json), "");
    const nlohmann::json doc = nlohmann::json::parse(testkit::contentOf(json));
    EXPECT_EQ(doc["measurements"][0]["runs"][0]["values"]["score"], 5000);
    ProcessResult history = quintora({"history", "--json"});
    EXPECT_EQ(nlohmann::json::parse(history.out).size(), 1u) << history.err;
}

// What measured well but could not be kept, locally or by the service, fails
// the run, and the table and the JSON still come out.
TEST_F(RunCommand, AResultTheStoreTheFileOrTheServiceRefusesFailsTheRun) {
    // The folder of one JSON file goes while the run measures.
    modules_.addSealing("mem", {"5000"}, "rm -rf \"$d/gone\"");
    const std::string db = modules_ / "results.db", json = modules_ / "result.json",
                      lost = modules_ / "gone/result.json";
    // This first run creates the database and its results table, without which the trigger below
    // could not be made.
    ASSERT_EQ(run({"--only", "mem", "--runs", "1", "--db", db}).exitStatus, 0);
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    // The trigger refuses inserts into results and nothing else. Opening the store and the write
    // lock that openStore() takes still succeed, so the refusal comes after the measuring, which
    // is the case under test.
    ASSERT_EQ(sqlite3_exec(handle,
                           "CREATE TRIGGER refuse BEFORE INSERT ON results "
                           "BEGIN SELECT RAISE(ABORT, 'refused by a trigger'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);

    // A service that hands out a challenge and refuses what is submitted under it.
    httplib::Server service;
    // max_runs becomes the runner's limit, and one run stays below it. The expiry lies far in the
    // past, yet the run still goes on to submit, as the refusal expected below shows.
    service.Post("/api/v1/challenges", [](const httplib::Request&, httplib::Response& res) {
        res.status = 201;
        res.set_content(nlohmann::json{{"id", "c1"},
                                       {"nonce", std::string(32, 'N')},
                                       {"expires_at", "2000-01-01T00:00:00Z"},
                                       {"max_runs", 3}}
                            .dump(),
                        "application/json");
    });
    service.Post("/api/v1/results", [](const httplib::Request&, httplib::Response& res) {
        // The status and both fields of this answer appear in the message quintora prints:
        // "refused (409 replayed: the challenge was used)".
        res.status = 409;
        res.set_content(R"({"error":"replayed","message":"the challenge was used"})",
                        "application/json");
    });
    // Bound before the thread starts, so the port is known and can go into the URL while the
    // service is not yet accepting.
    const int port = service.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Until the join at the end, the checks are EXPECT_ and not ASSERT_: a return from here would
    // destroy a thread that can still be joined, and that terminates the whole test program.
    std::thread serving([&] { service.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port);

    struct Case {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--db", db, "--json", json}, "quintora: the result was not saved: "},
        {{"--no-save", "--json", json, "--submit", url},
         "quintora: submitting to " + url + ": refused (409 replayed: the challenge was used)"},
        {{"--db", modules_ / "other.db", "--json", lost}, "quintora: cannot write " + lost + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        fs::create_directory(modules_ / "gone");
        std::vector<std::string> args = {"--only", "mem", "--runs", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = run(args);
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(hasRow(r.out, "mem 5,000")) << r.out;
        if (c.args[3] == json) {
            EXPECT_EQ(schemaFault(json), "");
        }
        // Keeps one case's file from being taken for the next one's. In the case that writes to
        // the lost folder there is nothing to remove, and remove just returns false.
        fs::remove(json);
    }
    service.stop();
    serving.join();
}

// A service nothing answers for is named, with why, before anything is measured.
TEST_F(RunCommand, AnUnreachableServiceIsSaidInPlainWords) {
    modules_.addSealing("mem", {"5000"});
    const std::string url = "http://127.0.0.1:" + std::to_string(testkit::freePort());
    ProcessResult r = run({"--only", "mem", "--no-save", "--submit", url});
    // The status is 1 and not the 2 of a usage error: clientOf() accepts this well-formed URL, and
    // the failure comes when the challenge is requested. The comparison below covers all of
    // standard error, so no other message may come with it.
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.err, "quintora: asking " + url + " for a challenge: connection refused (nothing " +
                         "listens at " + url + ")\n");
    EXPECT_FALSE(started("mem"));
}

TEST_F(RunCommand, ProgressOnlyWhenAskedForOrOnATerminal) {
    modules_.addSealing("mem", {"5000"});
    for (const char* mode : {"auto", "never", "always"}) {
        ProcessResult r = run({"--only", "mem", "--runs", "1", "--progress", mode, "--json", "-"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        // Standard error is a pipe here, so wantsProgress() finds no terminal and "auto" behaves
        // as "never" does.
        const bool shown = std::string(mode) == "always";
        // How much time has elapsed is the machine's: not looked at.
        EXPECT_EQ(r.err.find("\r\033[Kmem (1 of 1): run 1 of 1, ") != std::string::npos &&
                      r.err.find(" elapsed, about ") != std::string::npos,
                  shown)
            << mode << ": " << r.err;
        // The progress line begins with a carriage return and the sequence that clears the line,
        // so one \r anywhere gives it away. Standard output must have none in any mode, since it
        // carries the JSON.
        EXPECT_EQ(r.err.find('\r') != std::string::npos, shown) << mode;
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << mode;
    }
}

TEST_F(RunCommand, UsageErrorsExitTwoBeforeAnyModuleStarts) {
    modules_.addSealing("cpu", {"1000"});
    testkit::writeFile(modules_ / "file", "");
    // The arguments after "run", and text that must stand in the first line of standard error. A
    // reason that ends in a newline also demands that nothing follows it: cpu.fast gets no
    // suggestion, while cpu.mb5 is close enough to cpu.md5 to get one.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unexpected argument: --bogus"},
        {{"extra"}, "unexpected argument: extra"},
        {{"--runs", "2", "--runs", "3"}, "--runs is given more than once"},
        {{"--runs", "0"}, "--runs: 0 is out of range (1 to 1000)"},
        {{"--runs", "3", "--max-runs", "2"}, "--max-runs must be at least --runs"},
        {{"--only", "cpu.fast"}, "--only: no measurement 'cpu.fast'\n"},
        {{"--only", "cpu.mb5"}, "--only: no measurement 'cpu.mb5' (did you mean cpu.md5?)"},
        {{"--only", "mem,dsik"}, "--only: no measurement 'dsik' (did you mean disk?)"},
        {{"--only", "mem,"}, "--only: an empty measurement name\n"},
        {{"--submit", "ftp://x"},
         "--submit: the service URL must begin with http:// or https://: ftp://x"},
        {{"--only", "disk", "--disk-path", modules_ / "none"}, "no such directory"},
        {{"--only", "disk", "--disk-path", modules_ / "file"}, "not a directory"},
        {{"--only", "cpu", "--json", modules_ / "none/result.json"}, "No such file or directory"},
        {{"--only", "cpu", "--json", modules_.dir()}, "Is a directory"},
        {{"--only", ""}, "--only: must not be empty"},
        {{"--only", "cpu", "--json", ""}, "--json: must not be empty"},
        {{"--only", "cpu", "--max-cv", "nan"}, "--max-cv: 'nan' is not a number"},
        {{"--progress", "sometimes"}, "--progress: 'sometimes' is not one of auto, always, never"},
        {{"--settle", "nan"}, "--settle: 'nan' is not a number"},
        {{"--settle", "-1"}, "--settle: -1 is out of range (0 to 86400)"},
        {{"--max-time", "inf"}, "--max-time: 'inf' is not a number"},
        {{"--only", "mem", "--keys", modules_ / "none"}, "cannot open key file"},
    };
    for (const auto& [args, reason] : cases) {
        std::vector<std::string> all = {"run"};
        // The case that brings its own --keys goes without the usual one, since giving it twice
        // would be refused for that reason instead. The size is tested before args[2] is read,
        // because some cases have a single argument.
        if (args[0] != "--only" || args.size() < 3 || args[2] != "--keys") {
            all.insert(all.end(), {"--keys", QUINTORA_TEST_KEYS});
        }
        all.insert(all.end(), args.begin(), args.end());
        // Not started through run(), whose --settle 0 would clash with the cases that give
        // --settle themselves.
        ProcessResult r = quintora(all);
        EXPECT_EQ(r.exitStatus, 2) << reason;
        EXPECT_TRUE(r.err.starts_with("quintora: ")) << r.err;
        // Takes the first line with its newline. Without any newline, npos + 1 wraps to 0, the
        // text is empty and the check fails, as it should.
        EXPECT_NE(r.err.substr(0, r.err.find('\n') + 1).find(reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << reason;  // not even the machine context
        EXPECT_FALSE(started("cpu")) << reason;
    }
}

TEST_F(RunCommand, DiskPathMayStartWithADashAndThreadsReachTheProcessorTests) {
    // Notes its arguments in a file and then seals as usual. Both passes of the loop append to
    // that file, and the check at the end looks at its beginning.
    modules_.add("cpu",
                 "echo \"$@\" >> \"$d/cpu-args\"; exec " + StandIns::sealCommand("cpu", "1000"));
    // Confined to its folder, the disk module can tell only through its output.
    modules_.add("disk", "echo \"$@\"; exit 1");
    fs::create_directory(modules_ / "-x");
    // quintora names the folder by its absolute path. Resolving links here lets the two agree when
    // the temporary directory is reached through a symbolic link.
    const std::string dir = fs::canonical(modules_.dir()).string();
    for (const char* option : {"--disk-path=-x", "--disk-path=./-x"}) {
        ProcessResult r =
            throughShell("cd '" + modules_.dir() + "' && ", "",
                         {"run", "--keys", QUINTORA_TEST_KEYS, "--settle", "0", "--only",
                          "disk,cpu.int", "--runs", "1", "--threads", "3", "--json", "-", option});
        EXPECT_EQ(r.exitStatus, 1) << r.err;  // the stand-in disk module fails
        // Its arguments begin its failure text: a folder of the run's own in it.
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        // The disk is at index 1 although --only names it first: the document does not keep the
        // order of --only. The path in the text begins with the working directory, so the module
        // never sees an argument with a leading dash; for ./-x the "./" stays inside it, which the
        // pattern allows.
        const std::string error = doc["measurements"][1]["runs"][0]["error"];
        EXPECT_TRUE(std::regex_search(
            error, std::regex("^exit status 1: -p " + dir + "/(\\./)?-x/\\.quintora-disk-")))
            << error;
    }
    // The 3 after -s is the value of --threads, and -t 1 is the test that cpu.int runs.
    EXPECT_TRUE(testkit::contentOf(modules_ / "cpu-args").starts_with("-t 1 -s 3 -c "));
}

TEST_F(RunCommand, HelpAndVersion) {
    // Help and version texts go to standard output with status 0, whereas a usage error leaves
    // standard output empty and exits with 2.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, "run"},
        {{"--version"}, "quintora 4.0\n"},
        {{"help", "run"}, "--max-cv"},
        {{"run", "--help"}, "--disk-path"},
        {{"verify", "--help"}, "--json"},
    };
    for (const auto& [args, text] : cases) {
        ProcessResult r = quintora(args);
        EXPECT_EQ(r.exitStatus, 0) << args[0];
        EXPECT_NE(r.out.find(text), std::string::npos) << args[0] << ": " << r.out;
    }
}

TEST_F(RunCommand, ALostResultIsAFailure) {
    modules_.addSealing("mem", {"5000"});
    const std::vector<std::string> runArgs = {
        "run", "--keys", QUINTORA_TEST_KEYS, "--settle", "0", "--only", "mem", "--runs", "1"};
    // Two ways to lose the output: with >&- the stream is closed from the start, while /dev/full
    // opens normally and refuses each write as a full disk would.
    for (const char* redirection : {">&-", ">/dev/full"}) {
        // The line is made for the same checksum "c" that is passed along, so the verdict itself
        // gives no reason to fail and the status 1 comes from the lost output.
        const std::vector<std::string> verifyArgs = {
            "verify",     "--keys", QUINTORA_TEST_KEYS,          "--module", "cpu",
            "--checksum", "c",      testkit::printedLine(1, "c")};
        for (const auto& args : {runArgs, verifyArgs}) {
            ProcessResult r = throughShell("", redirection, args);
            EXPECT_EQ(r.exitStatus, 1) << redirection << " " << args[0];
            EXPECT_NE(r.err.find("quintora: cannot write the result: "), std::string::npos)
                << redirection << " " << args[0] << ": " << r.err;
        }
        // Holds because run() checks standard output right after the machine context, before it
        // calls measure().
        EXPECT_FALSE(started("mem")) << "measured although the result could not be shown";
    }
}

TEST_F(RunCommand, EveryRunIsSavedUnlessToldNot) {
    modules_.addSealing("mem", {"5000", "5100"});
    // Counts the results in the default store, or in the one that `extra` names with --db. The
    // check inside is EXPECT_ because ASSERT_ returns without a value and would not compile in a
    // lambda that returns one.
    auto stored = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"history", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        ProcessResult r = quintora(args);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return nlohmann::json::parse(r.out).size();
    };
    ProcessResult first = run({"--only", "mem", "--runs", "1"});
    EXPECT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_NE(first.out.find("saved as result 1\n"), std::string::npos) << first.out;
    EXPECT_EQ(stored({}), 1u);

    EXPECT_EQ(run({"--only", "mem", "--runs", "1", "--no-save"}).exitStatus, 0);
    EXPECT_EQ(stored({}), 1u);

    const std::string db = modules_.dir() + "/elsewhere.db";
    EXPECT_EQ(run({"--only", "mem", "--runs", "1", "--db", db}).exitStatus, 0);
    // The result went to the other file alone, so the default store still has its one.
    EXPECT_EQ(stored({}), 1u);
    EXPECT_EQ(stored({"--db", db}), 1u);

    // A store that cannot take the result fails the run before it measures.
    ProcessResult refused = run({"--only", "mem", "--runs", "1", "--db", modules_.dir()});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("quintora: cannot open the database "), std::string::npos)
        << refused.err;
    // openStore() runs before the machine context is printed, so a folder given as the database
    // ends the run with neither context nor table.
    EXPECT_EQ(refused.out.find("mem"), std::string::npos) << refused.out;
    // sqlite:PATH names the same file as PATH.
    EXPECT_EQ(run({"--only", "mem", "--runs", "1", "--db", "sqlite:" + db}).exitStatus, 0);
    EXPECT_EQ(stored({"--db", db}), 2u);
}

// Text that is not UTF-8 (the directory's name, a module's message, bytes after
// the line prefix) reaches the table, the JSON and the store escaped; a
// message is cut between characters, never inside one.
TEST_F(RunCommand, BytesThatAreNotUtf8LoseNothing) {
    modules_.addSealing("mem", {"5000"});
    std::string accents;
    // Sixty characters of two bytes each, 120 bytes, make the message long enough to be cut. A cut
    // that counted bytes alone could leave a lone \xc3 at the end, which is not valid UTF-8.
    for (int i = 0; i < 60; ++i) accents += "\xc3\xa9";
    // One script plays two tests by the value of $t: test 1, cpu.int, fails with the long message,
    // while cpu.float exits with 0 after printing the line prefix and the bytes 0xff and 0xfe,
    // written in octal.
    modules_.add("cpu", "if [ \"$t\" = 1 ]; then printf 'Error: x%s\\n' '" + accents +
                            "'; exit 1; fi\nprintf 'qvout:\\377\\376'");
    const std::string latin1 = "caf\xe9";
    fs::create_directory(modules_ / latin1);
    ProcessResult r = throughShell("cd '" + (modules_ / latin1) + "' && ", "",
                                   {"run", "--keys", QUINTORA_TEST_KEYS, "--settle", "0", "--only",
                                    "cpu.int,cpu.float,mem", "--runs", "1", "--json", "out.json"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.out.find("saved as result 1\n"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(hasRow(r.out, "mem 5,000")) << r.out;
    const nlohmann::json doc =
        nlohmann::json::parse(testkit::contentOf(modules_ / latin1 + "/out.json"));
    // The single byte 0xe9 has become the four characters \xe9. nlohmann::json by default throws
    // when it dumps text that is not UTF-8, so the bytes must be escaped before the document is
    // written. The final "/." is the default disk path joined to the working directory.
    EXPECT_EQ(doc["settings"]["disk_path"], fs::canonical(modules_.dir()).string() + "/caf\\xe9/.");
    const std::string cut = doc["measurements"][1]["runs"][0]["error"];  // cpu.int
    EXPECT_TRUE(cut.starts_with("exit status 1: Error: x\xc3\xa9")) << cut;
    EXPECT_TRUE(cut.ends_with("\xc3\xa9...")) << cut;
    EXPECT_EQ(doc["measurements"][0]["runs"][0]["line"], "qvout:\\xff\\xfe");  // cpu.float
    ProcessResult shown = quintora({"show", "1", "--json"});
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    // The stored document equals the JSON file because run() escapes the texts once, before both
    // are made from the same document.
    EXPECT_EQ(nlohmann::json::parse(shown.out), doc);
}

// Three invocations into one store: the third's median lies outside the
// spread of the two before it, and compare judges a change by the earlier
// results of both sides once each has them.
TEST_F(RunCommand, ShowsTheSpreadOfEarlierResultsAndCompareUsesIt) {
    // The scores last for three invocations of three runs each, with the medians 1,000, 1,100 and
    // 1,300.
    modules_.addSealing("cpu",
                        {"1000", "1010", "990", "1100", "1110", "1090", "1300", "1310", "1290"});
    for (int i = 0; i < 2; ++i) ASSERT_EQ(run({"--only", "cpu.int"}).exitStatus, 0);
    ProcessResult third = run({"--only", "cpu.int"});
    ASSERT_EQ(third.exitStatus, 0) << third.err;
    EXPECT_NE(third.out.find("outside last 2 results: 1,000-1,100"), std::string::npos)
        << third.out;
    ProcessResult shown = quintora({"show", "2"});
    // Result 2 is set against the two others, 1 and 3, and its median of 1,100 lies between their
    // 1,000 and 1,300. That is why the next check wants no "outside".
    EXPECT_NE(shown.out.find("last 2 results: 1,000-1,300"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("outside last"), std::string::npos) << shown.out;

    // Result 2 against 3: the machine's results spread from 1,000 to 1,300.
    ProcessResult compared = quintora({"compare", "2", "3"});
    ASSERT_EQ(compared.exitStatus, 0) << compared.err;
    // 1,300 against 1,100 is 200 more, and 200 / 1,100 is 18.2 %. Both medians lie within 1,000 to
    // 1,300, so the change does not count as going beyond the earlier results.
    EXPECT_NE(compared.out.find("+18.2 % better, within earlier results"), std::string::npos)
        << compared.out;
    EXPECT_NE(compared.out.find("Earlier results: "), std::string::npos) << compared.out;
    ProcessResult json = quintora({"compare", "2", "3", "--json"});
    EXPECT_NE(json.out.find("\"rule\": \"earlier results\""), std::string::npos) << json.out;
}

// A name and tags follow the result into the store, its listings and
// comparisons; delete takes one result out, and only that one.
TEST_F(RunCommand, NamesTagsAndDelete) {
    modules_.addSealing("mem", {"5000", "5500"});
    // The ids that history lists, in its own order, which is newest first. `extra` carries the
    // filters.
    auto ids = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"history", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        ProcessResult r = quintora(args);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        std::vector<int> out;
        for (const auto& l : nlohmann::json::parse(r.out)) out.push_back(l["id"]);
        return out;
    };
    const std::string json = modules_ / "named.json";
    ProcessResult first = run({"--only", "mem", "--runs", "1", "--name", "before upgrade", "--tag",
                               "board=x570", "--tag", "os=debian 12", "--json", json});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    const auto doc = nlohmann::json::parse(testkit::contentOf(json));
    EXPECT_EQ(doc["name"], "before upgrade");
    EXPECT_EQ(doc["tags"], (nlohmann::json{{"board", "x570"}, {"os", "debian 12"}}));
    ASSERT_EQ(
        run({"--only", "mem", "--runs", "1", "--name", "after", "--tag", "board=b650"}).exitStatus,
        0);

    EXPECT_EQ(ids({}), (std::vector<int>{2, 1}));
    EXPECT_EQ(ids({"--tag", "board=x570"}), (std::vector<int>{1}));
    EXPECT_EQ(ids({"--tag", "board"}), (std::vector<int>{2, 1}));
    // Several --tag filters must all hold, and a key without a value matches any value: both
    // results have a board, but the first alone has an os as well.
    EXPECT_EQ(ids({"--tag", "board", "--tag", "os"}), (std::vector<int>{1}));
    EXPECT_EQ(ids({"--tag", "board=none"}), (std::vector<int>{}));
    ProcessResult history = quintora({"history"});
    const std::string firstStarted = doc["started"];
    EXPECT_TRUE(hasRow(history.out, "1 " + firstStarted)) << history.out;
    EXPECT_NE(history.out.find("before upgrade"), std::string::npos) << history.out;

    ProcessResult shown = quintora({"show", "1"});
    EXPECT_TRUE(
        shown.out.starts_with("result:         1\nname:           before upgrade\n"
                              "tags:           board=x570 os=debian 12\nstarted:"))
        << shown.out;

    ProcessResult compared = quintora({"compare", "before upgrade", "after"});
    ASSERT_EQ(compared.exitStatus, 0) << compared.err;
    // 5,500 / 5,000 is 1.10, so +10.0 %, and it counts as better because a higher mem score is
    // better.
    EXPECT_TRUE(hasRow(compared.out, "mem MB/s higher 5,000 5,500 1.10x faster, +10.0 % better,"))
        << compared.out;
    ProcessResult unknown = quintora({"compare", "before upgrade", "nothing of that name"});
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_NE(unknown.err.find("nothing of that name: no such file, and no stored result"),
              std::string::npos)
        << unknown.err;

    ProcessResult deleted = quintora({"delete", "1"});
    EXPECT_EQ(deleted.exitStatus, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "deleted result 1\n");
    // Deleting does not renumber: the second result keeps its id 2, and the id 1 is then unknown
    // to show and to a second delete.
    EXPECT_EQ(ids({}), (std::vector<int>{2}));
    EXPECT_EQ(quintora({"show", "1"}).exitStatus, 1);
    ProcessResult again = quintora({"delete", "1"});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.err.find("no result 1 in "), std::string::npos) << again.err;
    // 0 cannot be an id, since they begin at 1, so this is a usage error with status 2 and not the
    // 1 of a result that was not found.
    EXPECT_EQ(quintora({"delete", "0"}).exitStatus, 2);

    // Refused before anything runs.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--tag", "novalue"},
                                                {"--tag", "=v"},
                                                {"--name", "123"},
                                                {"--name", ""},
                                                {"--name", std::string(257, 'n')},
                                                {"--tag", "k=" + std::string(257, 'v')}}) {
        // The name of digits is among the refused ones: compare takes ids and names in the same
        // place, where "123" could not be told from an id.
        std::vector<std::string> args = {"--only", "mem", "--runs", "1"};
        args.insert(args.end(), bad.begin(), bad.end());
        ProcessResult r = run(args);
        EXPECT_EQ(r.exitStatus, 2) << bad[1];
        EXPECT_TRUE(r.err.starts_with("quintora: " + bad[0] + ": ")) << r.err;
    }
    // None of the refused runs left a result in the store.
    EXPECT_EQ(ids({}), (std::vector<int>{2}));
}

// A name typed with a byte that is not UTF-8 and one typed as its escape are
// two names: each is stored, listed, shown and found by what was typed.
TEST_F(RunCommand, NamesWithBytesThatAreNotUtf8AreKeptApart) {
    // The two runs get different scores, so that further down the median tells which of the two
    // results a name has found.
    modules_.addSealing("mem", {"5000", "5500"});
    ASSERT_EQ(run({"--only", "mem", "--runs", "1", "--name", "caf\xe9", "--tag", "site=l\xe9"})
                  .exitStatus,
              0);
    ASSERT_EQ(run({"--only", "mem", "--runs", "1", "--name", "caf\\xe9"}).exitStatus, 0);
    ProcessResult history = quintora({"history", "--json"});
    ASSERT_EQ(history.exitStatus, 0) << history.err;
    const nlohmann::json listed = nlohmann::json::parse(history.out);
    ASSERT_EQ(listed.size(), 2u);
    // The newest result comes first, so index 1 is the first run, whose byte 0xe9 became \xe9. The
    // second run was given those four characters as text; its backslash was doubled on the way in,
    // and so the two stored names differ.
    EXPECT_EQ(listed[1]["name"], "caf\\xe9");
    EXPECT_EQ(listed[1]["tags"], (nlohmann::json{{"site", "l\\xe9"}}));
    EXPECT_EQ(listed[0]["name"], "caf\\\\xe9");
    // The first run measured 5000, the second 5500.
    for (const auto& [typed, median] :
         {std::pair<std::string, double>{"caf\xe9", 5000}, {"caf\\xe9", 5500}}) {
        // The typed name is the first side, so its median stands in the first cell of the row. In
        // the first pass result 1 is compared with itself, which does not matter for this check.
        ProcessResult compared = quintora({"compare", "--format", "json", typed, "1"});
        ASSERT_EQ(compared.exitStatus, 0) << compared.err;
        const nlohmann::json out = nlohmann::json::parse(compared.out);
        EXPECT_EQ(out["rows"][0]["cells"][0]["median"], median) << typed;
    }
    // The filter is typed with the raw byte while the store holds its escape, so history has to
    // escape what was typed before it compares.
    ProcessResult tagged = quintora({"history", "--json", "--tag", "site=l\xe9"});
    ASSERT_EQ(tagged.exitStatus, 0) << tagged.err;
    EXPECT_EQ(nlohmann::json::parse(tagged.out).size(), 1u);
}

TEST_F(RunCommand, VerifyReportsAnUnreadableStandardInput) {
    // Two ways in which reading fails: with <&- there is no descriptor to read from, while </
    // opens the root directory, which opens but cannot be read. No line is among the arguments, so
    // verify turns to standard input.
    for (const char* redirection : {"<&-", "</"}) {
        ProcessResult r = throughShell(
            "", redirection,
            {"verify", "--keys", QUINTORA_TEST_KEYS, "--module", "cpu", "--checksum", "x"});
        EXPECT_EQ(r.exitStatus, 2) << redirection;
        EXPECT_TRUE(r.err.starts_with("quintora: cannot read standard input: ")) << r.err;
    }
}

TEST_F(RunCommand, OpenClPlatformsAreListedAndNoneIsFine) {
    modules_.addSealing("gpu", {"0"});
    testkit::writeFile(modules_ / "icd.conf",
                       "platform TestPlatform\ndevice 4 8 256 1073741824 Test Vendor\n"
                       "device 2 4 256 1073741824 Test Vendor\n");
    const std::string test = "OCL_ICD_VENDORS=" QUINTORA_TEST_ICD_VENDORS;
    const std::string none = "OCL_ICD_VENDORS=" QUINTORA_NO_ICD_VENDORS;
    // Where the probe found no device, the progress says what the first
    // graphics run does instead of promising three.
    struct Case {
        std::string vendors, line;
        std::size_t platforms;
        const char* progress;
    } cases[] = {
        {test, "OpenCL:         TestPlatform: test device 1 (gpu), test device 2 (cpu)\n", 1,
         "\r\033[Kgpu (1 of 1): run 1 of 3, "},
        {none, "OpenCL:         no platform found\n", 0,
         "\r\033[Kgpu (1 of 1): looking for a GPU, "},
    };
    for (const Case& c : cases) {
        ProcessOptions options;
        // These come before the fixture's own OCL_ICD_VENDORS, which withTestEnvironment() appends
        // after them.
        options.extraEnv = {c.vendors, "QUINTORA_TEST_ICD_CONFIG=" + (modules_ / "icd.conf")};
        ProcessResult r = run({"--only", "gpu", "--json", "-", "--progress", "always"}, options);
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        // With two devices found, the line counts "run 1 of 3". Without a platform the list is
        // empty, which noGraphicsDevice() takes as no device, so the first run is announced as a
        // search for a GPU.
        EXPECT_NE(r.err.find(c.progress), std::string::npos) << r.err;
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["machine"]["opencl_platforms"].size(), c.platforms);
    }
}

// The real memory module, once: the whole road from start to verified score.
TEST(RunCommandWithRealModules, MeasuresAndVerifies) {
    // Takes the place of the fixture's data folder, so that the saved result does not end up in
    // the store of the person who runs the test.
    testkit::ScratchDir home("run-real");
    ProcessOptions options;
    options.extraEnv = {"XDG_DATA_HOME=" + home.path()};
    ProcessResult r = testkit::runProgram(
        "quintora",
        {"run", "--keys", QUINTORA_TEST_KEYS, "--settle", "0", "--only", "mem", "--runs", "1"},
        options);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    // The score depends on the machine, so the check covers the end of the row: the unit, the
    // direction and the "yes" of a verified line.
    EXPECT_NE(r.out.find("  MB/s  higher  yes"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quintora::host

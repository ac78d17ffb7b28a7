// How quintora answers a command line typed wrong, or a call for help.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "testing/runner/stand_ins.h"
#include "testing/support.h"

namespace quintora::host {
namespace {

using platform::ProcessResult;
using testkit::runProgram;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(UsageErrors, OneWordingPerKindAndAPointerToTheCommandsHelp) {
    // Each row is a whole command line with the answer expected. A word that is not a command
    // leaves the help at plain "quintora", whereas "help shw" gets as far as the help subcommand,
    // so the pointer names "quintora help". The last row lists the commands in the order they were
    // added and must follow when one is added or removed.
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the first line, without "quintora: "
        std::string help;     // the command named in the "Try" line
    } cases[] = {
        {{"runn"}, "unknown command 'runn' (did you mean run?)", "quintora"},
        {{"hstory"}, "unknown command 'hstory' (did you mean history?)", "quintora"},
        {{"frobnicate"}, "unknown command 'frobnicate'", "quintora"},
        {{"help", "shw"}, "unknown command 'shw' (did you mean show?)", "quintora help"},
        {{"run", "--onyl", "cpu.int"},
         "unexpected arguments: --onyl cpu.int (did you mean --only?)",
         "quintora run"},
        {{"history", "--limt=3"},
         "unexpected argument: --limt=3 (did you mean --limit?)",
         "quintora history"},
        {{"run", "--runs", "abc"}, "--runs: 'abc' is not a number", "quintora run"},
        {{"run", "--runs", "2.5"}, "--runs: '2.5' is not a whole number", "quintora run"},
        {{"run", "--max-cv", "-1"}, "--max-cv: -1 is out of range (at least 0)", "quintora run"},
        {{"run", "--max-cv", "many"}, "--max-cv: 'many' is not a number", "quintora run"},
        {{"history", "--limit", "0"},
         "--limit: 0 is out of range (at least 1)",
         "quintora history"},
        {{"run", "--only", "a", "--only", "b"}, "--only is given more than once", "quintora run"},
        {{"show"}, "id is required", "quintora show"},
        {{},
         "a command is required: run, verify, history, show, compare, import, export, "
         "delete, report, backup, serve, help",
         "quintora"},
    };
    for (const Case& c : cases) {
        ProcessResult r = runProgram("quintora", c.args);
        EXPECT_EQ(r.exitStatus, 2) << c.message;
        // The whole of stderr is compared, so a stray extra line or a usage dump fails the test as
        // surely as a wrong message.
        EXPECT_EQ(r.err, "quintora: " + c.message + "\nTry '" + c.help +
                             " --help' for more information.\n");
        // Nothing may reach stdout, where a script would take it for a result.
        EXPECT_EQ(r.out, "");
    }
}

// Every bounded option says its bounds, as its row declares them, when a
// value falls below them.
TEST(UsageErrors, EachBoundedOptionRefusesWhatIsOutsideItsRange) {
    // The range text serves twice: it is the wording expected in the message, and the value past
    // the top is made from it. A changed bound therefore needs a change in this table alone.
    const struct Case {
        const char* command;
        const char* option;
        const char* range;
    } cases[] = {
        {"run", "--runs", "1 to 1000"},
        {"run", "--max-runs", "1 to 1000"},
        {"run", "--max-cv", "at least 0"},
        {"run", "--max-time", "0 to 86400"},
        {"run", "--settle", "0 to 86400"},
        {"run", "--threads", "1 to 4096"},
        {"history", "--limit", "at least 1"},
        {"export", "--last", "at least 1"},
        {"report", "--last", "at least 1"},
        {"serve", "--challenge-ttl", "1 to 604800"},
        {"serve", "--max-runs", "1 to 100"},
        {"serve", "--max-body", "1024 to 1073741824"},
        {"serve", "--threads", "1 to 256"},
        {"serve", "--max-connections", "1 to 1000000"},
        {"serve", "--max-connections-per-address", "1 to 1000000"},
        {"serve", "--body-budget", "1024 to 1099511627776"},
        {"serve", "--head-seconds", "0.1 to 3600"},
        {"serve", "--body-min-rate", "1 to 1e+12"},
        {"serve", "--idle-seconds", "0.1 to 3600"},
        {"serve", "--drain-seconds", "0 to 3600"},
        {"serve", "--challenge-rate", "0 to 1e+09"},
    };
    for (const Case& c : cases) {
        // Past the top, where there is one; -1 is below every bottom.
        std::vector<std::string> values = {"-1"};
        const std::string range = c.range;
        // A range worded "at least" has no " to " and is tried with -1 alone.
        if (const std::size_t to = range.find(" to "); to != std::string::npos) {
            // Appending a digit to the top puts the value above it: "1 to 1000" gives 10001, "0.1
            // to 3600" gives 36001, and "1 to 1e+12" gives 1e+121. The largest whole-number top,
            // 1099511627776, still fits a long long with the added digit, so the message names the
            // range rather than reporting a number too big to read.
            values.push_back(range.substr(to + 4) + "1");
        }
        for (const std::string& value : values) {
            ProcessResult r =
                runProgram("quintora", {c.command, std::string(c.option) + "=" + value});
            EXPECT_EQ(r.exitStatus, 2) << c.option;
            // For --runs this expects "quintora: --runs: 10001 is out of range (1 to 1000)" and a
            // line end. Just the start is compared, because the pointer to --help follows.
            EXPECT_TRUE(r.err.starts_with("quintora: " + std::string(c.option) + ": " + value +
                                          " is out of range (" + range + ")\n"))
                << c.command << " " << c.option << ": " << r.err;
        }
    }
}

// The words of text, one space between each.
std::string flat(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    // Extraction splits at line ends as well as spaces, so a description reads the same however
    // the help wrapped it. Text with no words gives an empty string.
    for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

TEST(Help, UnderTheFullCommandNameWithOneValueNamePerKind) {
    ProcessResult version = runProgram("quintora", {"-V"});
    EXPECT_EQ(version.exitStatus, 0);
    // The short and long forms are compared with each other, so the version number itself need not
    // be written here.
    EXPECT_EQ(version.out, runProgram("quintora", {"--version"}).out);
    EXPECT_TRUE(version.out.starts_with("quintora ")) << version.out;

    ProcessResult alone = runProgram("quintora", {"help"});
    EXPECT_EQ(alone.exitStatus, 0);
    // The help command and the --help option are two ways to the same text, here for the program
    // and in the loop below for the subcommands.
    EXPECT_EQ(alone.out, runProgram("quintora", {"--help"}).out);
    EXPECT_TRUE(contains(alone.out, "Usage: quintora [OPTIONS] SUBCOMMAND")) << alone.out;

    for (const char* command : {"run", "verify", "history", "show", "compare", "import", "export",
                                "delete", "report", "serve"}) {
        ProcessResult help = runProgram("quintora", {"help", command});
        EXPECT_EQ(help.exitStatus, 0) << command;
        EXPECT_EQ(help.out, runProgram("quintora", {command, "--help"}).out) << command;
        EXPECT_TRUE(contains(help.out, std::string("Usage: quintora ") + command + " "))
            << help.out;
        // These are CLI11's own type names and the way it prints choices and ranges. One of them
        // in the help means an option was added without a value name of its own.
        for (const char* raw : {" TEXT ", " INT", " UINT", " FLOAT", ":{", " [1 - "}) {
            if (std::string(command) == "verify" && std::string(raw) == " TEXT ") continue;
            EXPECT_FALSE(contains(help.out, raw)) << command << " shows" << raw << ":\n"
                                                  << help.out;
        }
        // In the table of defaults below, verify has no --db at all and the --db of serve has no
        // default.
        if (std::string(command) != "verify" && std::string(command) != "serve") {
            EXPECT_TRUE(contains(help.out, "--db FILE ")) << help.out;
        }
        // Every --keys says the same of its default, wrapped wherever the width falls.
        if (contains(help.out, "--keys")) {
            EXPECT_TRUE(contains(flat(help.out), "(default: the installed or build key file)"))
                << help.out;
        }
    }
    // Checked outside the loop because, of the commands here, run is the one that takes --submit.
    EXPECT_TRUE(contains(runProgram("quintora", {"run", "--help"}).out, "--submit URL "));
}

// The entry of an option (or positional) in a help: its name column and its
// description, the words one space apart; empty when the help has none.
std::string entryOf(const std::string& help, const std::string& option) {
    std::istringstream lines(help);
    std::string entry;
    bool in = false;
    for (std::string line; std::getline(lines, line);) {
        // An entry starts after exactly two spaces; wrapped description lines are indented further
        // and headings not at all. The size test comes before line[2] is read.
        const bool starts = line.starts_with("  ") && line.size() > 2 && line[2] != ' ';
        if (starts) {
            // The name column ends at the next space and may hold several names, as "-V,--version"
            // does. Asking for the comma before a later name makes whole names match, so "file" is
            // not found in a longer name that ends the same way.
            const std::string names = line.substr(2, line.find(' ', 2) - 2);
            in = names == option || names.ends_with("," + option);
        }
        // The flag holds until another entry starts, which gathers the wrapped lines of the
        // description too.
        if (in) entry += line + "\n";
    }
    // An option that was never found leaves entry empty, and flat keeps it so; the test below
    // relies on that to report a missing option.
    return flat(entry);
}

// Every option of every command, with the default its help says: the value
// the command really starts from (a changed default must change this table),
// shown one way everywhere; "" for an option without one.
TEST(Help, EachOptionShowsTheDefaultItReallyHasOneWay) {
    const std::string keys = "the installed or build key file";
    const std::string store = "$XDG_DATA_HOME/quintora/results.db";
    // Command, then option or positional, then the default as printed. The comparison runs both
    // ways: what is listed here must be in the help, and what is in the help must be listed here,
    // so a new option needs a row.
    const std::map<std::string, std::map<std::string, std::string>> defaults = {
        {"run",
         {{"--only", "all"},
          {"--runs", "3, for mem 7"},
          {"--max-runs", "twice --runs"},
          {"--max-cv", "3"},
          {"--max-time", "180"},
          {"--settle", "5"},
          {"--order", "interleaved"},
          {"--threads", "the processors this process may use"},
          {"--disk-path", "the current directory"},
          {"--json", ""},
          {"--progress", "auto"},
          {"--keys", keys},
          {"--db", store},
          {"--no-save", ""},
          {"--name", ""},
          {"--tag", ""},
          {"--submit", ""}}},
        {"verify",
         {{"--module", ""}, {"--checksum", ""}, {"--keys", keys}, {"--json", ""}, {"line", ""}}},
        {"history", {{"--tag", ""}, {"--limit", "20"}, {"--json", ""}, {"--db", store}}},
        {"show", {{"id", ""}, {"--json", ""}, {"--verify", ""}, {"--keys", keys}, {"--db", store}}},
        {"compare",
         {{"results", ""},
          {"--format", "text"},
          {"--json", ""},
          {"--keys", keys},
          {"--db", store}}},
        {"import", {{"file", ""}, {"--keys", keys}, {"--unverified", ""}, {"--db", store}}},
        {"export",
         {{"results", ""},
          {"--tag", ""},
          {"--last", ""},
          {"--all", ""},
          {"--format", "json"},
          {"--db", store}}},
        {"delete", {{"id", ""}, {"--db", store}}},
        {"report",
         {{"results", ""},
          {"--tag", ""},
          {"--last", ""},
          {"--all", ""},
          {"--output", ""},
          {"--keys", keys},
          {"--db", store}}},
        {"backup", {{"file", ""}, {"--db", store}}},
        {"serve",
         {{"--listen", "127.0.0.1:8080"},
          {"--metrics-listen", ""},
          {"--db", ""},
          {"--keys", keys},
          {"--challenge-ttl", "1800"},
          {"--max-runs", "6"},
          {"--admin-token-sha256", ""},
          {"--max-body", "1048576"},
          {"--tls-cert", ""},
          {"--tls-key", ""},
          {"--threads", "16"},
          {"--max-connections", "10000"},
          {"--max-connections-per-address", "256"},
          {"--body-budget", "268435456"},
          {"--head-seconds", "10"},
          {"--body-min-rate", "16384"},
          {"--idle-seconds", "30"},
          {"--drain-seconds", "10"},
          {"--challenge-rate", "60"},
          {"--trusted-proxy", ""}}},
        {"help", {{"command", ""}}},
    };
    for (const auto& [command, options] : defaults) {
        // The help is fetched once per command and then searched for each of its options.
        const std::string help = runProgram("quintora", {command, "--help"}).out;
        for (const auto& [option, value] : options) {
            const std::string entry = entryOf(help, option);
            // This ends the whole test at the first missing entry, since the checks after it would
            // say nothing useful about empty text.
            ASSERT_FALSE(entry.empty()) << command << " has no " << option << ":\n" << help;
            if (value.empty()) {
                EXPECT_FALSE(contains(entry, "default")) << command << ": " << entry;
            } else {
                // The default has to close the description, so the entry for --runs must end with
                // " (default: 3, for mem 7)".
                EXPECT_TRUE(entry.ends_with(" (default: " + value + ")"))
                    << command << ": " << entry;
                // The first and the last "default" being the same one means the word appears once,
                // so the description does not state it a second time in other words.
                EXPECT_EQ(entry.find("default"), entry.rfind("default")) << entry;
            }
        }
        // Every entry is in the table, and none says its default another way.
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);) {
            // The same rule for where an entry starts as in entryOf; the two must stay in step, or
            // entries would be skipped here that are found there.
            if (!line.starts_with("  ") || line.size() < 3 || line[2] == ' ') continue;
            const std::string names = line.substr(2, line.find(' ', 2) - 2);
            // Takes the last name of the column: "-V,--version" gives "--version". With no comma
            // rfind returns npos, and adding 1 wraps to 0, which keeps the whole name.
            const std::string name = names.substr(names.rfind(',') + 1);
            // Left out of the table because it is common to the commands and has no default to
            // show.
            if (name == "--help") continue;
            EXPECT_TRUE(options.contains(name)) << command << " " << name << " is not in the table";
            // "--max-runs N=6": a default beside the value's name.
            const std::string column = line.substr(0, line.find("  ", 2));
            // A capital after '=' is part of a value name such as KEY=VALUE and is allowed;
            // anything else, like the 6 in N=6, is a default. The column is cut at the first
            // double space so that descriptions are not searched.
            EXPECT_FALSE(std::regex_search(column, std::regex("=[^A-Z]")))
                << command << ": " << line;
        }
    }
}

// What a run with no options records of how it was asked for is what the
// help says it starts from.
TEST(Help, TheDefaultsShownAreThoseARunUses) {
    testkit::StandIns modules;
    // One module for each kind of run count the help mentions: the general one, seen through
    // cpu.int, and the separate one for mem.
    modules.addSealing("cpu", {"1000"});
    modules.addSealing("mem", {"2000"});
    const std::string json = modules / "result.json";
    platform::ProcessOptions env;
    // Points the data directory into the test's own, away from the results of whoever runs the
    // tests.
    env.extraEnv = {"XDG_DATA_HOME=" + modules.dir() + "/data",
                    "OCL_ICD_VENDORS=" QUINTORA_NO_ICD_VENDORS};
    // No waiting for a quiet machine: the tests share it with others.
    ProcessResult r = platform::runProcess(
        {modules.copyQuintora(), "run", "--keys", QUINTORA_TEST_KEYS, "--settle", "0", "--only",
         "cpu.int,mem", "--no-save", "--json", json},
        env);
    // A failed run may leave no JSON behind, so stop here and show its stderr rather than fail on
    // parsing.
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const nlohmann::json settings = nlohmann::json::parse(testkit::contentOf(json))["settings"];
    const std::string help = runProgram("quintora", {"run", "--help"}).out;
    auto shown = [&](const std::string& option) {
        const std::string entry = entryOf(help, option);
        const std::size_t at = entry.rfind("(default: ");
        // "(default: " is 10 characters and the closing bracket one more: for "(default: 3)" the
        // length is 12 - 11 = 1, leaving "3". An entry without a default is returned whole, so
        // that a mismatch shows it.
        return at == std::string::npos ? entry : entry.substr(at + 10, entry.size() - at - 11);
    };
    // Compared as numbers, so "3" in the help agrees with 3.0 in the JSON. --settle is not
    // compared, as the run above was given a value for it.
    EXPECT_EQ(std::stod(shown("--max-cv")), settings["max_cv_percent"].get<double>());
    EXPECT_EQ(std::stod(shown("--max-time")), settings["max_time_seconds"].get<double>());
    EXPECT_EQ(shown("--order"), settings["order"]);
    const nlohmann::json& runs = settings["measurement_runs"];
    // Rebuilds the help's phrase from the recorded counts: 3 for cpu.int and 7 for mem give "3,
    // for mem 7".
    EXPECT_EQ(shown("--runs"), runs["cpu.int"].dump() + ", for mem " + runs["mem"].dump());
}

}  // namespace
}  // namespace quintora::host

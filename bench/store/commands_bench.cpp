// The store's commands as a person runs them, on a store of many results:
// `history`, `show`, `compare` by name and by id, `report` of the latest 50, each against the time
// a person still calls instant, and paired round by round with the floor every command pays
// (starting quintora: `quintora --version`), so that what the store costs shows apart from the
// machine's speed at starting programs.
//
//   store-commands-bench [-n RESULTS] [-r ROUNDS] [-d STORE]
//   default 100000 results, 5 rounds; the store is built once per call, or
//   kept in STORE and used again when that file exists.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/store/fill.h"
#include "bench/timing.h"
#include "platform/process.h"
#include "store/store.h"
#include "testing/scratch.h"

namespace quintora::bench {
namespace {

constexpr int kBatch = 1'000;
constexpr int kNamedEvery = 1'000;  // every thousandth result has a name

struct Options {
    int results = 100'000;
    int rounds = 5;
    std::string store;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int opt; (opt = ::getopt(argc, argv, "n:r:d:")) != -1;) {
        if (opt == 'n') o.results = std::stoi(optarg);
        if (opt == 'r') o.rounds = std::stoi(optarg);
        if (opt == 'd') o.store = optarg;
        if (opt == '?') std::exit(2);
    }
    return o;
}

struct Command {
    std::string label;
    std::vector<std::string> args;
    double targetMs;
};

double runMs(const std::string& quintora, const std::string& db, const Command& c) {
    std::vector<std::string> argv = {quintora};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    if (!db.empty()) argv.insert(argv.end(), {"--db", db});
    platform::ProcessResult r;
    const double seconds = secondsOf([&] { r = platform::runProcess(argv); });
    if (r.exitStatus != 0) {
        std::fprintf(stderr, "%s failed (%d): %s\n", c.label.c_str(), r.exitStatus, r.err.c_str());
        std::exit(1);
    }
    return seconds * 1000;
}

std::string besideThisProgram(const char* argv0, const std::string& name) {
    return (std::filesystem::absolute(argv0).parent_path().parent_path() / "bin" / name).string();
}

}  // namespace
}  // namespace quintora::bench

int main(int argc, char** argv) {
    using namespace quintora;
    const bench::Options o = bench::parse(argc, argv);
    testkit::ScratchDir dir("store-commands-bench");
    const std::string db = o.store.empty() ? dir / "results.db" : o.store;
    if (!std::filesystem::exists(db)) {
        store::Store s(store::openSqlite(db));
        bench::fill(s, o.results, bench::kBatch, [](result::Document& doc, int i) {
            if (i % bench::kNamedEvery == 0)
                doc.name = "box-" + std::to_string(i / bench::kNamedEvery);
            doc.tags["site"] = "lab-" + std::to_string(i % 7);
        });
    }
    const std::string newest = std::to_string(o.results), oldest = "1";
    const std::string name = "box-" + std::to_string((o.results - 1) / bench::kNamedEvery / 2);
    const std::vector<bench::Command> commands = {
        {"history", {"history"}, 100},
        {"history --limit 20000", {"history", "--limit", "20000"}, 500},
        {"show ID", {"show", newest}, 100},
        {"compare ID ID", {"compare", oldest, newest}, 100},
        {"compare NAME ID", {"compare", name, newest}, 100},
        {"report --last 50", {"report", "--last", "50", "-o", dir / "report.html"}, 100},
    };
    const std::string ours = bench::besideThisProgram(argv[0], "quintora");
    std::printf("%d results, %d rounds (medians, ms)\n", o.results, o.rounds);
    const bench::Command floor{"--version", {"--version"}, 0};
    std::printf("%-24s %10s %10s %8s %8s\n", "command", "ms", "start ms", "ratio", "target");
    for (const bench::Command& c : commands) {
        std::vector<double> mine, start;
        for (int r = 0; r < o.rounds; ++r) {
            mine.push_back(bench::runMs(ours, db, c));
            start.push_back(bench::runMs(ours, "", floor));
        }
        const double m = bench::median(mine), f = bench::median(start);
        std::printf("%-24s %10.1f %10.1f %8.1f %8.0f%s\n", c.label.c_str(), m, f, m / f, c.targetMs,
                    m <= c.targetMs ? "" : "  (over)");
    }
    return 0;
}

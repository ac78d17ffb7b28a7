// Processes writing one database: a writer killed in the middle of a save, and
// two writers saving at once.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "platform/process.h"
#include "store/store.h"
#include "testing/compare/fixture.h"
#include "testing/scratch.h"

namespace quintora::store {
namespace {

// Puts the helper program's path in front, so callers give only its arguments: the database, the
// mode and what the mode needs.
platform::ProcessResult writer(std::vector<std::string> args) {
    args.insert(args.begin(), QUINTORA_STORE_TEST_WRITER);
    return platform::runProcess(args);
}

std::int64_t count(Connection& c, const std::string& table) {
    return std::get<std::int64_t>(c.query("SELECT COUNT(*) FROM " + table).at(0).at(0));
}

TEST(StoreWriters, AWriterKilledInTheMiddleOfASaveLeavesNoPartOfIt) {
    testkit::ScratchDir dir("writers");
    const std::string db = dir / "results.db";
    // A result committed before the kills, to show that they cost no earlier data.
    Store(openSqlite(db)).save(compare::fixture::documentOf("complete", {1, 2, 3}, {4, 5, 6}));
    // After the result's row, and after its medians.
    for (const char* table : {"results", "medians"}) {
        auto r = writer({db, "crash-after", table});
        // Checking the signal proves that the writer died where it was meant to; one that finished
        // or failed by itself would make the checks below meaningless.
        EXPECT_EQ(r.signal, SIGKILL) << table << ": " << r.err;
    }
    Store s(openSqlite(db));
    auto listed = s.list({});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].hostName, "complete");
    Connection& c = s.connection();
    EXPECT_EQ(count(c, "results"), 1);
    // Both medians belong to the complete result; rows left by a killed writer would raise the
    // count.
    EXPECT_EQ(count(c, "medians"), 2);
    EXPECT_EQ(c.query("PRAGMA integrity_check").at(0).at(0), Value(std::string("ok")));
    // A further save shows that the dead writers left no lock behind.
    EXPECT_TRUE(s.load(s.save(compare::fixture::documentOf("after", {1, 2, 3}, {4, 5, 6}))));
}

TEST(StoreWriters, TwoWritersSavingAtOnceBothKeepEveryResult) {
    testkit::ScratchDir dir("writers");
    // A new file: both writers also race to create the schema.
    const std::string db = dir / "results.db";
    constexpr int kEach = 25;
    auto start = [&](const char* label) {
        // writer() returns only when its process has ended, so each gets a thread. label is
        // captured by value because it is a parameter of start, which has returned by the time the
        // thread reads it.
        return std::async(std::launch::async, [&db, &dir, label] {
            return writer({db, "save-many", std::to_string(kEach), label, dir.path()});
        });
    };
    auto a = start("A");
    auto b = start("B");
    // The writers report with their ready files and are released together by the go file. After
    // the deadline go is written regardless, so a writer that never got ready shows up as a failed
    // check and not as an endless wait here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (
        !(std::filesystem::exists(dir / "A.ready") && std::filesystem::exists(dir / "B.ready")) &&
        std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    testkit::writeFile(dir / "go", "");
    for (auto* f : {&a, &b}) {
        auto r = f->get();
        EXPECT_EQ(r.exitStatus, 0) << r.err;
    }

    Store s(openSqlite(db));
    Filter all;
    // Well above the 50 results expected, so that the limit cannot hide one.
    all.limit = 1000;
    std::set<std::string> hosts;
    for (const result::Listed& l : s.list(all)) hosts.insert(l.hostName);
    // The set drops repeated names, so 50 entries mean 50 different results; the loop then looks
    // for each by name.
    EXPECT_EQ(hosts.size(), 2u * kEach);
    for (const char* label : {"A", "B"}) {
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(hosts.count(std::string(label) + "-" + std::to_string(i)), 1u);
        }
    }
}

}  // namespace
}  // namespace quintora::store

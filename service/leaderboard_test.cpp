// The leaderboard's order, in both directions of "better", and its ties: from
// results saved in a store, through its query, to the boards.
#include "service/leaderboard.h"

#include <gtest/gtest.h>

#include "testing/scratch.h"
#include "testing/service/documents.h"
#include "testing/support.h"

namespace quintora::service {
namespace {

// One result to save: the processor model it names and the one value given for the tested metric,
// which is expected back as its median.
struct Saved {
    std::string model;
    std::uint64_t median;
};

struct Expected {
    std::string model;
    double median;
    std::int64_t id;  // results are numbered as they were saved, from 1
    int results;
};

// Saves the results in the order given, so that the first gets id 1, then returns the entries of
// the board under the key. The directory is declared before the store, so the store is destroyed
// first.
std::vector<Entry> boardFor(const std::string& key, const std::vector<Saved>& saved) {
    testkit::ScratchDir dir("leaderboard");
    store::Store s(store::openSqlite(dir / "r.db"));
    for (const Saved& r : saved) {
        // "mem": another board, which must not mix in.
        result::Document doc = testdoc::document(
            testdoc::challenge(), {{key, {r.median}}, {"mem", {1}}}, testkit::buildKeys());
        doc.machine["cpu_model"] = r.model;
        s.save(doc);
    }
    for (const Board& b : leaderboard(s.bestByProcessor())) {
        if (b.key == key) return b.entries;
    }
    // No board has the key; the caller's size check then fails.
    return {};
}

// In the first case A's 10, B's 30 and A's 20 get ids 1, 2 and 3. Higher wins, so B leads with 30
// from result 2, and A follows with 20 from result 3 and a count of 2, since both its results have
// the metric.
TEST(Leaderboard, BestFirstInTheMetricsDirectionTiesToTheOlderResult) {
    struct Case {
        std::string name, key;  // cpu.int: higher is better; cpu.argon2: lower
        std::vector<Saved> saved;
        std::vector<Expected> board;
    } cases[] = {
        {"higher wins",
         "cpu.int",
         {{"A", 10}, {"B", 30}, {"A", 20}},
         {{"B", 30, 2, 1}, {"A", 20, 3, 2}}},
        {"lower wins",
         "cpu.argon2",
         {{"A", 10}, {"B", 30}, {"A", 20}},
         {{"A", 10, 1, 2}, {"B", 30, 2, 1}}},
        {"a tie within a model goes to the older result",
         "cpu.int",
         {{"A", 40}, {"A", 50}, {"A", 50}},
         {{"A", 50, 2, 3}}},
        {"the same where lower is better",
         "cpu.argon2",
         {{"A", 6}, {"A", 5}, {"A", 5}},
         {{"A", 5, 2, 3}}},
        {"models with the same figure in name order",
         "cpu.argon2",
         {{"Zeta", 5}, {"Alpha", 5}},
         {{"Alpha", 5, 2, 1}, {"Zeta", 5, 1, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<Entry> board = boardFor(c.key, c.saved);
        // Stops the test on a wrong size, as the loop below indexes both lists by the board's
        // size.
        ASSERT_EQ(board.size(), c.board.size()) << c.name;
        for (std::size_t i = 0; i < board.size(); ++i) {
            EXPECT_EQ(board[i].subject, c.board[i].model) << c.name << " #" << i;
            EXPECT_EQ(board[i].median, c.board[i].median) << c.name << " #" << i;
            EXPECT_EQ(board[i].resultId, c.board[i].id) << c.name << " #" << i;
            EXPECT_EQ(board[i].results, c.board[i].results) << c.name << " #" << i;
        }
    }
}

}  // namespace
}  // namespace quintora::service

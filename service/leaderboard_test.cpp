// The leaderboard's order, in both directions of "better", and its ties.
#include "service/leaderboard.h"

#include <gtest/gtest.h>

namespace quintora::service {
namespace {

struct Stored {
    std::int64_t id;
    std::string model;
    double median;
};

struct Expected {
    std::string model;
    double median;
    std::int64_t id;
    int results;
};

std::vector<Entry> boardFor(const std::string& key, const std::vector<Stored>& stored) {
    std::vector<store::Listed> listed;
    for (const Stored& s : stored) {
        // "mem": another board, which must not mix in.
        listed.emplace_back();
        listed.back().id = s.id;
        listed.back().processorModel = s.model;
        listed.back().medians = {{key, s.median}, {"mem", 1.0}};
    }
    for (const Board& b : leaderboard(listed)) {
        if (b.key == key) return b.entries;
    }
    return {};
}

TEST(Leaderboard, BestFirstInTheMetricsDirectionTiesToTheOlderResult) {
    struct Case {
        std::string name, key;  // cpu.int: higher is better; cpu.argon2: lower
        std::vector<Stored> stored;
        std::vector<Expected> board;
    } cases[] = {
        {"higher wins",
         "cpu.int",
         {{1, "A", 10}, {2, "B", 30}, {3, "A", 20}},
         {{"B", 30, 2, 1}, {"A", 20, 3, 2}}},
        {"lower wins",
         "cpu.argon2",
         {{1, "A", 10}, {2, "B", 30}, {3, "A", 20}},
         {{"A", 10, 1, 2}, {"B", 30, 2, 1}}},
        {"a tie within a model goes to the older result, whatever the order read",
         "cpu.int",
         {{9, "A", 50}, {4, "A", 50}, {7, "A", 40}},
         {{"A", 50, 4, 3}}},
        {"the same for lower is better",
         "cpu.argon2",
         {{9, "A", 5}, {4, "A", 5}, {2, "A", 6}},
         {{"A", 5, 4, 3}}},
        {"models with the same figure in name order",
         "cpu.argon2",
         {{1, "Zeta", 5}, {2, "Alpha", 5}},
         {{"Alpha", 5, 2, 1}, {"Zeta", 5, 1, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<Entry> board = boardFor(c.key, c.stored);
        ASSERT_EQ(board.size(), c.board.size()) << c.name;
        for (std::size_t i = 0; i < board.size(); ++i) {
            EXPECT_EQ(board[i].processorModel, c.board[i].model) << c.name << " #" << i;
            EXPECT_EQ(board[i].median, c.board[i].median) << c.name << " #" << i;
            EXPECT_EQ(board[i].resultId, c.board[i].id) << c.name << " #" << i;
            EXPECT_EQ(board[i].results, c.board[i].results) << c.name << " #" << i;
        }
    }
}

}  // namespace
}  // namespace quintora::service

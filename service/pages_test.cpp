#include "service/pages.h"

#include <gtest/gtest.h>

#include "report/chart.h"
#include "result/json.h"
#include "testing/hostile.h"

namespace quintora::service {
namespace {

// Every string the schema allows, from a document made from the schema.
TEST(ResultPage, EscapesEveryTextTheSchemaAllows) {
    std::vector<std::string> paths;
    const result::Document doc = result::fromJson(testkit::hostileDocument(paths));
    const std::string html = resultPage(7, doc);
    EXPECT_EQ(html.find(testkit::kHostileMark), std::string::npos)
        << html.substr(html.find(testkit::kHostileMark) - 200, 400);
    // What the page shows of them, escaped: the run's error and start among them.
    for (const std::string& path : paths) {
        if (path.starts_with("settings") || path.ends_with(".line")) continue;
        EXPECT_NE(html.find(report::escapeHtml("<x-" + path + ">")), std::string::npos) << path;
    }
}

TEST(LeaderboardPage, NamesWhatEachBoardRanksAndEscapesIt) {
    const std::vector<store::Best> best = {{"gpu", "score", "<x-device>", 70, 2, 2},
                                           {"gpu", "score", "Other GPU", 60, 3, 1},
                                           {"mem", "score", "CPU B", 20, 2, 1}};
    const std::vector<Board> boards = leaderboard(best);
    ASSERT_EQ(boards.size(), 2u);
    const std::string html = leaderboardPage(boards, 3);
    EXPECT_EQ(html.find("<x-"), std::string::npos);
    EXPECT_LT(html.find("&lt;x-device&gt;"), html.find("Other GPU"));
    EXPECT_NE(html.find("<th>graphics device</th>"), std::string::npos);
    EXPECT_NE(html.find("<th>processor model</th>"), std::string::npos);
    // Against the board's best by its better direction.
    EXPECT_NE(html.find(">1.17x slower<"), std::string::npos);
}

}  // namespace
}  // namespace quintora::service

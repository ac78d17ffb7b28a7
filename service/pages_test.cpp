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

TEST(Leaderboard, RanksTheGraphicsMeasurementByDeviceAndEscapesIt) {
    const std::vector<store::Listed> listed = {
        {1, "2026-12-21T10:00:00Z", "h", "CPU A", "<x-device>", {{"gpu", 50}, {"mem", 10}}},
        {2, "2026-12-21T10:00:00Z", "h", "CPU B", "<x-device>", {{"gpu", 70}, {"mem", 20}}},
        {3, "2026-12-21T10:00:00Z", "h", "CPU A", "Other GPU", {{"gpu", 60}}}};
    const std::vector<Board> boards = leaderboard(listed);
    ASSERT_EQ(boards.size(), 2u);
    const Board& gpu = boards[1];
    ASSERT_EQ(gpu.key, "gpu");
    ASSERT_EQ(gpu.entries.size(), 2u);
    EXPECT_EQ(gpu.entries[0].subject, "<x-device>");
    EXPECT_EQ(gpu.entries[0].resultId, 2);
    EXPECT_EQ(gpu.entries[0].results, 2);
    EXPECT_EQ(gpu.entries[1].subject, "Other GPU");
    EXPECT_EQ(boards[0].entries[0].subject, "CPU B");  // memory: by processor

    const std::string html = leaderboardPage(boards, listed.size());
    EXPECT_EQ(html.find("<x-"), std::string::npos);
    EXPECT_NE(html.find("<th>graphics device</th>"), std::string::npos);
    EXPECT_NE(html.find("<th>processor model</th>"), std::string::npos);
}

}  // namespace
}  // namespace quintora::service

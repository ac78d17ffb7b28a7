/*
 * Pins the exact text of CSV fields, CSV lines and Markdown tables, then checks that JSON and CSV
 * agree on a comparison. The first two tests feed literals to the formatters; the last passes one
 * two-result set through both outputs.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "formats/comparison_json.h"
#include "formats/csv.h"
#include "formats/markdown.h"
#include "testing/compare/fixture.h"

namespace quintora::formats {
namespace {

TEST(Csv, QuotesOnlyWhereTheFieldNeedsIt) {
    // Each pair is an input and its exact field. The formula rule looks at the start and then at
    // the whole text: "a=b" stays bare, and "-2+3" gets the ' because it is not one number as "-5"
    // is.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"semi;colon and 'quote'", "semi;colon and 'quote'"},
        // What a spreadsheet would run is text; numbers stay numbers.
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+1+1", "\"'+1+1\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\t=1", "\"'\t=1\""},
        {"\r=1", "\"'\r=1\""},
        {"-", "\"'-\""},
        {"-inf", "\"'-inf\""},
        {"a=b", "a=b"},
        {"-5", "-5"},
        {"+5", "+5"},
        {"-1.5e-07", "-1.5e-07"},
        {"1e3", "1e3"},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(csvField(text), field) << text;
    EXPECT_EQ(csvLine({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}

TEST(Markdown, EscapesWhatWouldLeaveTheCellAndAlignsNumbersRight) {
    EXPECT_EQ(
        markdownTable({{"name", "value"}, {"a|b\\c", "1,000"}, {"two\nlines"}}, {false, true}),
        "| name | value |\n"
        "| --- | ---: |\n"
        "| a\\|b\\\\c | 1,000 |\n"
        "| two lines |   |\n");
    // The escape byte becomes \e, whose backslash is then doubled. The empty alignment list leaves
    // the column at plain ---.
    EXPECT_EQ(markdownTable({{"name"}, {"\x1b]0;t\x07\xe2\x80\xae!"}}, {}),
              "| name |\n"
              "| --- |\n"
              "| \\\\e]0;t\\\\x07\\\\u202e! |\n");
}

// The busy flag and the median interval travel with every summary of a
// comparison, in JSON and in CSV, as the text shows them.
TEST(ComparisonFormats, CarryTheBusyFlagAndTheInterval) {
    report::ResultSet set;
    set.labels = {"a", "b"};
    set.documents = {compare::fixture::documentOf("h", {100, 104, 96}, {5}),
                     compare::fixture::documentOf("h", {120, 125, 118}, {5})};
    // One busy run out of three is enough to mark the whole summary busy.
    set.documents[1].measurements[0].runs[1].busy = true;

    const nlohmann::json rows = comparisonJson(set)["rows"];
    // Three runs all fall on one side of the true median with chance 2 x (1/2)^3 = 0.25, so lowest
    // to highest covers it with 0.75.
    const nlohmann::json interval = {{"low", 96}, {"high", 104}, {"coverage", 0.75}};
    EXPECT_EQ(rows[0]["cells"][0]["interval"], interval);
    EXPECT_EQ(rows[0]["cells"][0]["busy"], false);
    EXPECT_EQ(rows[0]["cells"][1]["busy"], true);
    EXPECT_EQ(rows[1]["cells"][1]["busy"], false);  // argon2 ran quietly

    // The summaries' lines: busy, interval_low, interval_high, interval_coverage.
    std::vector<std::string> summaries;
    std::istringstream lines(resultsCsv(set));
    // getline drops only the LF, so each line keeps the CR that the endings below expect.
    for (std::string line; std::getline(lines, line);) {
        if (line.find(",summary,") != std::string::npos) summaries.push_back(line);
    }
    // Two results with two measurements each, the first result's lines first, so index 2 is
    // cpu.int of "b".
    ASSERT_EQ(summaries.size(), 4u);
    EXPECT_TRUE(summaries[0].starts_with("a,cpu.int,score,")) << summaries[0];
    EXPECT_NE(summaries[0].find(",false,,,100,96,104,"), std::string::npos) << summaries[0];
    EXPECT_TRUE(summaries[0].ends_with(",96,104,0.75\r")) << summaries[0];
    EXPECT_NE(summaries[2].find(",true,,,120,118,125,"), std::string::npos) << summaries[2];
    EXPECT_TRUE(summaries[2].ends_with(",118,125,0.75\r")) << summaries[2];
}

}  // namespace
}  // namespace quintora::formats

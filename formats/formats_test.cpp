/*
 * Pins the exact text the CSV and Markdown writers produce for cells that hold separators, quotes
 * or line breaks.
 */
#include <gtest/gtest.h>

#include "formats/csv.h"
#include "formats/markdown.h"

namespace quintora::formats {
namespace {

TEST(Csv, QuotesOnlyWhereTheFieldNeedsIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"semi;colon and 'quote'", "semi;colon and 'quote'"},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(csvField(text), field) << text;
    EXPECT_EQ(csvLine({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}

TEST(Markdown, EscapesWhatWouldLeaveTheCellAndAlignsNumbersRight) {
    // The last row is one cell short of the header. Its gap shows as three spaces: the padding on
    // both sides and the space cellText returns for empty text.
    EXPECT_EQ(
        markdownTable({{"name", "value"}, {"a|b\\c", "1,000"}, {"two\nlines"}}, {false, true}),
        "| name | value |\n"
        "| --- | ---: |\n"
        "| a\\|b\\\\c | 1,000 |\n"
        "| two lines |   |\n");
}

}  // namespace
}  // namespace quintora::formats

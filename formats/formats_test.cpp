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
    EXPECT_EQ(markdownTable({{"name"}, {"\x1b]0;t\x07\xe2\x80\xae!"}}, {}),
              "| name |\n"
              "| --- |\n"
              "| \\\\e]0;t\\\\x07\\\\u202e! |\n");
}

}  // namespace
}  // namespace quintora::formats

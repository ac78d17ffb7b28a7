/*
 * Checks the parts of result selection that need no store: reading ids, labelling results and
 * refusing options that conflict.
 */
#include "host/selection.h"

#include <gtest/gtest.h>

#include "host/usage.h"

namespace quintora::host {
namespace {

TEST(Selection, IdsAreDigitsAboveZero) {
    struct Case {
        const char* text;
        // Zero can mark the failing cases because parseId never returns it.
        std::int64_t id;  // 0: a usage error
    } cases[] = {{"1", 1},  {"042", 42}, {"0", 0}, {"99999999999999999999", 0},
                 {"-1", 0}, {"1a", 0},   {"", 0}};
    for (const Case& c : cases) {
        if (c.id) {
            EXPECT_EQ(parseId(c.text), c.id) << c.text;
        } else {
            EXPECT_THROW(parseId(c.text), UsageError) << c.text;
        }
    }
}

TEST(Selection, LabelsAreNamesWithTheIdOnlyWhereNeeded) {
    // The two results named before both carry their ids, the unnamed one falls back to #2, and
    // after stands alone because it is unique.
    const std::vector<std::string> labels =
        storedLabels({1, 2, 3, 4}, {"before", std::nullopt, "after", "before"});
    EXPECT_EQ(labels, (std::vector<std::string>{"before #1", "#2", "after", "before #4"}));
}

TEST(Selection, LastAndAllTogetherAreRefused) {
    Selection both;
    both.last = 3;
    both.all = true;
    EXPECT_THROW(both.check(), UsageError);
    Selection one;
    one.last = 3;
    EXPECT_NO_THROW(one.check());
    // A value in last is enough for given(), with no tags and all still false.
    EXPECT_TRUE(one.given());
    EXPECT_FALSE(Selection{}.given());
}

}  // namespace
}  // namespace quintora::host

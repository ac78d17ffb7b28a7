/*
 * Checks the comparison rules at two levels. Hand-built summaries go straight into changeOf,
 * significant, beyondHistory and ratioOf, with ranges chosen to sit inside, at or just past a
 * boundary. Whole documents from the fixture go through compareResults, which has to give the same
 * verdicts per metric and also handle missing metrics, differing machines and earlier results.
 * Most tests walk a table of cases and print the case's label or input on failure. The formula for
 * a false significant verdict is checked against a full count of run orders instead of fixed
 * numbers alone.
 */
#include "compare/comparison.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/compare/fixture.h"

namespace quintora::compare {
namespace {

using result::Better;
using result::Summary;

// Leaves the median's interval unset, so significant() judges these summaries by the min and max
// given here. Three runs by default is enough to count as a spread; pass 1 for a result that shows
// none.
Summary of(double median, double min, double max, int runs = 3) {
    return {median, min, max, 1.0, runs};
}

// Direction and significance are separate answers: a median that moved from 100 to 103 is better
// even though 99-107 overlaps 95-105. Ranges that only touch, both holding 105, still count as
// overlapping.
TEST(CompareRule, ASignificantChangeLeavesTheRunsSpreadBothWays) {
    struct Case {
        const char* what;
        Summary base, other;
        Better better;
        Change change;
        bool significant;
    };
    const Case cases[] = {
        {"inside the spread", of(100, 95, 105), of(103, 99, 107), Better::higher, Change::better,
         false},
        {"beyond the spread", of(100, 95, 105), of(120, 110, 130), Better::higher, Change::better,
         true},
        {"ranges touching", of(100, 95, 105), of(110, 105, 112), Better::higher, Change::better,
         false},
        {"a drop beyond the spread", of(100, 95, 105), of(80, 75, 90), Better::higher,
         Change::worse, true},
        {"argon2 faster", of(200, 190, 210), of(150, 140, 160), Better::lower, Change::better,
         true},
        {"argon2 slower", of(200, 190, 210), of(250, 240, 260), Better::lower, Change::worse, true},
        {"argon2 slower within", of(200, 190, 210), of(205, 195, 215), Better::lower, Change::worse,
         false},
        {"single runs show no spread", of(100, 100, 100, 1), of(150, 150, 150, 1), Better::higher,
         Change::better, false},
        {"one side a single run", of(100, 95, 105), of(150, 150, 150, 1), Better::higher,
         Change::better, false},
        {"unchanged", of(100, 95, 105), of(100, 96, 104), Better::higher, Change::same, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(changeOf(c.base, c.other, c.better), c.change) << c.what;
        EXPECT_EQ(significant(c.base, c.other), c.significant) << c.what;
        // Swapping the sides turns better into worse but must leave significance alone, since
        // overlap has no direction.
        EXPECT_EQ(significant(c.other, c.base), c.significant) << c.what << ", reversed";
    }
}

// From nine runs a side the median intervals are sharper than min-max: one
// outlier each way no longer hides a change.
TEST(CompareRule, TheMedianIntervalsDecideFromNineRuns) {
    // Gives n - 1 evenly spaced values and then the outlier, so n counts the outlier too. With low
    // 100, step 1 and n 10 the runs are 100 to 108 and 130. Their interval from second-smallest to
    // second-largest is 101-108, while min-max is 100-130.
    auto runs = [](double low, double step, int n, double outlier) {
        std::vector<double> v;
        for (int i = 0; i < n - 1; ++i) v.push_back(low + i * step);
        v.push_back(outlier);
        return result::summarize(v);
    };
    // 100..108 with one run at 130 against 120..128 with one at 90.
    EXPECT_TRUE(significant(runs(100, 1, 10, 130), runs(120, 1, 10, 90)));
    // The intervals are 120-127 and 101-108, which are apart, although the min-max ranges 90-128
    // and 100-130 overlap.
    EXPECT_TRUE(significant(runs(120, 1, 10, 90), runs(100, 1, 10, 130)));
    // With five runs a side the interval is min-max: the outliers overlap.
    EXPECT_FALSE(significant(runs(100, 1, 5, 130), runs(120, 1, 5, 90)));
    // A summary read without its interval (a schema 1 document) uses min-max.
    result::Summary bare = runs(100, 1, 10, 130);
    // Without the interval this side falls back to 100-130, which reaches into the other side's
    // 120-127, so the same runs no longer count as a change.
    bare.interval.reset();
    EXPECT_FALSE(significant(bare, runs(120, 1, 10, 90)));
}

// The chance of a false "significant", counted over every order of n + m
// runs (each equally likely when nothing changed), against the formula.
TEST(CompareRule, FalseSignificanceIsAsRareAsTheReadmeSays) {
    struct Case {
        int n, m;
        double oneIn;  // as the README states it
    } cases[] = {{3, 3, 10}, {4, 4, 35}, {5, 5, 126}, {3, 5, 28}, {9, 9, 296.5}, {10, 10, 914.6}};
    // For 3 and 3 runs there are 20 orders and only 2 keep the sides apart, one in 10. For 9 and 9
    // there are 48620 orders. The intervals ignore one outlier at each end, so 82 orders separate
    // them each way, 164 in all, or one in about 296.5.
    for (const Case& c : cases) {
        const int total = c.n + c.m;
        std::vector<double> a(c.n), b(c.m);
        long long orders = 0, separated = 0;
        // Each mask with n bits set is one order of the runs: bit i says which side holds rank i.
        // The work doubles with every added run, about a million masks for 10 and 10, and the
        // shift needs total to stay below 32.
        for (std::uint32_t mask = 0; mask < (1u << total); ++mask) {
            if (__builtin_popcount(mask) != c.n) continue;
            ++orders;
            for (int i = 0, ia = 0, ib = 0; i < total; ++i) {
                ((mask >> i) & 1 ? a[ia++] : b[ib++]) = i;  // rank i to A or B
            }
            // Adds 1 for each separated order, whichever side is the higher one. The ranks are
            // distinct, so no two runs tie, as the formula assumes.
            separated += significant(result::summarize(a), result::summarize(b));
        }
        const double chance = double(separated) / double(orders);
        EXPECT_NEAR(falseSignificanceChance(c.n, c.m), chance, 1e-12) << c.n << "/" << c.m;
        EXPECT_NEAR(1 / chance, c.oneIn, 0.5) << c.n << "/" << c.m;
    }
}

// A change that every view would show as 0.0 % is none, whichever the
// direction, and so never significant.
TEST(CompareRule, AChangeBelowTheDisplaysResolutionIsNone) {
    struct Case {
        double other;
        Better better;
        Change change;
    } cases[] = {{1000000, Better::higher, Change::same}, {999991, Better::higher, Change::same},
                 {1000499, Better::lower, Change::same},  {1000500, Better::higher, Change::better},
                 {999500, Better::higher, Change::worse}, {999500, Better::lower, Change::better},
                 {1000600, Better::lower, Change::worse}};
    // Base and other have ranges of zero width, so only the size of the change matters. 1000499 is
    // 0.0499 % away and counts as none; 1000500 is exactly 0.05 % away and already counts, because
    // the limit itself is not below the limit.
    const Summary base = of(1000000, 1000000, 1000000);
    for (const Case& c : cases) {
        const Summary other = of(c.other, c.other, c.other);
        EXPECT_EQ(changeOf(base, other, c.better), c.change) << c.other;
        // The ratio must name the same direction as changeOf, or the two views of one pair would
        // disagree.
        EXPECT_EQ(ratioOf(base, other, c.better)->change, c.change) << c.other;
    }
    // The runs are 1000000 and 999991 without any scatter, so their ranges do not overlap. Only
    // the rule for tiny changes keeps this cell from being significant.
    const std::vector<result::Document> docs = {
        fixture::documentOf("a", {1000000, 1000000, 1000000}, {5}),
        fixture::documentOf("a", {999991, 999991, 999991}, {5})};
    const Comparison c = compareResults(docs);
    const Cell& tiny = c.rows[0].cells[1];
    EXPECT_EQ(tiny.change, Change::same);
    EXPECT_FALSE(tiny.significant) << "tight runs on both sides, yet no change to speak of";
}

TEST(CompareResults, RowsPerMetricWithChangesAgainstTheFirst) {
    const std::vector<result::Document> docs = {
        fixture::documentOf("bench-1", {100, 104, 96}, {200, 210, 190}, {{500, 900}, {510, 910}}),
        fixture::documentOf("bench-1", {120, 125, 118}, {205, 195, 212}, {{400, 905}, {410, 895}}),
        fixture::documentOf("bench-2", {101, 99, 103}, {150, 145, 155})};
    const Comparison c = compareResults(docs);

    // The third document has no disk runs, yet the disk rows exist because the others do; its
    // cells there stay empty so that cell positions still match the documents.
    ASSERT_EQ(c.rows.size(), 4u);
    EXPECT_EQ(c.rows[0].key, "cpu.int");
    EXPECT_EQ(c.rows[1].key, "cpu.argon2");
    EXPECT_EQ(c.rows[2].key, "disk.write");
    EXPECT_EQ(c.rows[3].key, "disk.read");

    const Cell& intUp = c.rows[0].cells[1];
    EXPECT_DOUBLE_EQ(*intUp.changePercent, 20.0);
    EXPECT_EQ(intUp.change, Change::better);
    // 118-125 lies wholly above 96-104.
    EXPECT_TRUE(intUp.significant);
    EXPECT_FALSE(c.rows[0].cells[2].significant);  // 101 within 96..104

    EXPECT_EQ(c.rows[1].cells[1].change, Change::worse);  // 205 cs/hash against 200
    EXPECT_FALSE(c.rows[1].cells[1].significant);
    EXPECT_EQ(c.rows[1].cells[2].change, Change::better);  // 150 against 200, lower is better
    EXPECT_TRUE(c.rows[1].cells[2].significant);

    EXPECT_EQ(c.rows[2].cells[1].change, Change::worse);
    // Two runs a side are enough: 400-410 lies below 500-510. The reads in the next check, 895-905
    // against 900-910, overlap.
    EXPECT_TRUE(c.rows[2].cells[1].significant);
    EXPECT_FALSE(c.rows[3].cells[1].significant);
    EXPECT_FALSE(c.rows[2].cells[2].summary);  // the third has no disk
    EXPECT_FALSE(c.rows[2].cells[2].changePercent);

    EXPECT_TRUE(c.machineDifferences[1].empty());
    EXPECT_EQ(c.machineDifferences[2], std::vector<std::string>{"hostname"});
    EXPECT_TRUE(c.machinesDiffer());
}

// A machine id that differs is another machine, whatever the names say; a
// result without one (from before ids, or of a machine that has none) is not
// another machine for that alone.
TEST(CompareResults, AnotherMachineIdIsAnotherMachine) {
    const std::string a(64, 'a'), b(64, 'b');
    const struct {
        const char* what;
        std::optional<std::string> base, other;
        std::string otherHost;
        // Compared as a vector, so the order counts: hostname comes before machine_id.
        std::vector<std::string> differs;
    } cases[] = {
        {"the same id", a, a, "vm", {}},
        {"another id, the same name", a, b, "vm", {"machine_id"}},
        {"another id and name", a, b, "db", {"hostname", "machine_id"}},
        {"the same id, renamed", a, a, "db", {"hostname"}},
        {"only the base has one", a, std::nullopt, "vm", {}},
        {"only the other has one", std::nullopt, b, "vm", {}},
        {"neither has one", std::nullopt, std::nullopt, "vm", {}},
    };
    for (const auto& c : cases) {
        std::vector<result::Document> docs = {
            fixture::documentOf("vm", {100, 104, 96}, {5}),
            fixture::documentOf(c.otherHost, {99, 100, 101}, {5})};
        // The id is set only where the case has one, so an absent id stays a missing key and is
        // not an empty value that would differ.
        if (c.base) docs[0].machine["machine_id"] = *c.base;
        if (c.other) docs[1].machine["machine_id"] = *c.other;
        const Comparison compared = compareResults(docs);
        EXPECT_EQ(compared.machineDifferences[1], c.differs) << c.what;
        EXPECT_EQ(compared.machinesDiffer(), !c.differs.empty()) << c.what;
    }
}

// Runs of 96-104 against 116-124 are apart; earlier results of the machine
// decide when both sides have them.
TEST(CompareResults, EarlierResultsOfBothSidesDecideAndSaySo) {
    using result::Spread;
    struct Case {
        const char* what;
        std::optional<Spread> base, other;
        bool byHistory, significant;
    } cases[] = {
        {"no history", std::nullopt, std::nullopt, false, true},
        {"only the base has one", Spread{80, 130, 5}, std::nullopt, false, true},
        {"only the other has one", std::nullopt, Spread{80, 130, 5}, false, true},
        {"the machine drifts that far", Spread{90, 118, 8}, Spread{100, 125, 8}, true, false},
        {"beyond the drift", Spread{97, 103, 8}, Spread{118, 122, 8}, true, true},
        // Each spread widened by its own interval: 96-104 and 116-124 still apart.
        {"narrower than the runs", Spread{100, 100, 2}, Spread{120, 120, 2}, true, true},
        {"earlier results touching", Spread{90, 110, 4}, Spread{110, 130, 4}, true, false},
    };
    const std::vector<result::Document> docs = {
        fixture::documentOf("bench-1", {100, 104, 96}, {200, 200, 200}),
        fixture::documentOf("bench-1", {120, 124, 116}, {200, 200, 200})};
    for (const Case& c : cases) {
        std::vector<result::History> histories(2);
        // Only cpu.int gets a history. The cpu.argon2 row of the same documents must therefore
        // still be judged by its runs alone, which the last check in the loop confirms.
        if (c.base) histories[0]["cpu.int"] = *c.base;
        if (c.other) histories[1]["cpu.int"] = *c.other;
        const Cell cell = compareResults(docs, histories).rows.at(0).cells.at(1);
        EXPECT_EQ(cell.byHistory, c.byHistory) << c.what;
        EXPECT_EQ(cell.significant, c.significant) << c.what;
        EXPECT_FALSE(compareResults(docs, histories).rows.at(1).cells.at(1).byHistory) << c.what;
    }
    EXPECT_FALSE(beyondHistory(of(100, 100, 100, 1), {97, 103, 8}, of(120, 110, 130),
                               {118, 122, 8}));  // a single run shows no spread
    // A drop: the base's earlier results reach down to the other's.
    EXPECT_FALSE(beyondHistory(of(120, 116, 124), {90, 124, 4}, of(100, 96, 104), {100, 100, 2}));
    // The base's 110-124 stays clear of the other's range, which its own runs widen from 100 to
    // 96-104. In the check before, 90-124 reaches over it.
    EXPECT_TRUE(beyondHistory(of(120, 116, 124), {110, 124, 4}, of(100, 96, 104), {100, 100, 2}));
}

TEST(CompareResults, NoPercentAgainstAZeroMedian) {
    std::vector<result::Document> docs = {fixture::documentOf("a", {0, 0, 0}, {1, 1, 1}),
                                          fixture::documentOf("a", {5, 6, 7}, {1, 1, 1})};
    // A percentage of 0 is undefined, but direction and significance need no division by the base:
    // 5-7 still lies above 0-0 and is better.
    const Cell cell = compareResults(docs).rows[0].cells[1];
    EXPECT_FALSE(cell.changePercent);
    EXPECT_EQ(cell.change, Change::better);
    EXPECT_TRUE(cell.significant);
}

}  // namespace
}  // namespace quintora::compare

namespace quintora::compare {
namespace {

// Faster is the better direction: a higher score or a shorter time.
TEST(Ratio, DirectionAwareWithTheSpreadOfTheRuns) {
    // The range pairs the extremes of both sides. For 100 (98-102) against 107 (105-109) the low
    // end is 105 / 102 = 1.03 and the high end 109 / 98 = 1.11. Equal medians get no direction
    // word, and a single run on either side drops the range from the text.
    struct Case {
        result::Summary base, other;
        result::Better better;
        const char* text;
    } cases[] = {
        {of(100, 98, 102), of(107, 105, 109), result::Better::higher, "1.07x faster (1.03-1.11)"},
        {of(107, 105, 109), of(100, 98, 102), result::Better::higher, "1.07x slower (1.03-1.11)"},
        // Argon2: lower is better, so a longer time is slower.
        {of(100, 98, 102), of(107, 105, 109), result::Better::lower, "1.07x slower (1.03-1.11)"},
        {of(200, 190, 210), of(100, 95, 105), result::Better::lower, "2.00x faster (1.81-2.21)"},
        {of(100, 99, 101), of(100, 98, 102), result::Better::higher, "1.00x (0.97-1.03)"},
        {of(100, 100, 100, 1), of(120, 110, 130), result::Better::higher, "1.20x faster"},
    };
    for (const Case& c : cases) {
        const std::optional<Ratio> r = ratioOf(c.base, c.other, c.better);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(ratioText(*r), c.text);
        EXPECT_GE(r->factor, 1.0) << c.text;
    }
    EXPECT_FALSE(ratioOf(of(0, 0, 0), of(1, 1, 1), result::Better::higher));
    // The median of 5 is usable, but a minimum of 0 would put a zero into the range's quotients,
    // so there is no ratio at all.
    EXPECT_FALSE(ratioOf(of(5, 0, 9), of(1, 1, 1), result::Better::lower));
}

}  // namespace
}  // namespace quintora::compare

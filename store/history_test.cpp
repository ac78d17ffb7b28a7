// The spread of earlier results: only the same machine's, threads and
// version, verified, the newest ones, never the result itself.
#include "store/history.h"

#include <gtest/gtest.h>

#include "testing/compare/fixture.h"
#include "testing/scratch.h"

namespace quintora::store {
namespace {

using compare::fixture::documentOf;

// A result of bench-1 (Test CPU, 4 threads, version 4.0) whose cpu.int median is `median`.
result::Document resultOf(std::uint64_t median) {
    // Its own argon2 runs too: the store keeps each sealed line once.
    result::Document doc =
        documentOf("bench-1", {median, median, median}, {median, median, median});
    doc.machine["threads_used"] = 4;
    return doc;
}

const std::string kIdA(64, 'a'), kIdB(64, 'b');

TEST(StoreHistory, SpreadsTheMediansOfTheLastResultsOfTheSameMachine) {
    struct Case {
        const char* what;
        std::function<void(result::Document&)> change;  // of the result stored with median 500
        Trust trust;
        double low, high;
        int results;
    } cases[] = {
        {"the same machine", [](result::Document&) {}, Trust::verified, 100, 500, 3},
        {"another host", [](result::Document& d) { d.machine["hostname"] = "bench-2"; },
         Trust::verified, 100, 300, 2},
        {"another processor", [](result::Document& d) { d.machine["cpu_model"] = "Other"; },
         Trust::verified, 100, 300, 2},
        {"other threads", [](result::Document& d) { d.machine["threads_used"] = 2; },
         Trust::verified, 100, 300, 2},
        {"threads unknown", [](result::Document& d) { d.machine.erase("threads_used"); },
         Trust::verified, 100, 300, 2},
        {"another version", [](result::Document& d) { d.toolVersion = "3.9"; }, Trust::verified,
         100, 300, 2},
        {"unverified", [](result::Document&) {}, Trust::unverified, 100, 300, 2},
        // The result asked about has machine id a...; the others have none.
        {"the same machine id", [](result::Document& d) { d.machine["machine_id"] = kIdA; },
         Trust::verified, 100, 500, 3},
        {"another machine of that name",
         [](result::Document& d) { d.machine["machine_id"] = kIdB; }, Trust::verified, 100, 300, 2},
    };
    for (const Case& c : cases) {
        testkit::ScratchDir dir("history");
        Store s(openSqlite(dir / "results.db"));
        s.save(resultOf(100));
        s.save(resultOf(300));
        result::Document odd = resultOf(500);
        c.change(odd);
        s.save(odd, c.trust);
        const std::int64_t own = s.save(resultOf(900));
        result::Document asked = resultOf(200);
        asked.machine["machine_id"] = kIdA;
        const result::History h = historyOf(s, asked, own);
        const auto spread = result::spreadOf(h, "cpu.int");
        ASSERT_TRUE(spread) << c.what;
        EXPECT_EQ(spread->low, c.low) << c.what;
        EXPECT_EQ(spread->high, c.high) << c.what;
        EXPECT_EQ(spread->results, c.results) << c.what;
        EXPECT_TRUE(result::spreadOf(h, "cpu.argon2")) << c.what;
    }
}

TEST(StoreHistory, TakesTheNewestResultsAndNeedsTwo) {
    testkit::ScratchDir dir("history");
    Store s(openSqlite(dir / "results.db"));
    EXPECT_TRUE(historyOf(s, resultOf(1)).empty());
    s.save(resultOf(100));
    EXPECT_TRUE(historyOf(s, resultOf(1)).empty());  // one result is no spread
    s.save(resultOf(200));
    EXPECT_TRUE(historyOf(s, resultOf(1), std::nullopt, 0).empty());  // none asked for
    const auto first = result::spreadOf(historyOf(s, resultOf(1)), "cpu.int");
    ASSERT_TRUE(first);  // the first stored result too, with nothing to leave out
    EXPECT_EQ(first->low, 100);
    for (std::uint64_t median : {300, 400}) s.save(resultOf(median));
    const auto spread = result::spreadOf(historyOf(s, resultOf(1), std::nullopt, 2), "cpu.int");
    ASSERT_TRUE(spread);
    EXPECT_EQ(spread->low, 300);
    EXPECT_EQ(spread->high, 400);
    EXPECT_EQ(spread->results, 2);
}

// Candidates are read a page at a time: the same machine's results behind
// more than a page of another set-up are still found, and no further.
TEST(StoreHistory, LooksBehindPagesOfOtherSetUps) {
    testkit::ScratchDir dir("history");
    Store s(openSqlite(dir / "results.db"));
    for (std::uint64_t median : {100, 200, 300}) s.save(resultOf(median));
    for (std::uint64_t median = 1000; median < 1040; ++median) {
        result::Document other = resultOf(median);
        other.machine["threads_used"] = 2;
        s.save(other);
    }
    const auto spread = result::spreadOf(historyOf(s, resultOf(1), std::nullopt, 2), "cpu.int");
    ASSERT_TRUE(spread);
    EXPECT_EQ(spread->low, 200);
    EXPECT_EQ(spread->high, 300);
    EXPECT_EQ(spread->results, 2);
}

TEST(StoreHistory, AMedianOutsideTheSpreadIsBelowOrAboveIt) {
    const result::Spread spread{10, 20, 3};
    for (auto [median, out] :
         {std::pair{9.99, true}, {10.0, false}, {20.0, false}, {20.01, true}}) {
        EXPECT_EQ(result::outside(spread, median), out) << median;
    }
}

}  // namespace
}  // namespace quintora::store

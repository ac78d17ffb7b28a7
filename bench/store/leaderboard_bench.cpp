// The leaderboard's one query (Store::bestByProcessor) against what the
// service read for it before: the newest results in pages of 1,000 listings,
// up to 10,000, which it then reduced itself. One SQLite database of stored
// results; the two sides alternate round by round.
//
//   store-leaderboard-bench [RESULTS] [ROUNDS]   default 10000 results, 5 rounds

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/store/fill.h"
#include "store/store.h"
#include "testing/scratch.h"

namespace quintora::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kModels = 50;
constexpr int kBatch = 500;
constexpr int kPage = 1'000;
constexpr int kPagedAtMost = 10'000;

std::size_t pagedListings(store::Store& s) {
    std::size_t read = 0;
    store::Filter page;
    page.limit = kPage;
    while (static_cast<int>(read) < kPagedAtMost) {
        std::vector<result::Listed> some = s.list(page);
        read += some.size();
        // A short page is the last one. With exactly 2,000 results the third page comes back
        // empty, and leaving here keeps back() off an empty vector.
        if (static_cast<int>(some.size()) < page.limit) break;
        page.beforeId = some.back().id;
    }
    return read;
}

template <class F>
double millisecondsOf(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's rounds in order. Needs at least one value; an even
// count gives the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace
}  // namespace quintora::bench

int main(int argc, char** argv) {
    using namespace quintora;
    const int results = argc > 1 ? std::stoi(argv[1]) : 10'000;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    testkit::ScratchDir dir("leaderboard-bench");
    store::Store s(store::openSqlite(dir / "results.db"));
    bench::fill(s, results, bench::kBatch, [](result::Document& doc, int i) {
        doc.machine["cpu_model"] = "model " + std::to_string(i % bench::kModels);
        for (result::Measurement& m : doc.measurements) {
            for (result::Metric& metric : m.metrics) metric.summary->median += i % 997;
        }
    });

    std::vector<double> paged, best;
    std::size_t rows = 0;
    for (int r = 0; r < rounds; ++r) {
        paged.push_back(bench::millisecondsOf([&] { bench::pagedListings(s); }));
        best.push_back(bench::millisecondsOf([&] { rows = s.bestByProcessor().size(); }));
    }
    const double p = bench::median(paged), b = bench::median(best);
    std::printf("%d results, %d processor models, %d rounds (medians)\n", results, bench::kModels,
                rounds);
    std::printf("paged listings (before): %8.1f ms\n", p);
    std::printf("bestByProcessor (now):   %8.1f ms  (%zu rows)\n", b, rows);
    std::printf("ratio before / now:      %8.2f\n", p / b);
    return 0;
}

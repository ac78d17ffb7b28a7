#include "compare/comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quintora::compare {
namespace {

// What names a machine; the rest of the machine block (load, free memory)
// changes from run to run on the same machine.
constexpr const char* kIdentity[] = {"hostname", "cpu_model"};

// A summary counts only as far as a run vouches for it: one whose every run
// is unverified (a result stored unchecked, a file no key could check) is a
// claim, and is compared as nothing measured.
std::optional<result::Summary> summaryOf(const result::Document& doc, std::string_view measurement,
                                         std::string_view metric) {
    const result::Measurement* m = doc.measurement(measurement);
    const result::Metric* found = m ? m->metric(metric) : nullptr;
    const bool vouched = m && std::any_of(m->runs.begin(), m->runs.end(),
                                          [](const result::Run& r) { return r.verified; });
    return found && vouched ? found->summary : std::nullopt;
}

bool busyRuns(const result::Document& doc, std::string_view measurement) {
    const result::Measurement* m = doc.measurement(measurement);
    return m &&
           std::any_of(m->runs.begin(), m->runs.end(), [](const result::Run& r) { return r.busy; });
}

// The earlier spreads of one metric of the base and of the other result.
struct Earlier {
    std::optional<result::Spread> base, own;
};

Cell cellAgainst(const std::optional<result::Summary>& base,
                 const std::optional<result::Summary>& own, result::Better better,
                 const Earlier& earlier) {
    Cell cell;
    cell.summary = own;
    if (!base || !own) return cell;
    if (base->median != 0) cell.changePercent = (own->median - base->median) / base->median * 100;
    cell.change = changeOf(*base, *own, better);
    cell.byHistory = earlier.base && earlier.own;
    cell.significant = cell.change != Change::same &&
                       (cell.byHistory ? beyondHistory(*base, *earlier.base, *own, *earlier.own)
                                       : significant(*base, *own));
    cell.ratio = ratioOf(*base, *own, better);
    return cell;
}

std::vector<std::string> differences(const result::Document& base, const result::Document& doc) {
    std::vector<std::string> keys;
    for (const char* key : kIdentity) {
        auto a = base.machine.find(key), b = doc.machine.find(key);
        bool same = (a == base.machine.end()) == (b == doc.machine.end()) &&
                    (a == base.machine.end() || *a == *b);
        if (!same) keys.emplace_back(key);
    }
    // Only where both tell: a result from before ids, or of a machine without
    // one, is not another machine for that alone.
    if (result::machineIdsDiffer(base, doc)) keys.emplace_back("machine_id");
    return keys;
}

}  // namespace

std::string_view changeName(Change change) {
    switch (change) {
        case Change::better:
            return "better";
        case Change::worse:
            return "worse";
        default:
            return "same";
    }
}

std::string_view directionName(Change change) {
    switch (change) {
        case Change::better:
            return "faster";
        case Change::worse:
            return "slower";
        default:
            return "same";
    }
}

Change changeOf(const result::Summary& base, const result::Summary& other, result::Better better) {
    // Below half of the 0.1 % every view shows a change in, it would read as
    // "-0.0 % worse": no change anyone can see is none.
    const double relative = base.median == 0 ? 1 : (other.median - base.median) / base.median;
    if (other.median == base.median || std::fabs(relative) < kNoChange) return Change::same;
    bool higher = other.median > base.median;
    return higher == (better == result::Better::higher) ? Change::better : Change::worse;
}

bool significant(const result::Summary& base, const result::Summary& other) {
    if (base.runs < 2 || other.runs < 2) return false;
    const result::MedianInterval a = result::intervalOf(base), b = result::intervalOf(other);
    // The comparison is strict, so intervals that merely touch, such as 95-105 and 105-112, do not
    // count as a change.
    return b.low > a.high || b.high < a.low;
}

bool beyondHistory(const result::Summary& base, const result::Spread& baseEarlier,
                   const result::Summary& other, const result::Spread& otherEarlier) {
    if (base.runs < 2 || other.runs < 2) return false;
    const result::MedianInterval a = result::intervalOf(base), b = result::intervalOf(other);
    const double aLow = std::min(a.low, baseEarlier.low);
    const double aHigh = std::max(a.high, baseEarlier.high);
    const double bLow = std::min(b.low, otherEarlier.low);
    const double bHigh = std::max(b.high, otherEarlier.high);
    return bLow > aHigh || bHigh < aLow;
}

double falseSignificanceChance(int n, int m) {
    // The intervals are the ka-th and kb-th runs from each end. A's high end
    // lies below B's low end exactly when at most kb - 1 of B's runs are among
    // the first t = n - ka + kb of all runs in order; every order of the runs
    // is equally likely when nothing changed. Twice that, for either way round.
    const int ka = result::intervalOrder(n), kb = result::intervalOrder(m);
    // For three runs a side both orders are 1, so t is 3 and only b = 0 contributes one way. Twice
    // that over the 20 possible splits gives 0.1.
    const int t = n - ka + kb;
    // Works through logarithms of factorials, so large run counts do not overflow. Impossible
    // picks give 0 and drop out of the sum.
    auto choose = [](int a, int b) {
        if (b < 0 || b > a) return 0.0;
        return std::exp(std::lgamma(a + 1.0) - std::lgamma(b + 1.0) - std::lgamma(a - b + 1.0));
    };
    double ways = 0;
    for (int b = 0; b < kb; ++b) ways += choose(t, b) * choose(n + m - t, m - b);
    return 2 * ways / choose(n + m, n);
}

std::optional<Ratio> ratioOf(const result::Summary& base, const result::Summary& other,
                             result::Better better) {
    // Medians and minimums serve as divisors below, and a ratio of values at or below zero would
    // not say how many times better.
    if (base.median <= 0 || other.median <= 0 || base.min <= 0 || other.min <= 0) {
        return std::nullopt;
    }
    const bool higher = better == result::Better::higher;
    // Above 1: other is better.
    const double gain = higher ? other.median / base.median : base.median / other.median;
    // Pairs the other side's worst run with the base's best; the next line does the reverse. A
    // score of 100 (98-102) against 107 (105-109) gives 105/102 = 1.03 and 109/98 = 1.11.
    const double least = higher ? other.min / base.max : base.min / other.max;
    const double most = higher ? other.max / base.min : base.max / other.min;
    Ratio r;
    r.spread = base.runs >= 2 && other.runs >= 2;
    r.change = changeOf(base, other, better);
    // Inverting the factor also swaps the ends of its range, so low comes from most and high from
    // least. When the runs overlap, low can fall below 1 although the factor does not.
    if (r.change == Change::worse) {
        r.factor = 1 / gain;
        r.low = r.spread ? 1 / most : r.factor;
        r.high = r.spread ? 1 / least : r.factor;
    } else {
        r.factor = gain;
        r.low = r.spread ? least : r.factor;
        r.high = r.spread ? most : r.factor;
    }
    return r;
}

std::string ratioText(const Ratio& ratio) {
    char text[96];
    std::string word;
    // The word brings its own leading space, so an unchanged ratio prints no gap before the range.
    if (ratio.change != Change::same) (word = " ") += directionName(ratio.change);
    int n = std::snprintf(text, sizeof text, "%.2fx%s", ratio.factor, word.c_str());
    if (ratio.spread) {
        std::snprintf(text + n, sizeof text - n, " (%.2f-%.2f)", ratio.low, ratio.high);
    }
    return text;
}

bool Comparison::machinesDiffer() const {
    return std::any_of(machineDifferences.begin(), machineDifferences.end(),
                       [](const auto& keys) { return !keys.empty(); });
}

Comparison compareResults(std::span<const result::Document> docs,
                          std::span<const result::History> histories) {
    auto spread = [&](std::size_t i, const std::string& key) {
        return i < histories.size() ? result::spreadOf(histories[i], key) : std::nullopt;
    };
    Comparison out;
    for (const result::Document& doc : docs) {
        out.machineDifferences.push_back(differences(docs.front(), doc));
    }
    for (const result::MeasurementSpec& spec : result::catalogue()) {
        bool present = std::any_of(docs.begin(), docs.end(), [&](const result::Document& d) {
            return d.measurement(spec.name) != nullptr;
        });
        if (!present) continue;
        for (const result::MetricSpec& metric : spec.metrics) {
            Row row{result::metricKey(spec.name, metric.name),
                    std::string(metric.unit),
                    metric.better,
                    {}};
            const auto base = summaryOf(docs.front(), spec.name, metric.name);
            for (std::size_t i = 0; i < docs.size(); ++i) {
                auto own = summaryOf(docs[i], spec.name, metric.name);
                const Earlier earlier{spread(0, row.key), spread(i, row.key)};
                row.cells.push_back(i == 0 ? cellAgainst(std::nullopt, own, metric.better, {})
                                           : cellAgainst(base, own, metric.better, earlier));
                row.cells.back().busy =
                    busyRuns(docs.front(), spec.name) || busyRuns(docs[i], spec.name);
            }
            out.rows.push_back(std::move(row));
        }
    }
    return out;
}

}  // namespace quintora::compare

#pragma once
// Results side by side: per measurement metric the medians, the change against
// the first result by the metric's better direction, and whether the change is
// larger than the runs' own spread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/history.h"
#include "result/model.h"

namespace quintora::compare {

enum class Change { same, better, worse };

std::string_view changeName(Change change);  // "same", "better", "worse"
// The change as speed, better being faster: "same", "faster", "slower".
std::string_view directionName(Change change);

// A relative change below this is none: half the 0.1 % a change is shown to.
inline constexpr double kNoChange = 0.0005;

// The change from the base summary to the other, by the better direction;
// same below kNoChange (and never significant then).
Change changeOf(const result::Summary& base, const result::Summary& other, result::Better better);

// The change is larger than the spread of the runs: both sides have at least
// two runs, and the confidence intervals of their medians do not overlap. With
// up to eight runs a side those are the min-max ranges (every run of one is
// beyond every run of the other); from nine runs the second-smallest and
// second-largest, which is sharper. A single run shows no spread, so it never
// counts. A summary without an interval (read from a store column) uses min-max.
bool significant(const result::Summary& base, const result::Summary& other);

// The change is larger than the machine's own drift: the ranges of the
// earlier results' medians, each widened to hold its result's own interval,
// do not overlap. Both sides need at least two runs.
bool beyondHistory(const result::Summary& base, const result::Spread& baseEarlier,
                   const result::Summary& other, const result::Spread& otherEarlier);

// The chance that significant() holds for results of n and m runs when
// nothing changed and no two runs tie.
double falseSignificanceChance(int n, int m);

// How many times better or worse one summary is than another, by the better
// direction: for a score (higher is better) other/base, for a time (lower is
// better) base/other, turned round when it is below 1 so that the factor is
// at least 1 and `change` says which way.
struct Ratio {
    double factor = 1;
    // The factor's range from the runs' min-max ranges (the worst and best
    // pairing of a run of one with a run of the other); the factor itself
    // when either side has a single run.
    double low = 1, high = 1;
    Change change = Change::same;
    bool spread = false;  // both sides have at least two runs
};

// None when a median or minimum is not above 0.
std::optional<Ratio> ratioOf(const result::Summary& base, const result::Summary& other,
                             result::Better better);

// "1.07x slower (1.05-1.09)", "1.20x faster", "1.00x (0.98-1.02)": faster is
// the better direction, whether higher or lower is better.
std::string ratioText(const Ratio& ratio);

struct Cell {
    std::optional<result::Summary> summary;  // none: not measured, or no run verified
    // Against the first result; none for the first itself, when either side
    // has no summary, or when the first's median is 0.
    std::optional<double> changePercent;
    Change change = Change::same;
    bool significant = false;
    // significant() came from beyondHistory: both results had earlier
    // results of their machines to judge the change by.
    bool byHistory = false;
    // A run of this result's measurement, or of the first's, started while
    // other processes kept the machine busy: the change may be the load's.
    bool busy = false;
    std::optional<Ratio> ratio;  // against the first result; none where changePercent is none
};

struct Row {
    std::string key;  // result::metricKey
    std::string unit;
    result::Better better = result::Better::higher;
    std::vector<Cell> cells;  // one per result, in the order given
};

struct Comparison {
    std::vector<Row> rows;  // in the catalogue's order of measurements
    // Per result, the machine keys ("hostname", "cpu_model", and "machine_id"
    // when both results have one) whose values differ from the first result's;
    // empty for the first and for the same machine.
    std::vector<std::vector<std::string>> machineDifferences;

    bool machinesDiffer() const;
};

// histories: empty, or one per document (see report::ResultSet).
Comparison compareResults(std::span<const result::Document> docs,
                          std::span<const result::History> histories = {});

}  // namespace quintora::compare

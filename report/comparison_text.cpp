/*
 * Turns a set of results into two tables of text and a list of notes, and prints them.
 * comparisonTables has the results compared once, then hands the same Comparison to the row
 * builders and to the checks that choose the notes, so tables and notes agree. Result 0 is the
 * base: its column comes first and the others' changes are told against it. Documents, labels and
 * machine differences are matched by position alone, so their order must stay the same throughout.
 */
#include "report/comparison_text.h"

#include <cmath>
#include <ostream>
#include <set>

#include "report/format.h"
#include "terminal/columns.h"
#include "terminal/format.h"
#include "terminal/text.h"

namespace quintora::report {

using terminal::Columns;
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads labels and machineDifferences at the document's index, so both need an entry for each
// document. The base test comes before the look at the differences, so the first result reads
// "base" whatever its entry holds.
Rows subjectRows(const ResultSet& results, const compare::Comparison& c) {
    Rows rows = {{"result", "started", "host", "processor", "machine", "notes"}};
    for (std::size_t i = 0; i < results.documents.size(); ++i) {
        const result::Document& doc = results.documents[i];
        const auto& differs = c.machineDifferences[i];
        rows.push_back({results.labels[i], doc.started, doc.hostName(), doc.processorModel(),
                        i == 0            ? "base"
                        : differs.empty() ? "same"
                                          : "DIFFERS: " + joined(differs),
                        doc.interrupted ? "interrupted" : ""});
    }
    return rows;
}

// For results labelled a, b and c the columns are measurement, unit, better, a, b, c, "b vs a" and
// "c vs a". The loops that fill a row must follow that order: first a median per cell, then a
// change per cell after the base.
Rows medianRows(const ResultSet& results, const compare::Comparison& c) {
    std::vector<std::string> header = {"measurement", "unit", "better"};
    for (std::size_t i = 0; i < results.labels.size(); ++i) header.push_back(results.labels[i]);
    for (std::size_t i = 1; i < results.labels.size(); ++i) {
        header.push_back(results.labels[i] + " vs " + results.labels[0]);
    }
    Rows rows = {header};
    for (const compare::Row& row : c.rows) {
        std::vector<std::string> cells = {row.key, row.unit,
                                          std::string(result::betterName(row.better))};
        for (const compare::Cell& cell : row.cells) {
            cells.push_back(cell.summary ? terminal::formatNumber(cell.summary->median) : "-");
        }
        // Starts at 1 because the base is not compared with itself. A cell without a ratio shows
        // its change text alone, which is "-" when either side has no median.
        for (std::size_t i = 1; i < row.cells.size(); ++i) {
            const compare::Cell& cell = row.cells[i];
            const std::string change = changeText(row.cells[0], cell);
            cells.push_back(cell.ratio ? compare::ratioText(*cell.ratio) + ", " + change : change);
        }
        rows.push_back(cells);
    }
    return rows;
}

// The interval a summary of n runs is judged by: "min-max" up to eight runs,
// then "the 2nd smallest to the 2nd largest" and so on.
std::string intervalName(int runs) {
    const int k = result::intervalOrder(runs);
    if (k == 1) return "min-max";
    const std::string nth = std::to_string(k) + (k == 2 ? "nd" : k == 3 ? "rd" : "th");
    return "the " + nth + " smallest to the " + nth + " largest";
}

// Which rule decided the changes of this comparison, for each number of
// runs it saw, and how often it calls a change with nothing behind it
// significant.
std::string significanceNote(const compare::Comparison& c) {
    // Sets, because many rows share the same numbers of runs: each number and each pair is
    // explained once, in ascending order.
    std::set<int> runs;
    std::set<std::pair<int, int>> pairs;
    for (const compare::Row& row : c.rows) {
        const auto& base = row.cells.front().summary;
        for (std::size_t i = 1; i < row.cells.size(); ++i) {
            const auto& other = row.cells[i].summary;
            // Leaves out comparisons that cannot be significant under this rule, so a set of
            // single runs gets the general sentence only, without interval names or chances.
            if (!base || !other || base->runs < 2 || other->runs < 2) continue;
            runs.insert(base->runs);
            runs.insert(other->runs);
            // The smaller number goes first, so 3 runs against 5 and 5 against 3 are one pair, not
            // two.
            pairs.insert({std::min(base->runs, other->runs), std::max(base->runs, other->runs)});
        }
    }
    std::string note =
        "A change is significant when the intervals of the medians do not overlap (at least "
        "two runs on each side)";
    std::vector<std::string> rules, chances;
    // The separator carries the repeated word: 3 and 5 runs give "the interval of 3 runs: min-max,
    // of 5 runs: min-max".
    for (int n : runs) rules.push_back(std::to_string(n) + " runs: " + intervalName(n));
    if (!rules.empty()) note += "; the interval of " + terminal::joined(rules, ", of ");
    for (const auto& [n, m] : pairs) {
        const double chance = compare::falseSignificanceChance(n, m);
        const std::string sides = n == m
                                      ? std::to_string(n) + " runs a side"
                                      : std::to_string(n) + " and " + std::to_string(m) + " runs";
        // The chance is told as its rounded inverse, so 0.008 reads "about 1 in 125". It must be
        // above 0 for the division.
        chances.push_back("with " + sides + " about 1 in " +
                          std::to_string(static_cast<long>(std::lround(1 / chance))));
    }
    note += ".";
    if (!chances.empty()) {
        note += " Where nothing changed, a change is still called significant by chance " +
                terminal::joined(chances, ", ") + ".";
    }
    return note;
}

// One busy cell is enough, the base's included, since load on either side can make a change.
bool anyBusy(const compare::Comparison& c) {
    for (const compare::Row& row : c.rows) {
        for (const compare::Cell& cell : row.cells) {
            if (cell.busy) return true;
        }
    }
    return false;
}

bool byHistory(const compare::Comparison& c) {
    for (const compare::Row& row : c.rows) {
        for (const compare::Cell& cell : row.cells) {
            if (cell.byHistory) return true;
        }
    }
    return false;
}

// Needs the header as the first row, which both row builders put there even when there are no
// results. Without a width the lines keep their full length.
void print(const Rows& rows, std::ostream& out, std::optional<std::size_t> width) {
    Columns table(rows.front());
    for (std::size_t i = 1; i < rows.size(); ++i) table.add(rows[i]);
    for (const std::string& line : width ? table.fitted(*width) : table.lines()) {
        out << line << "\n";
    }
}

}  // namespace

// Builds the text in three parts: signed percentage, name of the change, verdict. A change of
// +18.2 that is better and significant gives "+18.2 % better, significant". An unchanged cell
// skips the verdict and stays "no change", though busy runs are still mentioned.
std::string changeText(const compare::Cell& base, const compare::Cell& cell) {
    if (!base.summary || !cell.summary) return "-";
    std::string text = "no change";
    if (cell.change != compare::Change::same) {
        text = cell.changePercent ? formatChange(*cell.changePercent) + " " : "";
        text += compare::changeName(cell.change);
        const bool fewRuns = base.summary->runs < 2 || cell.summary->runs < 2;
        const char* beyond = cell.byHistory ? ", beyond earlier results" : ", significant";
        const char* within = cell.byHistory ? ", within earlier results" : ", within spread";
        // The significant flag is looked at first. Only a change without it is explained, by too
        // few runs if either side has fewer than two, otherwise by the spread or the earlier
        // results.
        text += cell.significant ? beyond : fewRuns ? ", too few runs to tell" : within;
    }
    // Never "significant" without it: the load may have made the change.
    return cell.busy ? text + "; busy runs" : text;
}

ComparisonTables comparisonTables(const ResultSet& results) {
    const compare::Comparison c = compare::compareResults(results.documents, results.histories);
    // The notes start empty and are appended below: the general one always comes first, the others
    // only where the comparison gives cause for them.
    ComparisonTables t{subjectRows(results, c), medianRows(results, c), {}};
    t.notes.push_back("Medians of the verified runs. " + significanceNote(c) +
                      " A ratio's range pairs the runs' extremes; faster is the better direction.");
    if (byHistory(c)) {
        t.notes.push_back(
            "Earlier results: where both results have at least two earlier results of their "
            "machine (host, processor, threads, version) in the store, a change counts only "
            "beyond the range of those medians, each widened by its result's own interval; the "
            "runs within one invocation of quintora do not show the machine's drift.");
    }
    if (anyBusy(c)) {
        t.notes.push_back(
            "Busy runs: other processes kept the machine busy during some runs behind a change; "
            "it may come from that load.");
    }
    if (c.machinesDiffer()) {
        t.notes.push_back(
            "The machines differ: a change may come from the machine, not from what was changed "
            "on it.");
    }
    return t;
}

void printComparison(const ResultSet& results, std::ostream& out,
                     std::optional<std::size_t> width) {
    const ComparisonTables t = comparisonTables(results);
    print(t.subjects, out, width);
    out << "\n";
    print(t.medians, out, width);
    out << "\n";
    // 100: the notes stay readable lines in a pipe, too.
    for (const std::string& note : t.notes)
        out << terminal::wrapped(note, width.value_or(100), "", "");
}

}  // namespace quintora::report

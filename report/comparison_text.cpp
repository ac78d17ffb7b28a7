#include "report/comparison_text.h"

#include <ostream>

#include "report/format.h"
#include "terminal/columns.h"
#include "terminal/format.h"

namespace quintora::report {

using terminal::Columns;
namespace {

using Rows = std::vector<std::vector<std::string>>;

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
        for (std::size_t i = 1; i < row.cells.size(); ++i) {
            const compare::Cell& cell = row.cells[i];
            const std::string change = changeText(row.cells[0], cell);
            cells.push_back(cell.ratio ? compare::ratioText(*cell.ratio) + ", " + change : change);
        }
        rows.push_back(cells);
    }
    return rows;
}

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

void print(const Rows& rows, std::ostream& out) {
    Columns table(rows.front());
    for (std::size_t i = 1; i < rows.size(); ++i) table.add(rows[i]);
    table.print(out);
}

}  // namespace

std::string changeText(const compare::Cell& base, const compare::Cell& cell) {
    if (!base.summary || !cell.summary) return "-";
    std::string text = cell.changePercent ? formatChange(*cell.changePercent) + " " : "";
    text += compare::changeName(cell.change);
    if (cell.change != compare::Change::same) {
        const bool fewRuns = base.summary->runs < 2 || cell.summary->runs < 2;
        const char* beyond = cell.byHistory ? ", beyond earlier results" : ", significant";
        const char* within = cell.byHistory ? ", within earlier results" : ", within spread";
        text += cell.significant ? beyond : fewRuns ? ", too few runs to tell" : within;
    }
    // Never "significant" without it: the load may have made the change.
    return cell.busy ? text + "; busy runs" : text;
}

ComparisonTables comparisonTables(const ResultSet& results) {
    const compare::Comparison c = compare::compareResults(results.documents, results.histories);
    ComparisonTables t{subjectRows(results, c), medianRows(results, c), {}};
    t.notes.push_back(
        "Medians of the verified runs. A change is significant when the runs' min-max ranges do "
        "not overlap (at least two runs on each side). A ratio's range pairs the runs' extremes; "
        "faster is the better direction.");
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

void printComparison(const ResultSet& results, std::ostream& out) {
    const ComparisonTables t = comparisonTables(results);
    print(t.subjects, out);
    out << "\n";
    print(t.medians, out);
    out << "\n";
    for (const std::string& note : t.notes) out << terminal::wrapped(note, 100, "", "");
}

}  // namespace quintora::report

#include "report/comparison_text.h"

#include <ostream>

#include "report/format.h"
#include "terminal/columns.h"
#include "terminal/format.h"

namespace quintora::report {

using terminal::Columns;
namespace {

void printSubjects(const ResultSet& results, const compare::Comparison& c, std::ostream& out) {
    Columns table({"result", "started", "host", "processor", "machine"});
    for (std::size_t i = 0; i < results.documents.size(); ++i) {
        const result::Document& doc = results.documents[i];
        const auto& differs = c.machineDifferences[i];
        table.add({results.labels[i], doc.started, doc.hostName(), doc.processorModel(),
                   i == 0            ? "base"
                   : differs.empty() ? "same"
                                     : "DIFFERS: " + joined(differs)});
    }
    table.print(out);
}

}  // namespace

std::string changeText(const compare::Cell& base, const compare::Cell& cell) {
    if (!base.summary || !cell.summary) return "-";
    std::string text = cell.changePercent ? formatChange(*cell.changePercent) + " " : "";
    text += compare::changeName(cell.change);
    if (cell.change == compare::Change::same) return text;
    if (cell.significant) return text + ", significant";
    bool fewRuns = base.summary->runs < 2 || cell.summary->runs < 2;
    return text + (fewRuns ? ", too few runs to tell" : ", within spread");
}

void printComparison(const ResultSet& results, std::ostream& out) {
    const compare::Comparison c = compare::compareResults(results.documents);
    printSubjects(results, c, out);
    out << "\n";
    std::vector<std::string> header = {"measurement", "unit", "better"};
    for (std::size_t i = 0; i < results.labels.size(); ++i) header.push_back(results.labels[i]);
    for (std::size_t i = 1; i < results.labels.size(); ++i) {
        header.push_back(results.labels[i] + " vs " + results.labels[0]);
    }
    Columns table(header);
    for (const compare::Row& row : c.rows) {
        std::vector<std::string> cells = {row.key, row.unit,
                                          std::string(result::betterName(row.better))};
        for (const compare::Cell& cell : row.cells) {
            cells.push_back(cell.summary ? terminal::formatNumber(cell.summary->median) : "-");
        }
        for (std::size_t i = 1; i < row.cells.size(); ++i) {
            cells.push_back(changeText(row.cells[0], row.cells[i]));
        }
        table.add(cells);
    }
    table.print(out);
    out << "\nMedians of the verified runs. A change is significant when the runs' min-max "
           "ranges do not overlap\n(at least two runs on each side).\n";
    if (c.machinesDiffer()) {
        out << "The machines differ: a change may come from the machine, not from what was "
               "changed on it.\n";
    }
}

}  // namespace quintora::report

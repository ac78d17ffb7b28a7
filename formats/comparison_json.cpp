/*
 * Runs the comparison once over the whole result set and lays its figures out as one JSON object,
 * with the statistics taken from the compare and result code. Documents, labels, machine
 * differences and each row's cells are read by the same index, so their order must stay in step.
 * Index 0 is the base that the others are measured against.
 */
#include "formats/comparison_json.h"

#include "compare/comparison.h"

namespace quintora::formats {
namespace {

using nlohmann::json;

json cellJson(const compare::Cell& cell, bool againstFirst) {
    // The null still takes its place in the row, so cells[2] keeps belonging to results[2].
    if (!cell.summary) return nullptr;
    const result::MedianInterval interval = result::intervalOf(*cell.summary);
    json out = {{"median", cell.summary->median},
                {"min", cell.summary->min},
                {"max", cell.summary->max},
                {"interval",
                 {{"low", interval.low}, {"high", interval.high}, {"coverage", interval.coverage}}},
                {"cv_percent", cell.summary->cvPercent},
                {"runs", cell.summary->runs},
                {"busy", cell.busy}};
    if (!againstFirst) return out;
    out["change_percent"] = cell.changePercent ? json(*cell.changePercent) : json(nullptr);
    out["change"] = compare::changeName(cell.change);
    out["significant"] = cell.significant;
    out["rule"] = cell.byHistory ? "earlier results" : "runs";
    // Set before the test, so that the key is there even when the cell has no ratio.
    out["ratio"] = nullptr;
    if (cell.ratio) {
        out["ratio"] = {{"factor", cell.ratio->factor},
                        {"low", cell.ratio->low},
                        {"high", cell.ratio->high},
                        {"direction", compare::directionName(cell.ratio->change)}};
    }
    return out;
}

}  // namespace

json comparisonJson(const report::ResultSet& results) {
    const compare::Comparison c = compare::compareResults(results.documents, results.histories);
    // Explicit arrays, so that with nothing to add both keys come out as [] and not null.
    json out = {{"results", json::array()}, {"rows", json::array()}};
    for (std::size_t i = 0; i < results.documents.size(); ++i) {
        const result::Document& doc = results.documents[i];
        const auto& differs = c.machineDifferences[i];
        out["results"].push_back({{"label", results.labels[i]},
                                  {"started", doc.started},
                                  {"hostname", doc.hostName()},
                                  {"cpu_model", doc.processorModel()},
                                  {"machine", i == 0            ? "base"
                                              : differs.empty() ? "same"
                                                                : "differs"},
                                  {"differs", differs}});
    }
    for (const compare::Row& row : c.rows) {
        json cells = json::array();
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            // With three results, cell 0 gets no change keys, while cells 1 and 2 get them unless
            // they are null.
            cells.push_back(cellJson(row.cells[i], i > 0));
        }
        out["rows"].push_back({{"measurement", row.key},
                               {"unit", row.unit},
                               {"better", result::betterName(row.better)},
                               {"cells", cells}});
    }
    return out;
}

}  // namespace quintora::formats

/*
 * Lists stored results as a table for the terminal or as a JSON array. historyTable first scans
 * the whole list, through metricsInUse and Labels, to settle which columns exist, and only then
 * builds rows, so each row has the header's columns. printHistory tries the full table and, only
 * if a given width is too small, a shortened one, with records of the full table as the last
 * resort.
 */
#include "report/history.h"

#include <algorithm>
#include <ostream>

#include "report/format.h"
#include "result/catalogue.h"
#include "terminal/columns.h"
#include "terminal/format.h"

namespace quintora::report {

using terminal::Columns;
namespace {

using result::Listed;

// A metric's column: its key, and under it its unit and better direction.
struct MetricColumn {
    // Also the key under which a result's medians are looked up.
    std::string key;
    std::string legend;  // "points, higher"
};

// Walks the catalogue, not the results, so the column order does not depend on which results are
// listed. A median whose key the catalogue lacks gets no column.
std::vector<MetricColumn> metricsInUse(const std::vector<Listed>& listed) {
    std::vector<MetricColumn> columns;
    for (const result::MeasurementSpec& spec : result::catalogue()) {
        for (const result::MetricSpec& metric : spec.metrics) {
            std::string key = result::metricKey(spec.name, metric.name);
            bool used = std::any_of(listed.begin(), listed.end(),
                                    [&](const Listed& l) { return l.medians.count(key); });
            if (!used) continue;
            columns.push_back({key, std::string(metric.unit) + ", " +
                                        std::string(result::betterName(metric.better))});
        }
    }
    return columns;
}

// The columns of what users add to results, each only when a result has it,
// so that a listing without any reads as it did before results had them.
struct Labels {
    // Each flag turns one column on for the whole listing. addHeader and addCells must test them
    // in the same order, or cells end up under the wrong heading.
    bool name = false, tags = false, unverified = false, interrupted = false;

    explicit Labels(const std::vector<Listed>& listed) {
        for (const Listed& l : listed) {
            name = name || l.name;
            tags = tags || !l.tags.empty();
            unverified = unverified || l.unverified;
            interrupted = interrupted || l.interrupted;
        }
    }
    void addHeader(std::vector<std::string>& header) const {
        if (name) header.push_back("name");
        if (tags) header.push_back("tags");
        if (unverified) header.push_back("lines");
        if (interrupted) header.push_back("run");
    }
    // Once a column is on, results without the trait need a cell too, hence "-", "verified" and
    // "whole"; skipping it would shift the rest of the row to the left.
    void addCells(const Listed& l, std::vector<std::string>& row) const {
        if (name) row.push_back(l.name.value_or("-"));
        if (tags) row.push_back(l.tags.empty() ? "-" : terminal::formatTags(l.tags));
        if (unverified) row.push_back(l.unverified ? "unverified" : "verified");
        if (interrupted) row.push_back(l.interrupted ? "interrupted" : "whole");
    }
};

}  // namespace

namespace {

// The listing's rows, the header and the metrics' units first; compact
// shortens the start to its date and the medians to three digits. The
// medians are right-aligned.
Columns historyTable(const std::vector<Listed>& listed, bool compact) {
    const std::vector<MetricColumn> metrics = metricsInUse(listed);
    const Labels labels(listed);
    std::vector<std::string> header = {"id", "started", "host", "processor"};
    labels.addHeader(header);
    // One blank for each column so far, so the legends land under their metrics. It must come
    // after addHeader and before the metrics are added: four fixed columns and tags make five
    // blanks.
    std::vector<std::string> units(header.size());
    for (const MetricColumn& m : metrics) {
        header.push_back(m.key);
        units.push_back(m.legend);
    }
    std::vector<std::vector<std::string>> rows = {header, units};
    for (const Listed& l : listed) {
        // Compact keeps the first ten characters of the start, the length of YYYY-MM-DD; a shorter
        // text stays whole.
        std::vector<std::string> row = {std::to_string(l.id),
                                        compact ? l.started.substr(0, 10) : l.started, l.hostName,
                                        l.processorModel};
        labels.addCells(l, row);
        for (const MetricColumn& m : metrics) {
            auto it = l.medians.find(m.key);
            row.push_back(it == l.medians.end() ? "-"
                          : compact             ? terminal::formatCompact(it->second)
                                                : terminal::formatNumber(it->second));
        }
        rows.push_back(row);
    }
    std::vector<bool> right(header.size(), false);
    // The metrics are the last columns: with seven columns, three of them metrics, indexes 4 to 6
    // align right. Without metrics the range is empty.
    std::fill(right.end() - static_cast<long>(metrics.size()), right.end(), true);
    Columns table(rows.front(), right);
    // Starts at 1 because the constructor already took the header; the units are added as an
    // ordinary row.
    for (std::size_t r = 1; r < rows.size(); ++r) table.add(rows[r]);
    return table;
}

}  // namespace

void printHistory(const std::vector<Listed>& listed, std::ostream& out,
                  std::optional<std::size_t> width, std::int64_t total) {
    const Columns full = historyTable(listed, false);
    std::vector<std::string> lines = full.lines();
    // Records have room for every figure whole: only the aligned table is
    // shortened.
    if (width && !Columns::fits(lines, *width)) {
        // The records come from the full table, so they keep whole times and figures. value_or
        // takes a finished argument, so they are built even when the aligned table fits.
        lines = historyTable(listed, true).aligned(*width).value_or(full.records(*width));
    }
    for (const std::string& line : lines) out << line << "\n";
    // The default total of 0 never exceeds the size, so callers that give none get no such line.
    // With 20 listed of 57 it reads "showing 20 of 57 results".
    if (total > static_cast<std::int64_t>(listed.size())) {
        const std::string more = "showing " + std::to_string(listed.size()) + " of " +
                                 std::to_string(total) + " results (--limit N for more)";
        out << terminal::fittedText(more, width);
    }
}

// Starts as an explicit array, so an empty list gives [] and not null.
nlohmann::json historyJson(const std::vector<Listed>& listed) {
    nlohmann::json out = nlohmann::json::array();
    for (const Listed& l : listed) out.push_back(result::listedJson(l));
    return out;
}

}  // namespace quintora::report

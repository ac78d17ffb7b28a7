#include "formats/csv.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "compare/comparison.h"

namespace quintora::formats {
namespace {

// Whole numbers without a fraction; others as JSON writes them, the shortest
// text that reads back exactly.
std::string number(double value) {
    // 2^53: beyond it a double holds no fraction, and not every integer.
    if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value)) {
        // The range test above keeps this cast defined. 1500.0 comes out as 1500, where the JSON
        // writer would give 1500.0.
        return std::to_string(static_cast<long long>(value));
    }
    // NaN and the infinities fail the range test and end up here, where the library writes them as
    // null.
    return nlohmann::json(value).dump();
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

// Fields by column name; absent names stay empty.
using Fields = std::map<std::string, std::string>;

// Walks the column list, not the map, whose order is alphabetical. A key missing from csvColumns
// is dropped without an error, so a new field needs a column there too.
std::string lineOf(const Fields& fields) {
    std::vector<std::string> cells;
    for (const std::string& column : csvColumns()) {
        auto it = fields.find(column);
        cells.push_back(it == fields.end() ? "" : it->second);
    }
    return csvLine(cells);
}

void addChange(const compare::Cell& cell, Fields& f) {
    if (cell.changePercent) f["change_percent"] = number(*cell.changePercent);
    if (cell.ratio) {
        f["ratio"] = number(cell.ratio->factor);
        f["ratio_low"] = number(cell.ratio->low);
        f["ratio_high"] = number(cell.ratio->high);
        f["direction"] = compare::directionName(cell.ratio->change);
    }
    if (cell.changePercent || cell.ratio) f["significant"] = flag(cell.significant);
    // Against the first, a busy run of either side makes the change doubtful.
    if (cell.summary) f["busy"] = flag(cell.busy);
}

// The rows of one result; cells holds its comparison cell per metric key
// (none for the first result).
std::string rowsOf(const std::string& label, const result::Document& doc,
                   const std::map<std::string, compare::Cell>& cells) {
    std::string out;
    for (const result::Measurement& m : doc.measurements) {
        for (const result::Metric& metric : m.metrics) {
            const Fields common = {{"result", label},
                                   {"measurement", m.name},
                                   {"metric", metric.name},
                                   {"unit", metric.unit},
                                   {"better", std::string(result::betterName(metric.better))}};
            for (const result::Run& r : m.runs) {
                Fields f = common;
                f["kind"] = "run";
                f["run"] = std::to_string(r.index + 1);
                auto value = r.values.find(metric.name);
                if (value != r.values.end()) f["value"] = number(value->second);
                f["verified"] = flag(r.verified);
                f["busy"] = flag(r.busy);
                f["seconds"] = number(r.durationSeconds);
                f["error"] = r.error;
                out += lineOf(f);
            }
            if (!metric.summary) continue;
            Fields f = common;
            f["kind"] = "summary";
            f["median"] = number(metric.summary->median);
            f["min"] = number(metric.summary->min);
            f["max"] = number(metric.summary->max);
            f["cv_percent"] = number(metric.summary->cvPercent);
            f["runs"] = std::to_string(metric.summary->runs);
            f["busy"] = flag(std::any_of(m.runs.begin(), m.runs.end(),
                                         [](const result::Run& r) { return r.busy; }));
            const result::MedianInterval interval = result::intervalOf(*metric.summary);
            f["interval_low"] = number(interval.low);
            f["interval_high"] = number(interval.high);
            f["interval_coverage"] = number(interval.coverage);
            auto cell = cells.find(result::metricKey(m.name, metric.name));
            if (cell != cells.end()) addChange(cell->second, f);
            out += lineOf(f);
        }
    }
    return out;
}

// A number as this file writes them ("-5", "-1.5e-07"): data, never a formula.
bool isNumber(std::string_view text) {
    const std::string_view digits = text.substr(text.starts_with('-') || text.starts_with('+'));
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0]))) return false;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data() + (text[0] == '+'), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A spreadsheet runs a cell that starts with one of these as a formula
// (=HYPERLINK(...) sends what it is given to a server), and a tab or CR
// before one is skipped on the way.
bool isFormula(std::string_view text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
           !isNumber(text);
}

}  // namespace

std::string csvField(std::string_view text) {
    // The usual guidance: a leading quote makes the cell text, and the cell
    // is quoted so that the quote is read as part of it.
    const bool formula = isFormula(text);
    if (!formula && text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = formula ? "\"'" : "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string csvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += csvField(fields[i]);
    }
    return line + "\r\n";
}

const std::vector<std::string>& csvColumns() {
    static const std::vector<std::string> columns = {"result",        "measurement",
                                                     "metric",        "unit",
                                                     "better",        "kind",
                                                     "run",           "value",
                                                     "verified",      "busy",
                                                     "seconds",       "error",
                                                     "median",        "min",
                                                     "max",           "cv_percent",
                                                     "runs",          "change_percent",
                                                     "ratio",         "ratio_low",
                                                     "ratio_high",    "direction",
                                                     "significant",   "interval_low",
                                                     "interval_high", "interval_coverage"};
    return columns;
}

std::string resultsCsv(const report::ResultSet& results) {
    std::string out = csvLine(csvColumns());
    const compare::Comparison c = compare::compareResults(results.documents, results.histories);
    for (std::size_t i = 0; i < results.documents.size(); ++i) {
        std::map<std::string, compare::Cell> cells;
        if (i > 0) {
            for (const compare::Row& row : c.rows) cells[row.key] = row.cells[i];
        }
        out += rowsOf(results.labels[i], results.documents[i], cells);
    }
    return out;
}

}  // namespace quintora::formats

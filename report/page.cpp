#include "report/page.h"

#include <set>

#include "compare/comparison.h"
#include "report/chart.h"
#include "report/comparison_text.h"
#include "report/format.h"
#include "terminal/format.h"

namespace quintora::report {
namespace {

// Narrow windows get one column of charts and tables whose rows become cards,
// each cell labelled, so nothing needs sideways scrolling on a phone.
constexpr const char* kStyle = R"(
:root { font-family: system-ui, sans-serif; line-height: 1.4; color: #1b1b1b; background: #fff; }
body { margin: 0 auto; max-width: 72rem; padding: 1rem; }
h1 { font-size: 1.5rem; margin: 0 0 .5rem; }
h2 { font-size: 1.2rem; margin: 2rem 0 .5rem; border-bottom: 1px solid #ddd; }
h3 { font-size: 1rem; margin: 1rem 0 .4rem; }
.charts { display: grid; grid-template-columns: repeat(auto-fill, minmax(min(100%, 30rem), 1fr)); gap: 1rem; }
figure { margin: 0; }
svg.chart { display: block; width: 100%; height: auto; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: .3rem .5rem; border-bottom: 1px solid #e5e5e5; vertical-align: top; overflow-wrap: anywhere; }
th { background: #f4f4f4; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
dl.machine { display: grid; grid-template-columns: max-content 1fr; gap: .2rem 1rem; margin: 0; }
dl.machine dt { color: #555; }
dl.machine dd { margin: 0; overflow-wrap: anywhere; }
.differs { color: #a40000; font-weight: 600; }
@media (max-width: 40rem) {
  body { padding: .6rem; }
  table.cards thead { display: none; }
  table.cards, table.cards tbody, table.cards tr, table.cards td { display: block; width: auto; }
  table.cards tr { border: 1px solid #ddd; border-radius: 6px; margin: .6rem 0; padding: .3rem .6rem; }
  table.cards td { display: grid; grid-template-columns: 7.5rem 1fr; gap: .5rem; border: 0; padding: .1rem 0; text-align: left; white-space: normal; }
  table.cards td::before { content: attr(data-label); color: #555; }
  dl.machine { grid-template-columns: 1fr; gap: 0; }
  dl.machine dd { margin-bottom: .3rem; }
}
)";

std::string cell(const std::string& label, const std::string& text, bool number = false) {
    return std::string("<td") + (number ? " class=\"num\"" : "") + " data-label=\"" +
           escapeHtml(label) + "\">" + escapeHtml(text) + "</td>";
}

std::string headerRow(const std::vector<std::string>& names) {
    std::string out = "<thead><tr>";
    for (const std::string& n : names) out += "<th>" + escapeHtml(n) + "</th>";
    return out + "</tr></thead>";
}

std::string machineValue(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "unknown";
    return v.dump();
}

std::string machineHtml(const result::Document& doc) {
    std::string out = "<dl class=\"machine\">";
    for (const auto& [key, value] : doc.machine.items()) {
        out += "<dt>" + escapeHtml(key) + "</dt><dd>" + escapeHtml(machineValue(value)) + "</dd>";
    }
    return out + "</dl>";
}

std::string notesOf(const result::Measurement& m) {
    std::vector<std::string> notes;
    if (m.reran) notes.push_back("re-run for its spread");
    int busy = 0;
    std::set<std::string> errors;
    for (const result::Run& r : m.runs) {
        busy += r.busy ? 1 : 0;
        if (!r.error.empty()) errors.insert(r.error);
    }
    if (busy > 0) notes.push_back("busy machine in " + std::to_string(busy) + " run(s)");
    notes.insert(notes.end(), errors.begin(), errors.end());
    return joined(notes, "; ");
}

std::string measurementRow(const result::Measurement& m, const result::Metric& metric) {
    const auto& s = metric.summary;
    int verified = 0;
    for (const result::Run& r : m.runs) verified += r.verified ? 1 : 0;
    std::string name = result::metricKey(m.name, metric.name) + " (" + m.title + ")";
    return "<tr>" + cell("measurement", name) +
           cell("median", s ? terminal::formatNumber(s->median) : "-", true) +
           cell("min–max",
                s ? terminal::formatNumber(s->min) + " – " + terminal::formatNumber(s->max) : "-",
                true) +
           cell("CV", s ? terminal::formatPercent(s->cvPercent) : "-", true) +
           cell("runs", s ? std::to_string(s->runs) : "0", true) + cell("unit", metric.unit) +
           cell("better", std::string(result::betterName(metric.better))) +
           cell("verified", std::to_string(verified) + " of " + std::to_string(m.runs.size())) +
           cell("notes", notesOf(m)) + "</tr>";
}

std::string tableHtml(const result::Document& doc) {
    std::string out = "<table class=\"cards measurements\">" +
                      headerRow({"measurement", "median", "min–max", "CV", "runs", "unit", "better",
                                 "verified", "notes"}) +
                      "<tbody>";
    for (const result::Measurement& m : doc.measurements) {
        for (const result::Metric& metric : m.metrics) out += measurementRow(m, metric);
    }
    return out + "</tbody></table>";
}

std::string barLabel(const ResultSet& results, std::size_t i) {
    const result::Document& doc = results.documents[i];
    return results.labels[i] + " · " + doc.hostName() + " · " + doc.started;
}

std::string chartsHtml(const ResultSet& results, const compare::Comparison& c) {
    std::string out =
        "<section id=\"charts\"><h2>Medians, with the runs' range</h2><div class=\"charts\">";
    for (const compare::Row& row : c.rows) {
        std::vector<Bar> bars;
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            const auto& s = row.cells[i].summary;
            if (s) bars.push_back({barLabel(results, i), s->median, s->min, s->max});
        }
        ChartOptions options{result::metricHeading(row.key, row.unit, row.better), row.unit};
        out += "<figure data-metric=\"" + escapeHtml(row.key) + "\">" + barChartSvg(bars, options) +
               "</figure>";
    }
    return out + "</div></section>";
}

std::string comparisonHtml(const ResultSet& results, const compare::Comparison& c) {
    std::vector<std::string> names = {"measurement"};
    for (std::size_t i = 1; i < results.labels.size(); ++i) {
        names.push_back(results.labels[i] + " vs " + results.labels[0]);
    }
    std::string out = "<section id=\"comparison\"><h2>Changes against " +
                      escapeHtml(results.labels[0]) + "</h2><table class=\"cards\">" +
                      headerRow(names) + "<tbody>";
    for (const compare::Row& row : c.rows) {
        out += "<tr>" + cell("measurement", row.key);
        for (std::size_t i = 1; i < row.cells.size(); ++i) {
            out += cell(names[i], changeText(row.cells[0], row.cells[i]));
        }
        out += "</tr>";
    }
    return out +
           "</tbody></table><p>A change is significant when the runs' min–max ranges do "
           "not overlap (at least two runs on each side).</p></section>";
}

std::string resultHtml(const ResultSet& results, const compare::Comparison& c, std::size_t i) {
    const result::Document& doc = results.documents[i];
    std::string out = "<section class=\"result\"><h2>" + escapeHtml(results.labels[i]) + ": " +
                      escapeHtml(doc.started) + "</h2>";
    out += "<p>" + escapeHtml(doc.toolName + " " + doc.toolVersion) + ", " +
           escapeHtml(doc.started) + " to " + escapeHtml(doc.finished) +
           (doc.interrupted ? ", interrupted" : "") + "</p>";
    if (!c.machineDifferences[i].empty()) {
        out += "<p class=\"differs\">Another machine than " + escapeHtml(results.labels[0]) +
               "'s: " + escapeHtml(joined(c.machineDifferences[i])) + " differ.</p>";
    }
    out += "<h3>Machine</h3>" + machineHtml(doc) + "<h3>Measurements</h3>" + tableHtml(doc);
    return out + "</section>";
}

}  // namespace

std::string reportHtml(const ResultSet& results) {
    const compare::Comparison c = compare::compareResults(results.documents);
    const std::string labels = joined(results.labels);
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">"
        "<title>quintora report: " +
        escapeHtml(labels) + "</title><style>" + kStyle + "</style></head><body>";
    out += "<header><h1>quintora report</h1><p>" + escapeHtml(labels) + "</p></header>";
    out += chartsHtml(results, c);
    if (results.documents.size() > 1) out += comparisonHtml(results, c);
    for (std::size_t i = 0; i < results.documents.size(); ++i) out += resultHtml(results, c, i);
    return out + "</body></html>\n";
}

}  // namespace quintora::report

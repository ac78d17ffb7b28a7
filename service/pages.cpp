#include "service/pages.h"

#include <cstdio>

#include "report/chart.h"
#include "terminal/format.h"

namespace quintora::service {
namespace {

using report::escapeHtml;

constexpr std::string_view kStyle = R"(
body{font-family:sans-serif;margin:0 auto;padding:0 1em;max-width:60em;color:#222}
table{border-collapse:collapse;margin:.5em 0 1.5em;display:block;overflow-x:auto}
th,td{padding:.25em .6em;border-bottom:1px solid #ddd;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}
code{word-break:break-all}
svg{max-width:100%;height:auto}
)";

std::string page(std::string_view title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<title>" +
           escapeHtml(title) + "</title><style>" + std::string(kStyle) + "</style></head><body>" +
           body + "</body></html>\n";
}

using terminal::formatNumber;

// A run's duration, in seconds to the hundredth.
std::string seconds(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f s", v);
    return text;
}

std::string cell(std::string_view text, bool numeric = false) {
    return (numeric ? "<td class=\"n\">" : "<td>") + escapeHtml(text) + "</td>";
}

std::string headerRow(std::initializer_list<std::string_view> names) {
    std::string row = "<tr>";
    for (std::string_view n : names) row += "<th>" + escapeHtml(n) + "</th>";
    return row + "</tr>";
}

std::string resultLink(std::int64_t id) {
    return "<a href=\"/results/" + std::to_string(id) + "\">#" + std::to_string(id) + "</a>";
}

// Short enough for the chart's title line: "cpu.argon2 (cs/hash, lower is better)".
std::string chartTitle(const Board& b) {
    return result::metricHeading(b.key, b.metric->unit, b.metric->better);
}

std::string boardSection(const Board& b) {
    std::vector<report::Bar> bars;
    std::string rows;
    for (std::size_t i = 0; i < b.entries.size() && i < kBoardRows; ++i) {
        const Entry& e = b.entries[i];
        std::string model = e.processorModel.empty() ? "(unknown processor)" : e.processorModel;
        bars.push_back({model, e.median, std::nullopt, std::nullopt});
        rows += "<tr>" + cell(std::to_string(i + 1), true) + cell(model) +
                cell(formatNumber(e.median), true) + cell(std::to_string(e.results), true) +
                "<td>" + resultLink(e.resultId) + "</td></tr>";
    }
    return "<section class=\"board\" id=\"" + escapeHtml(b.key) + "\"><h2>" +
           escapeHtml(b.measurement->title) + "</h2>" +
           report::barChartSvg(bars, {chartTitle(b), std::string(b.metric->unit)}) + "<table>" +
           headerRow({"rank", "processor model", "best median", "results", "result"}) + rows +
           "</table></section>";
}

// The machine block as "key: value" rows, nested members as "outer.inner".
void machineRows(const nlohmann::json& j, const std::string& prefix, std::string& rows) {
    if (j.is_object()) {
        for (const auto& [key, value] : j.items()) {
            machineRows(value, prefix.empty() ? key : prefix + "." + key, rows);
        }
        return;
    }
    if (j.is_array()) {
        for (std::size_t i = 0; i < j.size(); ++i) {
            machineRows(j[i], prefix + "[" + std::to_string(i) + "]", rows);
        }
        return;
    }
    rows += "<tr>" + cell(prefix) + cell(j.is_string() ? j.get<std::string>() : j.dump()) + "</tr>";
}

std::string summaryRows(const result::Measurement& m) {
    std::string rows;
    for (const result::Metric& metric : m.metrics) {
        std::string name = result::metricKey(m.name, metric.name);
        rows += "<tr>" + cell(name) + cell(m.title);
        if (metric.summary) {
            const result::Summary& s = *metric.summary;
            rows += cell(formatNumber(s.median), true) +
                    cell(formatNumber(s.min) + " – " + formatNumber(s.max)) +
                    cell(terminal::formatPercent(s.cvPercent), true) +
                    cell(std::to_string(s.runs), true);
        } else {
            rows += cell("no verified run") + cell("") + cell("") + cell("0", true);
        }
        rows += cell(metric.unit) + cell(result::betterName(metric.better)) + "</tr>";
    }
    return rows;
}

std::string runRows(const result::Measurement& m) {
    std::string rows;
    for (const result::Run& r : m.runs) {
        std::string values;
        for (const auto& [name, value] : r.values) {
            values += (values.empty() ? "" : ", ") + name + " " + formatNumber(value);
        }
        std::string notes = r.error;
        if (r.busy) notes += (notes.empty() ? "" : "; ") + std::string("busy machine");
        rows += "<tr>" + cell(m.name) + cell(std::to_string(r.index), true) +
                cell(r.verified ? "yes" : "no") + cell(values) +
                cell(seconds(r.durationSeconds), true) + cell(notes) + "<td><code>" +
                escapeHtml(r.checksum) + "</code></td></tr>";
    }
    return rows;
}

}  // namespace

std::string leaderboardPage(const std::vector<Board>& boards, std::size_t considered) {
    std::string body = "<h1>Quintora results</h1><p>Best median per processor model among the " +
                       std::to_string(considered) +
                       " newest results, every line verified by this service.</p>";
    if (boards.empty()) body += "<p>No results yet.</p>";
    for (const Board& b : boards) body += boardSection(b);
    return page("Quintora results", body);
}

std::string resultPage(std::int64_t id, const result::Document& doc) {
    std::string machine;
    machineRows(doc.machine, "", machine);
    std::string summaries, runs;
    for (const result::Measurement& m : doc.measurements) {
        summaries += summaryRows(m);
        runs += runRows(m);
    }
    std::string title = "Result #" + std::to_string(id);
    std::string body =
        "<p><a href=\"/\">All results</a> · <a href=\"/api/v1/results/" + std::to_string(id) +
        "\">JSON</a></p><h1>" + escapeHtml(title) + "</h1><p>" + escapeHtml(doc.processorModel()) +
        " on " + escapeHtml(doc.hostName()) + ", " + escapeHtml(doc.started) + " to " +
        escapeHtml(doc.finished) + ", " + escapeHtml(doc.toolName + " " + doc.toolVersion) +
        (doc.interrupted ? ", interrupted" : "") + "</p><h2>Machine</h2><table>" +
        headerRow({"property", "value"}) + machine + "</table><h2>Measurements</h2><table>" +
        headerRow({"measurement", "test", "median", "min – max", "CV", "runs", "unit", "better"}) +
        summaries + "</table><h2>Runs</h2><table>" +
        headerRow({"measurement", "run", "verified", "values", "duration", "notes", "checksum"}) +
        runs + "</table>";
    return page(title, body);
}

std::string messagePage(int status, std::string_view message) {
    return page("Quintora results: " + std::to_string(status),
                "<p><a href=\"/\">All results</a></p><h1>" + std::to_string(status) + "</h1><p>" +
                    escapeHtml(message) + "</p>");
}

}  // namespace quintora::service

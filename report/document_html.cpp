/*
 * Renders one result as an HTML fragment: a paragraph about the run, then the machine, the
 * summaries and the runs, of which the machine and the runs can be left out. documentHtml joins
 * the sections in that order; table rows are built as strings and wrapped by cardTableHtml. Text
 * from the result is escaped where it enters the markup, mostly inside cellHtml, so the helpers
 * that return plain text, such as notesOf, must not escape it themselves. Nothing is kept between
 * calls.
 */
#include "report/document_html.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "report/chart.h"
#include "report/format.h"
#include "report/html.h"
#include "report/machine.h"
#include "terminal/format.h"

namespace quintora::report {
namespace {

using terminal::formatNumber;

// snprintf writes no more than the buffer holds, so an extreme value is cut short, not written
// past the end. 1.234 gives "1.23 s".
std::string seconds(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f s", v);
    return text;
}

std::string notesOf(const result::Measurement& m) {
    std::vector<std::string> notes;
    if (m.foundNoGpu()) notes.push_back("no GPU");
    if (m.reran) notes.push_back("re-run for its spread");
    int busy = 0;
    // A set, so an error that five runs share is noted once. The errors come last and sorted, not
    // in the order of the runs.
    std::set<std::string> errors;
    for (const result::Run& r : m.runs) {
        busy += r.busy ? 1 : 0;
        if (!r.error.empty()) errors.insert(r.error);
    }
    if (busy > 0) notes.push_back("busy machine in " + std::to_string(busy) + " run(s)");
    notes.insert(notes.end(), errors.begin(), errors.end());
    return joined(notes, "; ");
}

std::string summaryRow(const result::Measurement& m, const result::Metric& metric) {
    const auto& s = metric.summary;
    // Counts over the measurement's runs, not the metric's summary, so a metric without a summary
    // can still show "0 of 5".
    const auto verified = std::count_if(m.runs.begin(), m.runs.end(),
                                        [](const result::Run& r) { return r.verified; });
    // The cells must keep the order of the names in summariesHtml, and their labels the same
    // wording, because narrow windows show the label in place of the header. The CV needs more
    // than one run, as a single value has no spread.
    return "<tr>" + cellHtml("measurement", result::metricKey(m.name, metric.name)) +
           cellHtml("test", m.title) +
           cellHtml("median", s ? formatNumber(s->median) : "no verified run", s.has_value()) +
           cellHtml("min–max", s ? formatNumber(s->min) + " – " + formatNumber(s->max) : "-",
                    true) +
           cellHtml("CV", s && s->runs > 1 ? terminal::formatPercent(s->cvPercent) : "-", true) +
           cellHtml("runs", s ? std::to_string(s->runs) : "0", true) +
           cellHtml("unit", metric.unit) + cellHtml("better", result::betterName(metric.better)) +
           cellHtml("verified", std::to_string(verified) + " of " + std::to_string(m.runs.size())) +
           cellHtml("notes", notesOf(m)) + "</tr>";
}

// One row per metric: a measurement with two metrics fills two rows with the same title, verdict
// count and notes.
std::string summariesHtml(const result::Document& doc) {
    std::string rows;
    for (const result::Measurement& m : doc.measurements) {
        for (const result::Metric& metric : m.metrics) rows += summaryRow(m, metric);
    }
    return cardTableHtml("measurements",
                         {"measurement", "test", "median", "min–max", "CV", "runs", "unit",
                          "better", "verified", "notes"},
                         rows);
}

std::string runRow(const result::Document& doc, const result::Measurement& m,
                   const result::Run& r) {
    std::vector<std::string> values, notes;
    for (const auto& [name, value] : r.values) {
        values.push_back(name + " " + formatNumber(value));
    }
    if (!r.error.empty()) notes.push_back(r.error);
    if (r.busy) notes.push_back("busy machine");
    if (isRerun(doc, m, r)) notes.push_back("re-run");
    // Run indexes count from 0 and are shown from 1. The checksum goes through markupCellHtml for
    // its code element, which does not escape, so it is escaped here.
    return "<tr>" + cellHtml("measurement", m.name) +
           cellHtml("run", std::to_string(r.index + 1), true) +
           cellHtml("verified", r.verified ? "yes" : "no") + cellHtml("values", joined(values)) +
           cellHtml("duration", seconds(r.durationSeconds), true) +
           cellHtml("notes", joined(notes, "; ")) +
           markupCellHtml("checksum", "<code>" + escapeHtml(r.checksum) + "</code>") + "</tr>";
}

std::string runsHtml(const result::Document& doc) {
    std::string rows;
    for (const result::Measurement& m : doc.measurements) {
        for (const result::Run& r : m.runs) rows += runRow(doc, m, r);
    }
    return "<h3>Runs</h3>" +
           cardTableHtml(
               "runs",
               {"measurement", "run", "verified", "values", "duration", "notes", "checksum"}, rows);
}

std::string aboutHtml(const result::Document& doc) {
    std::vector<std::string> about;
    if (!doc.processorModel().empty()) about.push_back(doc.processorModel());
    if (!doc.hostName().empty()) about.push_back("on " + doc.hostName());
    // Escaped before the time elements are added; escaping the finished text would show their tags
    // as characters. With neither processor nor host the text is empty and the comma is left out,
    // so the paragraph starts with the time.
    std::string text = escapeHtml(joined(about, " "));
    text += (text.empty() ? "" : ", ") + timeHtml(doc.started) + " to " + timeHtml(doc.finished) +
            ", " + escapeHtml(doc.toolName + " " + doc.toolVersion) +
            (doc.interrupted ? ", interrupted" : "");
    std::string out = "<p class=\"about\">" + text + "</p>";
    std::vector<std::string> tags;
    for (const auto& [key, value] : doc.tags) tags.push_back(key + "=" + value);
    // Covers a name, tags or both: "Named a, tagged k=v", "Named a" or "Tagged k=v". With neither
    // there is no second paragraph.
    if (doc.name || !tags.empty()) {
        out += "<p class=\"about\">" +
               (doc.name ? "Named <strong>" + escapeHtml(*doc.name) + "</strong>" : "") +
               (doc.name && !tags.empty() ? ", tagged "
                : tags.empty()            ? ""
                                          : "Tagged ") +
               escapeHtml(joined(tags)) + "</p>";
    }
    return out;
}

}  // namespace

bool isRerun(const result::Document& doc, const result::Measurement& m, const result::Run& run) {
    // The object check must come before the lookups below, because value() throws on JSON that is
    // not an object.
    if (!m.reran || !doc.settings.is_object()) return false;
    // A measurement's own first runs where the settings list them (the memory
    // measurement takes more by default), else the runs of every measurement.
    const nlohmann::json each = doc.settings.value("measurement_runs", nlohmann::json());
    const nlohmann::json own = each.is_object() ? each.value(m.name, nlohmann::json()) : nullptr;
    // With runs 3 and measurement_runs giving one measurement 5, that one plans 5 and the others
    // 3. Without an integer in either place the plan is unknown, and no run is called a re-run.
    const nlohmann::json asked =
        own.is_number_integer() ? own : doc.settings.value("runs", nlohmann::json());
    if (!asked.is_number_integer()) return false;
    int planned = asked.get<int>();
    const nlohmann::json limit = doc.settings.value("run_limit", nlohmann::json());
    // A limit above 0 can only lower the plan: 5 runs with a limit of 3 plan 3. Zero or less
    // leaves it alone.
    if (limit.is_number_integer() && limit.get<int>() > 0)
        planned = std::min(planned, limit.get<int>());
    // Indexes count from 0, so with 3 planned runs 0 to 2 are the first ones and index 3 is the
    // first re-run.
    return run.index >= planned;
}

std::string documentHtml(const result::Document& doc, const DocumentParts& parts) {
    std::string out = aboutHtml(doc);
    if (parts.machine) out += "<h3>Machine</h3>" + machineHtml(doc.machine);
    out += "<h3>Measurements</h3>" + summariesHtml(doc);
    return parts.runs ? out + runsHtml(doc) : out;
}

}  // namespace quintora::report

/*
 * Builds the report page as one string of HTML. reportHtml compares the results once, lets each
 * section function draw from that comparison or from the documents, and joins the sections in page
 * order. Labels, documents and the cells of a comparison row share one index, and index 0 is the
 * result the others are measured against, so a set needs at least one result. comparedOf picks the
 * results that get change rows and barredOf builds on it for the bars, which keeps tables, charts
 * and their remarks about many results in step.
 */
#include "report/page.h"

#include <ctime>
#include <map>

#include "compare/comparison.h"
#include "report/chart.h"
#include "report/comparison_text.h"
#include "report/document_html.h"
#include "report/format.h"
#include "report/html.h"
#include "report/machine.h"
#include "terminal/format.h"

namespace quintora::report {
namespace {

// A row's key is one string, but a document is searched by measurement and then by metric, so both
// names are kept.
struct MetricOf {
    std::string measurement;
    std::string metric;
};

// The catalogue's measurement and metric behind each comparison row's key.
std::map<std::string, MetricOf> metricsByKey() {
    std::map<std::string, MetricOf> out;
    for (const result::MeasurementSpec& spec : result::catalogue()) {
        for (const result::MetricSpec& metric : spec.metrics) {
            out[result::metricKey(spec.name, metric.name)] = {std::string(spec.name),
                                                              std::string(metric.name)};
        }
    }
    return out;
}

std::vector<Dot> dotsOf(const result::Document& doc, const MetricOf& of) {
    std::vector<Dot> dots;
    const result::Measurement* m = doc.measurement(of.measurement);
    if (!m) return dots;
    for (const result::Run& r : m->runs) {
        auto value = r.values.find(of.metric);
        if (value != r.values.end()) dots.push_back({value->second, r.busy, isRerun(doc, *m, r)});
    }
    return dots;
}

ChartOptions optionsOf(const compare::Row& row) {
    return {row.key, result::metricHeading(row.key, row.unit, row.better), row.unit};
}

// Where every result comes from one machine, the host would only repeat itself.
std::string barLabel(const ResultSet& results, const compare::Comparison& c, std::size_t i) {
    const result::Document& doc = results.documents[i];
    if (c.machinesDiffer()) return results.labels[i] + " · " + doc.hostName() + " · " + doc.started;
    return results.labels[i] + " · " + doc.started;
}

// Up to this many results each is compared with the first; beyond, the
// table would be a wall of rows: the newest alone is, and the history
// charts show the rest.
constexpr std::size_t kComparedEach = 4;

// The results compared with the first: every other one, or of many the
// newest started.
std::vector<std::size_t> comparedOf(const ResultSet& results) {
    std::vector<std::size_t> out;
    for (std::size_t i = 1; i < results.documents.size(); ++i) out.push_back(i);
    if (out.size() <= kComparedEach) return out;
    // Times of the form 2026-12-21T10:00:00Z sort by time when compared as text. The search leaves
    // out index 0 even where that result started last, and of equal starts the earlier in the set
    // wins.
    const auto newest = std::max_element(out.begin(), out.end(), [&](auto a, auto b) {
        return results.documents[a].started < results.documents[b].started;
    });
    return {*newest};
}

// The results with bars: every one, or of many of one machine (whose
// history charts show every one) the first and the newest.
std::vector<std::size_t> barredOf(const ResultSet& results, const compare::Comparison& c) {
    std::vector<std::size_t> out = {0};
    const std::vector<std::size_t> compared = comparedOf(results);
    // The sizes agree when comparedOf kept every other result: with five results 4 equals 5 - 1
    // and all get bars, with fifty of one machine 1 is not 49 and two bars remain. Results of
    // several machines all get bars because reportHtml gives them no history charts.
    if (compared.size() == results.documents.size() - 1 || c.machinesDiffer()) {
        for (std::size_t i = 1; i < results.documents.size(); ++i) out.push_back(i);
        return out;
    }
    out.insert(out.end(), compared.begin(), compared.end());
    return out;
}

std::string chartsHtml(const ResultSet& results, const compare::Comparison& c) {
    const auto metrics = metricsByKey();
    const std::vector<std::size_t> barred = barredOf(results, c);
    const std::string some = barred.size() < results.documents.size()
                                 ? "<p>The first and the newest of " +
                                       std::to_string(results.documents.size()) +
                                       " results; the charts over time show every one.</p>"
                                 : "";
    std::string out = "<section id=\"charts\"><h2>Medians and every run</h2>" + some +
                      std::string(kStripLegend) + "<div class=\"charts\">";
    for (const compare::Row& row : c.rows) {
        std::vector<Bar> bars;
        for (std::size_t i : barred) {
            const auto& s = row.cells[i].summary;
            if (!s) continue;
            // at() throws for a key that is not in the catalogue, so the rows' keys must come from
            // it.
            const MetricOf& of = metrics.at(row.key);
            const result::Measurement* m = results.documents[i].measurement(of.measurement);
            // A measurement that found no device can still have a summary, so its bar needs the
            // words to explain it.
            const bool noGpu = m && m->foundNoGpu();
            bars.push_back({barLabel(results, c, i) + (noGpu ? " · no GPU" : ""), s->median, s->min,
                            s->max, dotsOf(results.documents[i], of)});
        }
        out += barChartHtml(bars, optionsOf(row));
    }
    return out + "</div></section>";
}

// Unix seconds of an ISO 8601 UTC time, or none.
std::optional<double> unixSeconds(const std::string& iso) {
    std::tm t{};
    char zone = 0;
    // All seven parts have to be read and the last has to be Z. A time cut short fails the count;
    // one with an offset such as +02:00 or with fractional seconds puts '+' or '.' in zone and
    // also gives none.
    if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec, &zone) != 7 ||
        zone != 'Z') {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11. timegm then
    // takes the fields as UTC; mktime would shift them by the local time zone.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<double>(timegm(&t));
}

// Only for results of one machine: across machines a line over time would
// join figures that say nothing about each other.
std::string historyHtml(const ResultSet& results, const compare::Comparison& c) {
    std::string charts;
    for (const compare::Row& row : c.rows) {
        std::vector<Point> points;
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            const auto& s = row.cells[i].summary;
            const auto at = unixSeconds(results.documents[i].started);
            // A point needs both a median and a readable start. Points keep the set's order here,
            // and historyChartHtml puts them in order of time.
            if (!s || !at) continue;
            const result::MedianInterval interval = result::intervalOf(*s);
            points.push_back({*at, results.documents[i].started, s->median, results.labels[i],
                              interval.low, interval.high});
        }
        // One point has no change over time to show, and with no chart at all the section and its
        // heading are left out.
        if (points.size() >= 2) charts += historyChartHtml(points, optionsOf(row));
    }
    if (charts.empty()) return "";
    return "<section id=\"history\"><h2>Over time on this machine</h2><div class=\"charts\">" +
           charts + "</div></section>";
}

std::string comparisonHtml(const ResultSet& results, const compare::Comparison& c) {
    const std::vector<std::size_t> compared = comparedOf(results);
    std::string rows;
    for (const compare::Row& row : c.rows) {
        for (std::size_t i : compared) {
            const auto& s = row.cells[i].summary;
            // A metric the first or this one lacks has no change to show.
            if (!s || !row.cells[0].summary) continue;
            // Each cell's first argument is the name of its column and must match the header list
            // passed to cardTableHtml below.
            rows += "<tr>" + cellHtml("measurement", row.key) +
                    cellHtml("result", results.labels[i]) +
                    cellHtml("median", terminal::formatNumber(s->median) + " " + row.unit, true) +
                    cellHtml("ratio",
                             row.cells[i].ratio ? compare::ratioText(*row.cells[i].ratio) : "-") +
                    cellHtml("change", changeText(row.cells[0], row.cells[i])) + "</tr>";
        }
    }
    // Appears when comparedOf left some out: for fifty results 1 < 49, for five 4 < 4 is false.
    // The subtraction relies on at least one result, since the size is unsigned.
    const std::string many =
        compared.size() < results.documents.size() - 1
            ? "<p>Of " + std::to_string(results.documents.size()) +
                  " results, the newest against the first; the charts show every one.</p>"
            : "";
    return "<section id=\"comparison\"><h2>Changes against " + escapeHtml(results.labels[0]) +
           "</h2>" + many +
           cardTableHtml("changes", {"measurement", "result", "median", "ratio", "change"}, rows) +
           "<p>The ratio is how many times faster or slower a result is than the first, by the "
           "metric's better direction, with its range from the runs' min–max. A change is "
           "significant when the medians' confidence intervals do not overlap (with up to eight "
           "runs a side, the runs' min–max ranges; at least two runs on each side); where both "
           "results have earlier results of their machine in the store, only when the ranges of "
           "those medians, each widened by its result's interval, do not overlap (\"beyond "
           "earlier results\").</p>"
           "</section>";
}

std::string machineSectionHtml(const ResultSet& results) {
    std::vector<const nlohmann::json*> machines;
    for (const result::Document& doc : results.documents) machines.push_back(&doc.machine);
    return "<section id=\"machine\"><h2>Machine</h2>" +
           sharedMachineHtml(results.labels, machines) + "</section>";
}

std::string resultHtml(const ResultSet& results, std::size_t i) {
    return "<section class=\"result\"><h2>" + escapeHtml(results.labels[i]) + ": " +
           timeHtml(results.documents[i].started) + "</h2>" +
           documentHtml(results.documents[i], {false, false}) + "</section>";
}

// What the report is of: its results' labels, or of many the first and
// the last and how many.
std::string subjectOf(const ResultSet& results) {
    // Five labels are still listed in full, the same limit at which comparedOf keeps every result.
    // Beyond that, first and last go by position in the set, not by start time.
    if (results.labels.size() <= kComparedEach + 1) return joined(results.labels);
    return results.labels.front() + " to " + results.labels.back() + " (" +
           std::to_string(results.labels.size()) + " results)";
}

}  // namespace

std::string reportHtml(const ResultSet& results) {
    const compare::Comparison c = compare::compareResults(results.documents, results.histories);
    // Stays unescaped: the header escapes it here and pageHtml does so for the title, so escaping
    // it earlier would show entities as text.
    const std::string labels = subjectOf(results);
    std::string body = "<header><h1>quintora report</h1><p>" + escapeHtml(labels) + "</p></header>";
    body += chartsHtml(results, c);
    // One result has nothing to be measured against, and comparisonHtml would print headings over
    // an empty table.
    if (results.documents.size() > 1) {
        if (!c.machinesDiffer()) body += historyHtml(results, c);
        body += comparisonHtml(results, c);
    }
    body += machineSectionHtml(results);
    for (std::size_t i = 0; i < results.documents.size(); ++i) body += resultHtml(results, i);
    return pageHtml("quintora report: " + labels, body);
}

}  // namespace quintora::report

/*
 * Builds the service's HTML pages as strings: the leaderboard, a single result and a plain
 * message. leaderboardPage joins one boardSection per board, each a chart and a table over the
 * same entries, and relies on the boards arriving sorted best first. The three pages pass their
 * body to report::pageHtml, which receives it as finished markup, so text from outside has to be
 * escaped before it is joined in.
 */
#include "service/pages.h"

#include "compare/comparison.h"
#include "report/chart.h"
#include "report/document_html.h"
#include "report/html.h"
#include "terminal/format.h"

namespace quintora::service {
namespace {

using report::cellHtml;
using report::escapeHtml;

std::string resultLink(std::int64_t id) {
    return "<a href=\"/results/" + std::to_string(id) + "\">#" + std::to_string(id) + "</a>";
}

// Short enough for the chart's title line: "cpu.argon2 (cs/hash, lower is better)".
std::string chartTitle(const Board& b) {
    return result::metricHeading(b.key, b.metric->unit, b.metric->better);
}

// "1.25x slower" than the board's first: the medians alone, so without a spread.
std::string againstBest(const Board& b, const Entry& e) {
    auto summary = [](double median) { return result::Summary{median, median, median, 0, 1}; };
    const auto ratio =
        compare::ratioOf(summary(b.entries.front().median), summary(e.median), b.metric->better);
    return ratio ? compare::ratioText(*ratio) : "-";
}

// One loop fills both the bars and the rows, so chart and table show the same entries in the same
// order, at most kBoardRows of them.
std::string boardSection(const Board& b) {
    const std::string subject(rankedBy(*b.measurement));
    std::vector<report::Bar> bars;
    std::string rows;
    for (std::size_t i = 0; i < b.entries.size() && i < kBoardRows; ++i) {
        const Entry& e = b.entries[i];
        // The empty subject of results that name none gets a readable label, such as "(unknown
        // processor model)".
        const std::string name = e.subject.empty() ? "(unknown " + subject + ")" : e.subject;
        bars.push_back({name, e.median, std::nullopt, std::nullopt, {}});
        // The cells must keep the order of the header list below. The rank is the position, so an
        // entry that ties with the first is still 2 and shows a ratio instead of "best".
        rows += "<tr>" + cellHtml("rank", std::to_string(i + 1), true) + cellHtml(subject, name) +
                cellHtml("best median", terminal::formatNumber(e.median), true) +
                cellHtml("against the best", i == 0 ? "best" : againstBest(b, e)) +
                cellHtml("results", std::to_string(e.results), true) +
                report::markupCellHtml("result", resultLink(e.resultId)) + "</tr>";
    }
    return "<section class=\"board\" id=\"" + escapeHtml(b.key) + "\"><h2>" +
           escapeHtml(b.measurement->title) + "</h2>" +
           report::barChartHtml(bars, {b.key, chartTitle(b), std::string(b.metric->unit)}) +
           report::cardTableHtml(
               "board", {"rank", subject, "best median", "against the best", "results", "result"},
               rows) +
           "</section>";
}

}  // namespace

std::string leaderboardPage(const std::vector<Board>& boards, std::size_t considered) {
    std::string body =
        "<h1>Quintora results</h1><p>Best median per processor model (per graphics device for "
        "the graphics measurement) among the " +
        terminal::formatNumber(static_cast<double>(considered)) +
        " stored results, every line verified by this service.</p>";
    // The heading stays and the sentence takes the place of the sections, as the loop below then
    // adds nothing.
    if (boards.empty()) body += "<p>No results yet.</p>";
    for (const Board& b : boards) body += boardSection(b);
    return report::pageHtml("Quintora results", body);
}

std::string resultPage(std::int64_t id, const result::Document& doc) {
    const std::string title = "Result #" + std::to_string(id);
    const std::string body = "<p><a href=\"/\">All results</a> · <a href=\"/api/v1/results/" +
                             std::to_string(id) + "\">JSON</a></p><h1>" + escapeHtml(title) +
                             "</h1>" + report::documentHtml(doc, {true, true});
    return report::pageHtml(title, body);
}

// The message is escaped because it may hold characters that HTML would read as markup; the status
// is a number and needs no escaping.
std::string messagePage(int status, std::string_view message) {
    return report::pageHtml("Quintora results: " + std::to_string(status),
                            "<p><a href=\"/\">All results</a></p><h1>" + std::to_string(status) +
                                "</h1><p>" + escapeHtml(message) + "</p>");
}

}  // namespace quintora::service

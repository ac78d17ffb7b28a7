#include <gtest/gtest.h>

#include <sstream>

#include "report/chart.h"
#include "report/comparison_text.h"
#include "report/history.h"
#include "report/page.h"
#include "testing/compare/fixture.h"

namespace quintora::report {
namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(EscapeHtml, LeavesNoMarkupAndNoControlCharacters) {
    EXPECT_EQ(escapeHtml("<a href=\"x\" title='y'>&amp;</a>"),
              "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
    EXPECT_EQ(escapeHtml(std::string("a\0b\x1b", 4)),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(escapeHtml("bänk\t1\n"), "bänk\t1\n");
}

TEST(BarChart, ScalesBarsAndWhiskersToTheLargestAndLabelsEach) {
    const std::string svg =
        barChartSvg({{"<A>", 50, 40, 60}, {"B", 100, 90, 120}, {"C", 30, {}, {}}},
                    {"disk.write (MB/s) & more", "MB/s"});
    // From x = 4, what the widest value label leaves: 420 - 8 - 6 - 64.5 for 120 MB/s.
    EXPECT_NE(svg.find("width=\"142.3\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("width=\"284.6\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("H345.5"), std::string::npos) << svg;  // B's whisker ends at 120
    EXPECT_EQ(occurrences(svg, "class=\"whisker\""), 2u);
    EXPECT_EQ(occurrences(svg, "class=\"bar\""), 3u);
    EXPECT_NE(svg.find(">50 MB/s<"), std::string::npos);
    EXPECT_NE(svg.find(">&lt;A&gt;<"), std::string::npos);
    EXPECT_NE(svg.find("<title>disk.write (MB/s) &amp; more</title>"), std::string::npos);
    EXPECT_NE(svg.find("viewBox=\"0 0 420.0 168.0\""), std::string::npos) << svg;
}

TEST(BarChart, StaysFiniteForZeroesAndCutsLongLabels) {
    const std::string svg = barChartSvg({{std::string(100, 'x'), 0, 0, 0}}, {"t", ""});
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    EXPECT_NE(svg.find(std::string(52, 'x') + "\xE2\x80\xA6<"), std::string::npos);
}

TEST(ChangeText, SaysDirectionAndWhetherItLeavesTheSpread) {
    auto cell = [](double median, double min, double max, int runs) {
        compare::Cell c;
        c.summary = result::Summary{median, min, max, 0, runs};
        return c;
    };
    const compare::Cell base = cell(100, 95, 105, 3);
    compare::Cell up = cell(120, 110, 130, 3);
    up.changePercent = 20;
    up.change = compare::Change::better;
    up.significant = true;
    EXPECT_EQ(changeText(base, up), "+20.0 % better, significant");
    up.significant = false;
    EXPECT_EQ(changeText(base, up), "+20.0 % better, within spread");
    EXPECT_EQ(changeText(cell(100, 100, 100, 1), up), "+20.0 % better, too few runs to tell");
    EXPECT_EQ(changeText(base, compare::Cell{}), "-");
}

TEST(History, OneColumnPerMetricInCatalogueOrder) {
    std::vector<result::Listed> listed(2);
    listed[0].id = 2;
    listed[0].started = "2026-12-22T10:00:00Z";
    listed[0].hostName = "b";
    listed[0].processorModel = "CPU";
    listed[0].medians = {{"disk.read", 900}, {"cpu.int", 110}};
    listed[1].id = 1;
    listed[1].started = "2026-12-21T10:00:00Z";
    listed[1].hostName = "a";
    listed[1].processorModel = "CPU";
    listed[1].medians = {{"cpu.int", 105.5}};
    std::ostringstream out;
    printHistory(listed, out);
    EXPECT_EQ(out.str(),
              "id  started               host  processor  cpu.int  disk.read\n"
              "2   2026-12-22T10:00:00Z  b     CPU        110      900\n"
              "1   2026-12-21T10:00:00Z  a     CPU        105.5    -\n");
    EXPECT_EQ(historyJson(listed)[1]["medians"]["cpu.int"], 105.5);
}

ResultSet twoResults() {
    ResultSet set;
    set.labels = {"#1", "<b>evil</b>.json"};
    set.documents = {compare::fixture::documentOf("bench-1", {100, 104, 96}, {200, 210, 190},
                                                  {{500, 900}, {510, 910}}),
                     compare::fixture::documentOf("<script>alert(1)</script>", {120, 125, 118},
                                                  {150, 145, 155}, {{400, 905}, {410, 895}})};
    result::Document& hostile = set.documents[1];
    hostile.machine["cpu_model"] = "CPU\" onload=\"x";
    hostile.measurements[0].runs[0].error = "<iframe>";
    return set;
}

TEST(ReportPage, EscapesEveryTextFromTheDocuments) {
    const std::string html = reportHtml(twoResults());
    for (const char* raw : {"<script", "<b>", "<iframe", "onload=\""}) {
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    }
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;evil&lt;/b&gt;.json"), std::string::npos);
    EXPECT_NE(html.find("&lt;iframe&gt;"), std::string::npos);
}

TEST(ReportPage, FetchesNothing) {
    ResultSet set;
    set.labels = {"#1"};
    set.documents = {compare::fixture::documentOf("bench-1", {1, 2, 3}, {4, 5, 6})};
    const std::string html = reportHtml(set);
    for (const char* fetch : {"src=", "href=", "url(", "@import", "<link", "<script", "<img"}) {
        EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
    }
    // The one address in the page names the SVG namespace; nothing fetches it.
    for (auto at = html.find("://"); at != std::string::npos; at = html.find("://", at + 1)) {
        EXPECT_EQ(html.substr(at - 4, 27), "http://www.w3.org/2000/svg\"");
    }
    EXPECT_NE(html.find("<meta name=\"viewport\""), std::string::npos);
    EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
}

TEST(ReportPage, OneChartPerMetricAndTheComparisonForSeveral) {
    ResultSet set = twoResults();
    std::string html = reportHtml(set);
    EXPECT_EQ(occurrences(html, "<svg class=\"chart\""), 4u);
    for (const char* key : {"cpu.int", "cpu.argon2", "disk.write", "disk.read"}) {
        EXPECT_EQ(occurrences(html, std::string("<figure data-metric=\"") + key + "\""), 1u) << key;
    }
    EXPECT_NE(html.find("+20.0 % better, significant"), std::string::npos);
    EXPECT_NE(html.find("-25.0 % better, significant"), std::string::npos);  // argon2
    EXPECT_EQ(occurrences(html, "class=\"result\""), 2u);

    set.labels.resize(1);
    set.documents.resize(1);
    html = reportHtml(set);
    EXPECT_EQ(html.find("id=\"comparison\""), std::string::npos);
    EXPECT_EQ(occurrences(html, "class=\"bar\""), 4u);
}

}  // namespace
}  // namespace quintora::report

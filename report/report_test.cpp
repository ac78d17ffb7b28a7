/*
 * Tests the report from its helpers up to whole pages. Most checks search the produced HTML or
 * text for exact fragments or count them, so the expected positions, percentages and widths follow
 * from the small inputs given beside them. Documents come largely from
 * compare::fixture::documentOf, which takes the values of each run, and single fields are then
 * changed to reach one case. Text tables are also checked for their width, and the last tests send
 * complete result sets through reportHtml, where escaping, the limits for many results and the
 * sections left out come together.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "report/chart.h"
#include "report/comparison_text.h"
#include "report/document_html.h"
#include "report/history.h"
#include "report/machine.h"
#include "report/page.h"
#include "result/json.h"
#include "terminal/format.h"
#include "terminal/table.h"
#include "terminal/text.h"
#include "testing/compare/fixture.h"
#include "testing/hostile.h"

namespace quintora::report {
namespace {

// The search goes on one character after each hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(EscapeHtml, LeavesNoMarkupAndNoControlCharacters) {
    // Text that already holds an entity is escaped once more, so the reader sees the characters as
    // written.
    EXPECT_EQ(escapeHtml("<a href=\"x\" title='y'>&amp;</a>"),
              "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
    // The length of 4 is given because the text holds a NUL byte, where a plain literal would end.
    // Both control characters become U+FFFD, EF BF BD in UTF-8. The expected literal is split
    // since a "b" right after \xBD would be read as one more hex digit.
    EXPECT_EQ(escapeHtml(std::string("a\0b\x1b", 4)),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // Tab and newline stay although they are control characters, and text beyond ASCII passes
    // unchanged.
    EXPECT_EQ(escapeHtml("bänk\t1\n"), "bänk\t1\n");
}

TEST(BarChart, ScalesToTheLargestValueWhiskerOrRunAndMarksEachRun) {
    // Each bar gives label, median, minimum and maximum, then its runs as value, busy and re-run.
    // C has neither minimum nor maximum, so three bars come with two whiskers.
    const std::string html = barChartHtml(
        {{"<A>",
          50,
          40,
          60,
          {{40, false, false}, {41, false, false}, {50, true, false}, {60, false, true}}},
         {"B", 100, 90, 120, {}},
         {"C", 30, {}, {}, {{30, false, false}, {160, true, true}}}},
        {"disk.write", "disk.write (MB/s) & more", "MB/s"});
    // 160 MB/s, a run of C, is the axis' end (four steps of 40): 100 MB/s is
    // 62.5 % of it.
    EXPECT_NE(html.find("<div class=\"ticks\"><span>0</span><span>40</span><span>80</span>"
                        "<span>120</span><span class=\"end\">160</span></div>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("width=\"62.50%\""), std::string::npos) << html;
    EXPECT_NE(html.find("x2=\"75.00%\""), std::string::npos) << html;  // B's whisker
    EXPECT_EQ(occurrences(html, "class=\"whisker\""), 2u);
    EXPECT_EQ(occurrences(html, "class=\"bar\""), 3u);
    // A dot per run: busy ones square, re-runs hollow.
    EXPECT_EQ(occurrences(html, "<circle class=\"run\""), 3u);
    // The closing quote in the pattern keeps longer class lists from matching, so only A's run of
    // 50 counts here, which was busy but no re-run.
    EXPECT_EQ(occurrences(html, "<rect class=\"run busy\""), 1u);
    // A's run of 60 lies at 60 / 160 = 37.5 %, and C's run of 160, both busy and re-run, at the
    // very end.
    EXPECT_EQ(occurrences(html, "<circle class=\"run rerun\" cx=\"37.50%\""), 1u) << html;
    EXPECT_EQ(occurrences(html, "<rect class=\"run busy rerun\" x=\"100.00%\""), 1u) << html;
    // Nearly equal runs in lanes of their own.
    EXPECT_NE(html.find("cx=\"25.00%\" cy=\"21.00\""), std::string::npos) << html;
    // 41 / 160 is 25.625 %, printed as 25.62. That is too close to the 25 % of the run before it,
    // so the dot moves from height 21 to 29.
    EXPECT_NE(html.find("cx=\"25.62%\" cy=\"29.00\""), std::string::npos) << html;
    EXPECT_NE(html.find("x=\"31.25%\" y=\"17.50\""), std::string::npos) << html;
    EXPECT_NE(html.find(">50 MB/s<"), std::string::npos);
    EXPECT_NE(html.find(">&lt;A&gt;<"), std::string::npos);
    EXPECT_NE(html.find("<figcaption>disk.write (MB/s) &amp; more</figcaption>"),
              std::string::npos);
    EXPECT_NE(html.find("data-metric=\"disk.write\""), std::string::npos);
    // Text is never inside the graphics, where it would scale with them.
    for (auto at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
        EXPECT_EQ(html.substr(at, html.find("</svg>", at) - at).find("<text"), std::string::npos);
    }
}

TEST(BarChart, StaysFiniteForZeroes) {
    // With nothing but zeroes there is no largest value to scale by. Dividing by it would print
    // nan or inf, neither of which is a usable coordinate.
    const std::string html = barChartHtml({{"x", 0, 0, 0, {}}}, {"k", "t", ""});
    EXPECT_EQ(html.find("nan"), std::string::npos);
    EXPECT_EQ(html.find("inf"), std::string::npos);
}

TEST(HistoryChart, JoinsThePointsInTimeOrderOnAnAxisFromZero) {
    // The points are not in time order. Each has a time, its text, a value and a name, and all but
    // #1 also the low and high end of an interval.
    const std::string html = historyChartHtml({{200, "later", 110, "#2", 105, 112},
                                               {100, "first", 100, "#1"},
                                               {300, "last", 120, "#3", 119, 120}},
                                              {"cpu.int", "cpu.int (points)", "points"});
    EXPECT_EQ(occurrences(html, "<circle class=\"point\""), 3u);
    // From 0 to 120 in four steps, the ticks' labels top down; a gridline at
    // each, 7 px in from the ends where the labels' middles are.
    EXPECT_NE(html.find("<div class=\"yaxis\"><span>120</span><span>90</span><span>60</span>"
                        "<span>30</span><span>0</span></div>"),
              std::string::npos)
        << html;
    // The plot runs from 7 to 133, so a value v lies at 133 - v / 120 * 126. That gives 100 the
    // height 28, 110 the height 17.5 and 120 the height 7; the whisker from 105 to 112 spans 22.75
    // to 15.4.
    EXPECT_NE(html.find("y1=\"7.00\" y2=\"7.00\""), std::string::npos) << html;
    EXPECT_NE(html.find("y1=\"133.00\" y2=\"133.00\""), std::string::npos) << html;
    // By time: #1 at the left and lowest, #3 at the right and highest; a
    // change of a sixth is a sixth of the height, not all of it.
    EXPECT_NE(html.find("cx=\"0.00%\" cy=\"28.00\""), std::string::npos) << html;
    EXPECT_NE(html.find("cx=\"50.00%\" cy=\"17.50\""), std::string::npos) << html;
    EXPECT_NE(html.find("cx=\"100.00%\" cy=\"7.00\""), std::string::npos) << html;
    // A whisker per point with an interval.
    EXPECT_NE(html.find("<line x1=\"50.00%\" x2=\"50.00%\" y1=\"22.75\" y2=\"15.40\"/>"),
              std::string::npos)
        << html;
    // Searches only from the whiskers on, so that other lines ending at 100 %, such as gridlines,
    // are not counted. The one match is #3's whisker.
    EXPECT_EQ(occurrences(html.substr(html.find("class=\"whisker\"")), "x2=\"100.00%\" y1="), 1u);
    EXPECT_LT(html.find(">first<"), html.find(">last<"));
    // Results started in the same second spread evenly.
    const std::string same =
        historyChartHtml({{5, "t", 1, "#1"}, {5, "t", 1, "#2"}}, {"k", "k", ""});
    // Equal times leave a span of zero to divide by, so the points cannot be placed by time; the
    // second of two stands at the right end.
    EXPECT_NE(same.find("cx=\"100.00%\""), std::string::npos) << same;
    EXPECT_EQ(same.find("nan"), std::string::npos);
}

TEST(Machine, EveryMemberInWordsAndUnitsNothingUnknownOrRaw) {
    const auto machine = nlohmann::json::parse(R"({
        "hostname": "bench-1", "cpu_model": "", "cpu_cores": 8, "cpu_governor": null,
        "machine_id": "c1d78bcddd46b6b782a4cf83986ed4648fa57d20e0fcd4b2dbceb396c22bc41a",
        "cpu_max_mhz": 4200, "memory_bytes": 17179869184, "hypervisor": "unknown",
        "disk": {"path": "/srv", "filesystem": "ext4", "device": null, "model": null,
                 "driver": "nvme", "rotational": false},
        "opencl_platforms": [{"name": "P", "version": "3.0",
                              "devices": [{"name": "G1", "type": "gpu"}]}],
        "modules": {"version": "4.0", "compiler": "GNU 12.2.0", "flags": "-O2"},
        "key_file_sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
        "extra": {"fan": {"rpm": 1200}, "list": [1, "two", null]}})");
    // MachineProperty has no operator==, which comparing the vectors needs, so the pairs are
    // copied out.
    std::vector<std::pair<std::string, std::string>> got;
    for (const MachineProperty& p : machineProperties(machine)) got.emplace_back(p.label, p.value);
    // The order counts as well: it is that of the tables of known keys, with the other members
    // last. The memory is 17179869184 / 2^30 = 16 GiB.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Host", "bench-1"},
        {"Machine id", "c1d78bcddd46b6b782a4cf83986ed4648fa57d20e0fcd4b2dbceb396c22bc41a"},
        {"Cores", "8"},
        {"Highest frequency", "4,200 MHz"},
        {"Memory", "16.0 GiB"},
        {"Hypervisor", "a virtual machine; the processor does not name the hypervisor"},
        {"Disk directory", "/srv"},
        {"Disk file system", "ext4"},
        {"Disk driver", "nvme"},
        {"Disk kind", "solid state"},
        {"OpenCL", "P 3.0: G1 (gpu)"},
        {"Module build", "version 4.0, GNU 12.2.0, flags -O2"},
        {"Key file SHA-256", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
        {"extra.fan.rpm", "1,200"},
        {"extra.list", "1; two"}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(machineProperties(nlohmann::json::parse(R"({"opencl_platforms": []})"))[0].value,
              "no platform found");
}

TEST(Machine, SharedOnceAndWhatDiffersSideBySide) {
    const nlohmann::json a = {{"hostname", "a"}, {"cpu_cores", 8}},
                         b = {{"hostname", "b"}, {"cpu_cores", 8}};
    const std::string html = sharedMachineHtml({"#1", "#2"}, {&a, &b});
    EXPECT_EQ(occurrences(html, "<dd>8</dd>"), 1u);
    EXPECT_NE(html.find("<td data-label=\"#1\">a</td><td data-label=\"#2\">b</td>"),
              std::string::npos)
        << html;
    EXPECT_EQ(sharedMachineHtml({"#1", "#2"}, {&a, &a}).find("What differs"), std::string::npos);
}

TEST(Rerun, OnlyRunsBeyondThoseAskedForAndTheCap) {
    result::Document doc = compare::fixture::documentOf("h", {1, 2, 3, 4}, {1});
    result::Measurement& m = doc.measurements[0];
    doc.settings = {{"runs", 3}};
    // The run at index 3 is the fourth of four where three were asked for, but that alone does not
    // make it a re-run: the measurement must also have been marked.
    EXPECT_FALSE(isRerun(doc, m, m.runs[3])) << "not re-run for its spread";
    m.reran = true;
    EXPECT_FALSE(isRerun(doc, m, m.runs[2]));
    EXPECT_TRUE(isRerun(doc, m, m.runs[3]));
    // The cap of 2 is lower than the 3 runs asked for and takes their place, so the third run now
    // counts.
    doc.settings["run_limit"] = 2;
    EXPECT_TRUE(isRerun(doc, m, m.runs[2]));
    // The measurement's own first runs, where the settings list them.
    doc.settings = {{"runs", 3}, {"measurement_runs", {{"cpu.int", 2}, {"mem", 7}}}};
    // The count of 2 for cpu.int replaces the general 3; the new settings no longer hold the cap
    // of 2.
    EXPECT_TRUE(isRerun(doc, m, m.runs[2]));
    doc.settings["measurement_runs"] = {{"mem", 7}};
    // An entry for another measurement does not touch cpu.int, so the general 3 applies again, as
    // it does for a list of the wrong type below.
    EXPECT_FALSE(isRerun(doc, m, m.runs[2]));
    doc.settings["measurement_runs"] = "not an object";
    EXPECT_FALSE(isRerun(doc, m, m.runs[2]));
}

TEST(ChangeText, SaysDirectionAndWhetherItLeavesTheSpread) {
    // Sets the summary alone. The change fields are filled in by hand, so this tests the wording
    // apart from the comparison that normally sets them.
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
    // One run on the first side is enough for this answer, although the other side has three.
    EXPECT_EQ(changeText(cell(100, 100, 100, 1), up), "+20.0 % better, too few runs to tell");
    EXPECT_EQ(changeText(base, compare::Cell{}), "-");
    compare::Cell same = cell(100, 95, 105, 3);
    // Would round to zero at one decimal, so it is worded as no change instead of a signed figure.
    same.changePercent = -0.0009;
    EXPECT_EQ(changeText(base, same), "no change");
    same.busy = true;
    EXPECT_EQ(changeText(base, same), "no change; busy runs");
}

// The note names the interval each number of runs was judged by and the
// chance of a false "significant" for each pairing of run counts.
TEST(ComparisonNote, NamesTheRuleThatApplied) {
    struct Case {
        int baseRuns, otherRuns;
        const char* rule;
        const char* chance;
    } cases[] = {
        {3, 3, "the interval of 3 runs: min-max.", "with 3 runs a side about 1 in 10."},
        {10, 10, "the interval of 10 runs: the 2nd smallest to the 2nd largest.",
         "with 10 runs a side about 1 in "},
        {3, 10, "the interval of 3 runs: min-max, of 10 runs: the 2nd smallest",
         "with 3 and 10 runs about 1 in "},
    };
    for (const Case& c : cases) {
        // Makes n scores rising by one. With 100 to 102 or 109 on one side and 200 to 202 or 209
        // on the other, the ranges never overlap and no value comes twice.
        auto runs = [](int n, std::uint64_t from) {
            std::vector<std::uint64_t> scores;
            for (int i = 0; i < n; ++i) scores.push_back(from + static_cast<std::uint64_t>(i));
            return scores;
        };
        ResultSet set;
        set.labels = {"a", "b"};
        set.documents = {compare::fixture::documentOf("h", runs(c.baseRuns, 100), {}),
                         compare::fixture::documentOf("h", runs(c.otherRuns, 200), {})};
        const std::vector<std::string> notes = comparisonTables(set).notes;
        const std::string& note = notes.front();
        // No earlier results in the store: the runs decide, and no note says otherwise.
        for (const std::string& n : notes) EXPECT_FALSE(n.starts_with("Earlier results")) << n;
        EXPECT_NE(note.find(c.rule), std::string::npos) << note;
        EXPECT_NE(note.find(c.chance), std::string::npos) << note;
        EXPECT_EQ(note.find("min-max ranges do not overlap"), std::string::npos) << note;
    }
}

// A change next to busy runs, on either side or both, says so: the load may
// have made it, whichever result it was in.
TEST(ChangeText, BusyRunsOnEitherSideAreSaid) {
    const struct {
        bool baseBusy, otherBusy;
        const char* text;
    } cases[] = {
        {false, false, "+20.0 % better, significant"},
        {true, false, "+20.0 % better, significant; busy runs"},
        {false, true, "+20.0 % better, significant; busy runs"},
        {true, true, "+20.0 % better, significant; busy runs"},
    };
    for (const auto& c : cases) {
        // Goes through compareResults so that the flag has to travel from a run to its cell. The
        // medians 100 and 120 differ by 20 %, and the ranges 99 to 101 and 119 to 121 do not meet.
        std::vector<result::Document> docs = {
            compare::fixture::documentOf("a", {99, 100, 101}, {1}),
            compare::fixture::documentOf("a", {119, 120, 121}, {1})};
        // One busy run is enough, be it the one with the median, 100, or the one with the largest
        // value, 121.
        docs[0].measurements[0].runs[1].busy = c.baseBusy;
        docs[1].measurements[0].runs[2].busy = c.otherBusy;
        const compare::Row row = compare::compareResults(docs).rows[0];
        EXPECT_EQ(changeText(row.cells[0], row.cells[1]), c.text) << c.baseBusy << c.otherBusy;
    }
}

TEST(History, OneColumnPerMetricInCatalogueOrder) {
    std::vector<result::Listed> listed(2);
    listed[0].id = 2;
    listed[0].started = "2026-12-22T10:00:00Z";
    listed[0].hostName = "b";
    listed[0].processorModel = "CPU";
    // disk.read is written first and cpu.int second, yet the columns below follow the catalogue.
    // The second result lacks disk.read and shows a dash.
    listed[0].medians = {{"disk.read", 900}, {"cpu.int", 110}};
    listed[1].id = 1;
    listed[1].started = "2026-12-21T10:00:00Z";
    listed[1].hostName = "a";
    listed[1].processorModel = "CPU";
    listed[1].medians = {{"cpu.int", 105.5}};
    std::ostringstream out;
    printHistory(listed, out);
    EXPECT_EQ(out.str(),
              "id  started               host  processor         cpu.int     disk.read\n"
              "                                           points, higher  MB/s, higher\n"
              "2   2026-12-22T10:00:00Z  b     CPU                   110           900\n"
              "1   2026-12-21T10:00:00Z  a     CPU                 105.5             -\n");
    // Wide enough, the same; more stored than listed, it says so.
    std::ostringstream wide;
    printHistory(listed, wide, 120, 50);
    EXPECT_EQ(wide.str(), out.str() + "showing 2 of 50 results (--limit N for more)\n");
    // Narrower, the start shows its date alone before the table turns to records.
    std::ostringstream narrow;
    // The full table is 71 characters wide. Leaving out the ten of the time of day, T10:00:00Z,
    // makes it 61, which fits 66.
    printHistory(listed, narrow, 66);
    EXPECT_NE(narrow.str().find("\n2   2026-12-22  b "), std::string::npos) << narrow.str();
    EXPECT_EQ(historyJson(listed)[1]["medians"]["cpu.int"], 105.5);
}

std::size_t widestLine(const std::string& text) {
    std::size_t most = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        most = std::max(most, terminal::characters(line));
    }
    return most;
}

// A result as a machine gives it: a long processor name, a key hash, tags.
result::Document machineLike(const std::string& name, std::uint64_t from) {
    // With from at 0 the three scores are 412345, 415000 and 409876, whose median is 412345.
    // EveryViewFitsTheWidth looks for that number in each view of results.
    result::Document doc = compare::fixture::documentOf(
        "build-server-07", {412345 + from, 415000 + from, 409876 + from}, {1500, 1510, 1490},
        {{1450.5, 2250}, {1480, 2260}});
    doc.name = name;
    doc.tags = {{"board", "x570"}, {"os", "debian 12"}};
    doc.machine["cpu_model"] = "AMD Ryzen 9 7950X 16-Core Processor";
    // As long as a SHA-256 in hex and without a space to break at.
    doc.machine["key_file_sha256"] = std::string(64, 'f');
    return doc;
}

// Every view fits 60, 80 and 120 columns, and still shows every median.
TEST(Views, EveryViewFitsTheWidth) {
    ResultSet three;
    three.labels = {"before upgrade", "after upgrade", "after the bios update"};
    three.documents = {machineLike("before upgrade", 0), machineLike("after upgrade", 9000),
                       machineLike("after the bios update", 20000)};
    std::vector<result::Listed> listed;
    for (int i = 0; i < 3; ++i) {
        result::Listed l;
        l.id = 40 + i;
        l.started = "2026-12-2" + std::to_string(i) + "T10:00:00Z";
        l.hostName = "build-server-07";
        l.processorModel = "AMD Ryzen 9 7950X 16-Core Processor";
        l.name = three.labels[i];
        l.tags = three.documents[i].tags;
        // The first entry has the same 412345 as the documents, so the one search below serves the
        // history view too.
        l.medians = {{"cpu.int", 412345.0 + i},
                     {"cpu.argon2", 1500},
                     {"disk.write", 1450.5},
                     {"disk.read", 2250}};
        listed.push_back(l);
    }
    using View = std::function<std::string(std::optional<std::size_t>)>;
    const std::pair<const char*, View> views[] = {
        {"show",
         [&](auto width) {
             std::ostringstream out;
             terminal::printMachineContext(three.documents[0], out, width);
             terminal::printResultTable(three.documents[0], out, width);
             return out.str();
         }},
        {"history",
         [&](auto width) {
             std::ostringstream out;
             printHistory(listed, out, width, 50);
             return out.str();
         }},
        {"compare 2",
         [&](auto width) {
             std::ostringstream out;
             printComparison(
                 {{three.labels[0], three.labels[1]}, {three.documents[0], three.documents[1]}, {}},
                 out, width);
             return out.str();
         }},
        {"compare 3",
         [&](auto width) {
             std::ostringstream out;
             printComparison(three, out, width);
             return out.str();
         }},
        {"verify",
         [](auto width) {
             return terminal::fittedText(
                 "verified: 9 of 9 runs in 3 measurements have lines that verify, and every "
                 "value and summary is what they prove",
                 width);
         }},
    };
    for (const auto& [name, view] : views) {
        // Without a width each view has to be wider than 60, or fitting it to 60 would prove
        // nothing.
        EXPECT_GT(widestLine(view(std::nullopt)), 60u) << name << ": too narrow to tell";
        for (std::size_t width : {60, 80, 120}) {
            const std::string text = view(width);
            EXPECT_LE(widestLine(text), width) << name << " at " << width << "\n" << text;
            if (std::string(name) != "verify") {
                EXPECT_NE(text.find("412,345"), std::string::npos) << name << "\n" << text;
            }
        }
    }
}

// Two results of different machines. The second has markup in its label, host name, processor and
// first run's error; its scores give round changes: medians 100 to 120 for cpu.int and 200 to 150
// for cpu.argon2.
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
    // The last pattern includes the quote, so the word onload may still appear as escaped text.
    for (const char* raw : {"<script", "<b>", "<iframe", "onload=\""}) {
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    }
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;evil&lt;/b&gt;.json"), std::string::npos);
    EXPECT_NE(html.find("&lt;iframe&gt;"), std::string::npos);
}

// Whatever a document holds, the page shows it as text: every string the
// schema allows, keys of the machine block included, from a document made
// from the schema itself.
TEST(ReportPage, EscapesEveryTextTheSchemaAllows) {
    std::vector<std::string> paths;
    const result::Document hostile = result::fromJson(testkit::hostileDocument(paths));
    ResultSet set;
    set.labels = {"#1", "<x-label>"};
    set.documents = {compare::fixture::documentOf("bench-1", {1, 2, 3}, {4, 5, 6}), hostile};
    const std::string html = reportHtml(set);
    // The message is put together only on failure. On success find gives npos, and substr would
    // throw for a start that far out.
    EXPECT_EQ(html.find(testkit::kHostileMark), std::string::npos)
        << html.substr(html.find(testkit::kHostileMark) - 200, 400);
    for (const char* shown : {"started", "machine.hostname", "machine.extra", "machine.kernel",
                              "measurements[0].runs[0].error", "<x-label>"}) {
        // A field's text is its own path in a mark, so finding the path proves that the field was
        // shown and escaped; the label is a mark already.
        const std::string mark =
            std::string(shown).starts_with("<") ? shown : "<x-" + std::string(shown) + ">";
        EXPECT_NE(html.find(escapeHtml(mark)), std::string::npos) << shown;
    }
    EXPECT_GT(paths.size(), 20u) << "the schema was not walked";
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
        // Starts four characters before the match, at "http", and takes 27, the whole namespace
        // name with its closing quote, so a longer address with the same beginning fails.
        EXPECT_EQ(html.substr(at - 4, 27), "http://www.w3.org/2000/svg\"");
    }
    EXPECT_NE(html.find("<meta name=\"viewport\""), std::string::npos);
    EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
}

// Cuts out the one table and counts its rows less the heading row. A missing table gives 0, the
// same as one with headings alone.
std::size_t rowsOf(const std::string& html, const std::string& table) {
    const auto at = html.find("<table class=\"cards " + table + "\">");
    if (at == std::string::npos) return 0;
    return occurrences(html.substr(at, html.find("</table>", at) - at), "<tr>") - 1;
}

TEST(ReportPage, OneChartPerMetricADotPerRunAndChangesAsRows) {
    ResultSet set = twoResults();
    std::string html = reportHtml(set);
    EXPECT_EQ(html.find("the newest against the first"), std::string::npos);  // all compared
    EXPECT_EQ(occurrences(html, "<figure class=\"chart\""), 4u);
    for (const char* key : {"cpu.int", "cpu.argon2", "disk.write", "disk.read"}) {
        EXPECT_EQ(occurrences(html, std::string("<figure class=\"chart\" data-metric=\"") + key),
                  1u)
            << key;
    }
    // Per result three runs of each processor measurement, two of the disk's two metrics.
    EXPECT_EQ(occurrences(html, "class=\"run\""), 2u * (3 + 3 + 2 + 2));
    EXPECT_EQ(rowsOf(html, "changes"), 4u);
    // cpu.int goes from a median of 100 to 120, and the ratio's range is 118 / 104 = 1.13 to 125 /
    // 96 = 1.30. For cpu.argon2 lower is better: 200 / 150 = 1.33, from 190 / 155 = 1.23 to 210 /
    // 145 = 1.45.
    EXPECT_NE(html.find("+20.0 % better, significant"), std::string::npos);
    EXPECT_NE(html.find("-25.0 % better, significant"), std::string::npos);  // argon2
    // The ratio by the better direction, with its range from the runs.
    EXPECT_NE(html.find(">1.20x faster (1.13-1.30)<"), std::string::npos);
    EXPECT_NE(html.find(">1.33x faster (1.23-1.45)<"), std::string::npos);  // argon2
    EXPECT_EQ(occurrences(html, "class=\"result\""), 2u);
    // One list serves both results, so the sections per result must not print a list of their own.
    EXPECT_EQ(occurrences(html, "<dl class=\"machine\">"), 1u);
    EXPECT_EQ(html.find("id=\"history\""), std::string::npos) << "two machines have no history";

    set.labels.resize(1);
    set.documents.resize(1);
    html = reportHtml(set);
    EXPECT_EQ(html.find("id=\"comparison\""), std::string::npos);
    EXPECT_EQ(occurrences(html, "class=\"bar\""), 4u);
    EXPECT_EQ(occurrences(html, "<dl class=\"machine\">"), 1u);
}

TEST(ReportPage, FiftyResultsOfOneMachineStayReadable) {
    ResultSet set;
    for (int i = 0; i < 50; ++i) {
        result::Document doc = compare::fixture::documentOf(
            "bench-1", {100u + static_cast<unsigned>(i), 104, 96}, {200, 210, 190});
        // A day apart, so the last result is also the newest by start.
        doc.started = result::isoUtc(1'800'000'000 + i * 86'400);
        // Only the result at index 7, which is #8, has 8 GiB. The shift needs LL because 8 << 30
        // is too large for a 32-bit int.
        doc.machine["memory_bytes"] = i == 7 ? 8LL << 30 : 16LL << 30;
        set.labels.push_back(std::string(1, '#') + std::to_string(i + 1));
        set.documents.push_back(doc);
    }
    set.labels[49] = "newest";
    const std::string html = reportHtml(set);
    // Of many, the heading names the first and the last, and the changes are
    // the newest against the first, a row per metric of five columns.
    EXPECT_NE(html.find("<p>#1 to newest (50 results)</p>"), std::string::npos);
    EXPECT_NE(html.find("<title>quintora report: #1 to newest (50 results)</title>"),
              std::string::npos);
    // cpu.int and cpu.argon2 for the newest alone; with all 49 others it would be 98 rows.
    EXPECT_EQ(rowsOf(html, "changes"), 2u);
    EXPECT_NE(html.find("<td data-label=\"result\">newest</td>"), std::string::npos);
    EXPECT_NE(html.find("Of 50 results, the newest against the first"), std::string::npos);
    // Bars for the first and the newest; the history charts hold the rest.
    EXPECT_EQ(occurrences(html, "class=\"bar\""), 2u * 2);
    EXPECT_NE(html.find("The first and the newest of 50 results"), std::string::npos);
    const auto changes = html.find("<table class=\"cards changes\">");
    EXPECT_EQ(occurrences(html.substr(changes, html.find("</thead>", changes) - changes), "<th>"),
              5u);
    // The machine once; what differs by value, with the results that have it.
    EXPECT_EQ(occurrences(html, "<dl class=\"machine\">"), 1u);
    // Two memory sizes give two rows, however many results share each.
    EXPECT_EQ(rowsOf(html, "machine-differences"), 2u);
    EXPECT_NE(html.find(">8.0 GiB</td><td data-label=\"results\">#8</td>"), std::string::npos);
    // One history chart per metric, a point per result.
    EXPECT_EQ(occurrences(html, "<figure class=\"chart history\""), 2u);
    EXPECT_EQ(occurrences(html, "<circle class=\"point\""), 100u);
}

// A metric the first result lacks, or the other, has no change row; the
// graphics measurement that found no device says so.
TEST(ReportPage, NoEmptyRowsAndNoGpuSaysSo) {
    ResultSet set;
    set.labels = {"base", "with disk"};
    set.documents = {compare::fixture::documentOf("h", {100, 104, 96}, {200, 210, 190}),
                     compare::fixture::documentOf("h", {101, 104, 96}, {200, 210, 190},
                                                  {{500, 900}, {510, 910}})};
    result::Measurement gpu = result::emptyMeasurement(*result::findMeasurement("gpu"));
    result::Run none;
    none.verified = true;
    none.values = {{"score", 0}};
    gpu.runs = {none};
    // Comes after the runs are set, as it derives the summary from them, and without a summary
    // chartsHtml would draw no bar to carry the words.
    result::summarizeRuns(gpu);
    set.documents[1].measurements.push_back(gpu);
    const std::string html = reportHtml(set);
    EXPECT_EQ(rowsOf(html, "changes"), 2u) << "cpu.int and cpu.argon2 only";
    EXPECT_EQ(html.find("<td data-label=\"median\" class=\"num\">-</td>"), std::string::npos);
    // Both documents are of one machine, so the bar's label leaves the host out and goes from the
    // name straight to the start time.
    EXPECT_NE(html.find("with disk · 2026-12-21T10:00:00Z · no GPU"), std::string::npos);
    EXPECT_NE(html.find(">no GPU<"), std::string::npos) << "in the summary's notes";
}

}  // namespace
}  // namespace quintora::report

/*
 * Checks the rendered text of the result table, the machine block and the helpers they use, by
 * building documents in memory and comparing output. goodRun and measured make summarized
 * measurements, and sample() combines awkward cases in one document for the layout tests. linesOf
 * and widest then split and measure what was printed. The later tests cover the choice of width,
 * column alignment, joining and number formats directly. Many expected strings include exact
 * spacing, so a change of gap, header or label length shows up here.
 */
#include "terminal/table.h"

#include <gtest/gtest.h>

#include <sstream>

#include "terminal/columns.h"
#include "terminal/format.h"
#include "terminal/progress.h"
#include "terminal/text.h"
#include "terminal/width.h"

namespace quintora::terminal {
namespace {

result::Run goodRun(int index, std::map<std::string, double> values, bool busy = false) {
    result::Run r;
    r.index = index;
    r.verified = true;
    r.values = std::move(values);
    r.busy = busy;
    return r;
}

// The name must be one that findMeasurement knows, since its result is dereferenced unchecked. The
// runs have to be in place before summarizeRuns, which works out the medians the table prints.
result::Measurement measured(const char* name, std::vector<result::Run> runs) {
    result::Measurement m = result::emptyMeasurement(*result::findMeasurement(name));
    m.runs = std::move(runs);
    result::summarizeRuns(m);
    return m;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One document with the cases that strain the layout: scores of very different length with a busy
// run among them, a failed run without values, a measurement with two metrics, and a gpu score of
// 0, which is noted as "no GPU". The limit of 3 in the settings is the number quoted in the CV
// notes.
result::Document sample() {
    result::Document doc;
    doc.settings = {{"max_cv_percent", 3}};
    result::Measurement cpu = measured(
        "cpu.float", {goodRun(0, {{"score", 1234567890}}), goodRun(1, {{"score", 7}}, true),
                      goodRun(2, {{"score", 1234567891}})});
    cpu.reran = true;
    cpu.stayedAboveCv = "budget spent";
    result::Run failed;
    failed.error = "exit status 1: error";
    doc.measurements = {cpu, measured("mem", {failed}),
                        measured("disk", {goodRun(0, {{"write", 45}, {"read", 1250}})}),
                        measured("gpu", {goodRun(0, {{"score", 0}})})};
    return doc;
}

// The notes of a mem row whose runs score 100, 110, 120, ... in turn, with
// the busy runs and the earlier results given.
TEST(ResultTable, SaysWhatTheMedianRestsOnAndHowEarlierResultsSpread) {
    struct Case {
        std::vector<bool> busy;  // per run
        bool quietMedian;
        std::optional<result::Spread> earlier;
        const char* notes;
    } cases[] = {
        {{false, false, false}, true, std::nullopt, ""},
        {{false, true, false, false},
         true,
         std::nullopt,
         "busy: 1 of 4 runs, left out of the median"},
        // Too few quiet runs, or an older result: every run counts.
        {{false, true, false}, true, std::nullopt, "busy: 1 of 3 runs"},
        {{false, true, false, false}, false, std::nullopt, "busy: 1 of 4 runs"},
        {{true, true}, true, std::nullopt, "median of 2 busy runs"},
        {{true}, true, std::nullopt, "median of 1 busy run"},
        {{false, false, false}, true, result::Spread{100, 130, 8}, "last 8 results: 100-130"},
        {{false, false, false}, true, result::Spread{90, 109, 3}, "outside last 3 results: 90-109"},
        {{false, false, false},
         true,
         result::Spread{111, 150, 2},
         "outside last 2 results: 111-150"},
    };
    for (const Case& c : cases) {
        std::vector<result::Run> runs;
        for (std::size_t i = 0; i < c.busy.size(); ++i) {
            // The scores rise by 10, so three runs have the median 110. That lies inside 100-130,
            // just above 90-109 and just below 111-150, which covers both ways of being outside.
            runs.push_back(goodRun(int(i), {{"score", 100.0 + 10 * double(i)}}, c.busy[i]));
        }
        // Built by hand and not with measured(), because quietMedian has to be set before the runs
        // are summarized.
        result::Measurement m = result::emptyMeasurement(*result::findMeasurement("mem"));
        m.runs = runs;
        m.quietMedian = c.quietMedian;
        result::summarizeRuns(m);
        result::Document doc;
        doc.measurements = {m};
        result::History history;
        if (c.earlier) history["mem"] = *c.earlier;
        const auto rows = resultTableRows(doc, history);
        // The header and one row, as mem has a single metric.
        ASSERT_EQ(rows.size(), 2u);
        // Up to eight runs the interval is min-max: one column shows both.
        EXPECT_EQ(rows[0][2], "min-max=interval");
        EXPECT_EQ(rows[1].back(), c.notes) << c.notes;
    }
}

TEST(ResultTable, AlignsEveryColumnAndNotesWhatHappened) {
    std::ostringstream out;
    printResultTable(sample(), out);
    const std::vector<std::string> lines = linesOf(out.str());
    // The header and five rows: cpu.float, mem, gpu, and two for disk, which has two metrics.
    ASSERT_EQ(lines.size(), 6u) << out.str();
    // Right-aligned numbers end, and left-aligned texts start, at one column.
    const std::size_t runsEnd = lines[0].find("runs") + 4;
    const std::size_t unitStart = lines[0].find("unit");
    for (const std::string& line : lines) {
        EXPECT_EQ(line[runsEnd - 1] != ' ' && line[runsEnd] == ' ', true) << line;
        EXPECT_NE(line[unitStart], ' ') << line;
        EXPECT_EQ(line[unitStart - 1], ' ') << line;
    }
    // Three runs: min-max is the median interval, shown once.
    EXPECT_NE(lines[0].find("  min-max=interval  "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("in-run interval"), std::string::npos) << lines[0];
    // Sorted, the scores are 7, 1234567890 and 1234567891, so the middle one is the median. Their
    // mean is about 823.0 million and the sample deviation about 712.8 million, which makes a CV
    // of 86.6 %. Three runs miss the median on one side with a chance of 2 * (1/2)^3 = 25 %, hence
    // the 75.0 %.
    EXPECT_NE(lines[1].find(" 1,234,567,890  7-1,234,567,891 (75.0 %)  86.6 %     "
                            "3  points  higher  yes "),
              std::string::npos)
        << lines[1];
    // The busy run is among those counted, as only two quiet ones remain, so nothing is said about
    // leaving it out. The order is that of notesOf: busy, re-run, then the CV that stayed high.
    EXPECT_NE(lines[1].find("busy: 1 of 3 runs; re-run: CV was above 3 %; CV stayed above 3 %: "
                            "budget spent"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("mem  "), std::string::npos);
    EXPECT_NE(lines[2].find("  -  "), std::string::npos);
    EXPECT_NE(lines[2].find(" no  "), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("failed: exit status 1: error"), std::string::npos);
    // The rows follow the order of the measurement's metrics. The map of values would have put
    // "read" before "write".
    EXPECT_TRUE(lines[3].starts_with("disk write ")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("disk read ")) << lines[4];
    EXPECT_NE(lines[5].find("no GPU"), std::string::npos) << lines[5];
}

// Counts bytes, which equal columns here because the tables measured are plain ASCII.
std::size_t widest(const std::vector<std::string>& lines) {
    std::size_t most = 0;
    for (const std::string& l : lines) most = std::max(most, l.size());
    return most;
}

// Wide enough, the table is what a pipe gets; narrower, the notes move under
// it, then the ranges shorten, and no median or note is lost on the way.
TEST(ResultTable, FitsTheWidthWithFootnotesThenShortRanges) {
    std::ostringstream full, wide;
    printResultTable(sample(), full);
    printResultTable(sample(), wide, 200);
    EXPECT_EQ(wide.str(), full.str());
    // Makes sure that the sample is too wide for a common terminal; otherwise the narrow layout
    // below would prove nothing.
    ASSERT_GT(widest(linesOf(full.str())), 80u);

    // Narrower than any layout: each row as lines of its own, still every
    // median and note, whole.
    std::ostringstream at60;
    printResultTable(sample(), at60, 60);
    EXPECT_LE(widest(linesOf(at60.str())), 60u) << at60.str();
    // Labels are padded to the longest one, "min-max=interval" with 16 characters, plus two
    // spaces, so values start after 18.
    EXPECT_NE(at60.str().find("\nmedian            1,234,567,890\n"), std::string::npos)
        << at60.str();
    EXPECT_NE(at60.str().find("\nmin-max=interval  7-1,234,567,891 (75.0 %)\n"), std::string::npos)
        << at60.str();
    // A blank line parts one row's record from the next.
    EXPECT_NE(at60.str().find("budget spent\n\nmeasurement       mem\n"), std::string::npos)
        << at60.str();
    EXPECT_NE(at60.str().find("\nnotes             failed: exit status 1: error\n"),
              std::string::npos)
        << at60.str();
    // Of 60 columns 42 are left for the value. The text up to "above 3" takes 41, so the "%;" that
    // follows moves to the next line, indented by 18.
    EXPECT_NE(at60.str().find("\nnotes             busy: 1 of 3 runs; re-run: CV was above 3\n"
                              "                  %; CV stayed above 3 %: budget spent\n"),
              std::string::npos)
        << at60.str();
}

// From nine runs the median interval is narrower than min-max: both are
// shown, and min-max is the column left out where room is short.
TEST(ResultTable, NineRunsShowMinMaxBesideTheInterval) {
    std::vector<result::Run> runs;
    // The scores are 1000, 1001, 1004 and so on up to 1064. The interval runs from the second
    // lowest to the second highest, 1,001-1,049, inside the full range of 1,000-1,064.
    for (int i = 0; i < 9; ++i) runs.push_back(goodRun(i, {{"score", 1000.0 + i * i}}));
    result::Measurement cpu = measured("cpu.int", runs);
    result::Run failed;
    // A single long word in the notes makes the full table too wide for 84 columns. As a footnote
    // it takes 4 for the mark, 8 for "failed: " and 70 for itself, 82 in all, and fits on one
    // line.
    failed.error = std::string(70, 'x');
    result::Document doc;
    doc.measurements = {cpu, measured("mem", {failed})};
    std::ostringstream full, at84, at60;
    printResultTable(doc, full);
    printResultTable(doc, at84, 84);
    printResultTable(doc, at60, 60);
    EXPECT_NE(full.str().find("  min-max       in-run interval  "), std::string::npos)
        << full.str();
    EXPECT_NE(full.str().find(" 1,000-1,064  1,001-1,049 ("), std::string::npos) << full.str();
    EXPECT_LE(widest(linesOf(at84.str())), 84u) << at84.str();
    EXPECT_NE(at84.str().find("\nmin-max left out to fit 84 columns"), std::string::npos)
        << at84.str();
    // Tied lowest runs: the interval starts at min but ends below max.
    std::vector<result::Run> tied;
    for (double v : {5, 5, 6, 7, 8, 9, 10, 11, 12}) {
        tied.push_back(goodRun(static_cast<int>(tied.size()), {{"score", v}}));
    }
    result::Document ties;
    ties.measurements = {measured("cpu.int", tied)};
    std::ostringstream tiedTable;
    printResultTable(ties, tiedTable);
    // The second lowest score is 5, the same as the minimum, and the second highest is 11. The
    // lower ends agree but the upper ones do not, so the columns must stay apart. For nine runs
    // the chance is 1 - 20/512, or 96.1 %.
    EXPECT_NE(tiedTable.str().find("  5-12    5-11 (96.1 %)  "), std::string::npos)
        << tiedTable.str();
    // Narrower still, records: every cell whole, min-max too.
    EXPECT_LE(widest(linesOf(at60.str())), 60u) << at60.str();
    // The longest label is now "in-run interval" with 15 characters, so values start after 17. The
    // range is back because records are made from the untouched rows.
    EXPECT_NE(at60.str().find("\nmin-max          1,000-1,064\n"), std::string::npos) << at60.str();
}

// Scores as a machine gives them: at 110 columns the notes move under the
// table, at 80 the ranges shorten too.
TEST(ResultTable, AtTheUsualWidths) {
    result::Document doc;
    result::Measurement cpu =
        measured("cpu.int", {goodRun(0, {{"score", 412345}}, true), goodRun(1, {{"score", 415000}}),
                             goodRun(2, {{"score", 409876}})});
    result::Run failed;
    failed.error = "not installed: /opt/quintora/libexec/quintora/quintora-mem is missing";
    doc.measurements = {cpu, measured("mem", {failed}),
                        measured("disk", {goodRun(0, {{"write", 1450}, {"read", 2250}}),
                                          goodRun(1, {{"write", 1480}, {"read", 2260}})})};
    std::ostringstream full, at110, at80;
    printResultTable(doc, full);
    printResultTable(doc, at110, 110);
    printResultTable(doc, at80, 80);
    // If the full table fitted into 110 columns, no footnotes would be made and the checks below
    // would fail for the wrong reason.
    EXPECT_GT(widest(linesOf(full.str())), 110u) << full.str();
    EXPECT_LE(widest(linesOf(at110.str())), 110u) << at110.str();
    EXPECT_LE(widest(linesOf(at80.str())), 80u) << at80.str();
    for (const std::string& text : {at110.str(), at80.str()}) {
        EXPECT_NE(text.find("\n[1] busy: 1 of 3 runs\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\n[2] failed: not installed: "), std::string::npos) << text;
        EXPECT_NE(text.find(" no "), std::string::npos) << text;
        // "no" is padded to the 8 characters of "verified", which leaves 6 spaces, and the gap
        // adds two or one. Both spacings are accepted, as the narrower table may use the
        // single-space gap.
        EXPECT_TRUE(text.find(" no        [2]\n") != std::string::npos ||
                    text.find(" no       [2]\n") != std::string::npos)
            << text;
    }
    // At 110 columns moving the notes is enough, so the range still has all its digits.
    EXPECT_NE(at110.str().find(" 412,345  409,876-415,000 (75.0 %) "), std::string::npos)
        << at110.str();
    // At 80 columns the range is shortened to 410k-415k and a single space stands before the CV,
    // while the median keeps its digits.
    EXPECT_NE(at80.str().find(" 412,345   410k-415k (75.0 %) 0.6 % "), std::string::npos)
        << at80.str();
}

TEST(ResultTable, OneRunHasNoSpread) {
    result::Document doc;
    doc.measurements = {measured("mem", {goodRun(0, {{"score", 5000}})})};
    std::ostringstream out;
    printResultTable(doc, out);
    // The one dash before the CV's stands in the merged column: with no metric of two or more runs
    // nothing differs, so the columns are merged. The median is still shown, since it exists for a
    // single run.
    EXPECT_NE(out.str().find("mem           5,000                 -   -     1  MB/s"),
              std::string::npos)
        << out.str();
}

TEST(Width, TheTerminalsThenColumnsThen80ExceptForAPipe) {
    // The terminal's own size wins over the text value, so 132 beats "80". A size of 0 falls back
    // to the text, and text that is no usable number, such as "wide" or "0", falls back to 80.
    // Where the first and last flags are both false there is no width at all, even with "100"
    // given.
    struct Case {
        Screen screen;
        std::optional<std::size_t> width;
    } cases[] = {
        {{true, 132, "80", false}, 132},      {{true, 0, "100", false}, 100},
        {{true, 0, std::nullopt, false}, 80}, {{true, 0, "wide", false}, 80},
        {{false, 0, "100", true}, 100},       {{false, 0, std::nullopt, true}, 80},
        {{false, 0, "0", true}, 80},          {{false, 0, "100", false}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitWidth(c.screen), c.width) << c.screen.terminal << " " << c.screen.columns;
    }
}

// A word wider than the room left is broken: every line fits.
TEST(MachineContext, ALongValueGoesOnBelowItsStart) {
    result::Document doc;
    doc.machine = {{"key_file_sha256", std::string(64, 'a')},
                   {"cpu_model", "Test CPU with a very long name"},
                   {"cpu_cores", 4},
                   {"threads_used", 8},
                   {"threads_available", 8}};
    std::ostringstream out;
    printMachineContext(doc, out, 50);
    // The label takes 16 of the 50 columns and leaves 34. The first line holds 33 characters, with
    // no room for "cores;". The 64 letters do not fit beside "SHA-256", start on a line of their
    // own and are broken into 34 and 30.
    EXPECT_EQ(out.str(),
              "processor:      Test CPU with a very long name; 4\n"
              "                cores; 8 used of 8 available\n"
              "key file:       SHA-256\n"
              "                " +
                  std::string(34, 'a') + "\n                " + std::string(30, 'a') + "\n");
}

TEST(MachineContext, ShowsWhatTheBlockHoldsAndSkipsWhatItLacks) {
    result::Document doc;
    doc.machine = {{"hostname", "bench-1"}, {"cpu_model", "Test CPU"}};
    std::ostringstream bare;
    printMachineContext(doc, bare);
    // Only two members exist, so only two lines may appear; empty labels must not be printed.
    EXPECT_EQ(bare.str(), "host:           bench-1\nprocessor:      Test CPU\n");

    // Adds to the same document. The null driver must vanish from the brackets without leaving a
    // comma, and the empty platform array must still give a line, unlike an absent one.
    doc.machine.update({{"cpu_sockets", 1},
                        {"cpu_cores", 4},
                        {"cpu_threads", 8},
                        {"threads_used", 8},
                        {"threads_available", 8},
                        {"cpu_governor", "performance"},
                        {"cpu_min_mhz", 800},
                        {"cpu_max_mhz", 4200},
                        {"disk",
                         {{"path", "/data"},
                          {"filesystem", "ext4"},
                          {"device", "nvme0n1p2"},
                          {"model", "Disk 9"},
                          {"driver", nullptr},
                          {"rotational", false}}},
                        {"opencl_platforms", nlohmann::json::array()},
                        {"key_file_sha256", std::string(64, 'a')}});
    std::ostringstream full;
    printMachineContext(doc, full);
    for (const char* line : {
             "processor:      Test CPU; 1 socket, 4 cores, 8 threads; 8 used of 8 available\n",
             "frequency:      governor performance, 800-4,200 MHz\n",
             "disk:           /data: ext4 on nvme0n1p2 (Disk 9), not rotational\n",
             "OpenCL:         no platform found\n",
         }) {
        EXPECT_NE(full.str().find(line), std::string::npos) << line << full.str();
    }
}

// In UTF-8 "ä" takes two bytes but one column, so padding by size() would shift that row. The
// second row lacks its last cell, which must be accepted and leave no trailing spaces.
TEST(Columns, AlignByCharactersNotBytesLeftOrRight) {
    Columns t({"host", "score", "note"}, {false, true});
    t.add({"bänk", "1", "–"});
    t.add({"b", "22"});
    std::ostringstream out;
    t.print(out);
    EXPECT_EQ(out.str(), "host  score  note\nbänk      1  –\nb        22\n");
}

TEST(Joined, LeavesOutEmptyPartsWithTheirSeparators) {
    EXPECT_EQ(joined({"a", "", "b", ""}, "; "), "a; b");
    // With nothing but empty parts, the result is empty too. The print loops test for this to skip
    // a line.
    EXPECT_EQ(joined({"", ""}), "");
    EXPECT_EQ(joined({"x", "y"}), "x, y");
}

TEST(Format, NumbersPercentsAndDurations) {
    // At most one decimal is kept, and none when it would be zero, so 0.04 gives "0". The tie in
    // -1234.25 rounds away from zero to "-1,234.3".
    const std::pair<double, const char*> numbers[] = {
        {0, "0"},         {999, "999"},           {1000, "1,000"}, {414210944, "414,210,944"},
        {102.5, "102.5"}, {-1234.25, "-1,234.3"}, {0.04, "0"}};
    for (const auto& [value, text] : numbers) EXPECT_EQ(formatNumber(value), text) << value;
    EXPECT_EQ(formatPercent(12.345), "12.3 %");
    // Values below 10,000 stay in full. Above that three digits are kept, and the unit is chosen
    // after rounding: 999600 becomes "1.00M", not "1000k". T is the largest unit, so 4.5e15 grows
    // to "4500T".
    const std::pair<double, const char*> compact[] = {
        {9999, "9,999"},       {10000, "10.0k"},  {123456, "123k"},  {999600, "1.00M"},
        {1234567890, "1.23G"}, {4.5e15, "4500T"}, {-25000, "-25.0k"}};
    for (const auto& [value, text] : compact) EXPECT_EQ(formatCompact(value), text) << value;
    EXPECT_EQ(formatDuration(0), "0:00");
    // Rounding to whole seconds comes before the split into minutes: 119.6 becomes 120 and prints
    // "2:00", never "1:60".
    EXPECT_EQ(formatDuration(119.6), "2:00");
    EXPECT_EQ(formatDuration(3725), "1:02:05");
}

}  // namespace
}  // namespace quintora::terminal

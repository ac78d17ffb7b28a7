// The report as a browser shows it: quintora writes the page, headless
// Chromium (started and stopped here) renders it at a phone's and a desktop's
// width, measures its layout from inside and leaves a screenshot of each.

#include "testing/browser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "result/json.h"
#include "testing/compare/fixture.h"
#include "testing/runner/stand_ins.h"
#include "testing/scratch.h"
#include "testing/support.h"

namespace quintora::report {
namespace {

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The disk runs sealed for real and every summary drawn from the runs:
// quintora report verifies a file's lines, and charts only what they prove.
result::Document provable(result::Document doc) {
    for (result::Measurement& m : doc.measurements) {
        if (m.name == "disk") {
            for (result::Run& r : m.runs) {
                r.line = testkit::StandIns::sealedLine("disk",
                                                       std::to_string(r.values.at("write")) + "|" +
                                                           std::to_string(r.values.at("read")),
                                                       r.checksum);
            }
        }
        result::summarizeRuns(m);
    }
    return doc;
}

// `quintora report` over the documents, as a user runs it; the page it wrote.
std::string reportOf(const testkit::ScratchDir& dir, const std::vector<result::Document>& docs) {
    std::vector<std::string> argv = {"/usr/bin/env", "-C", dir.path(),
                                     testkit::programPath("quintora"), "report"};
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const std::string name = "result-" + std::to_string(i + 1) + ".json";
        testkit::writeFile(dir / name, result::toJsonText(provable(docs[i])));
        argv.push_back(name);
    }
    argv.insert(argv.end(), {"-o", "report.html"});
    platform::ProcessOptions env;
    env.extraEnv = {"XDG_DATA_HOME=" + dir.subdir("data"), "HOME=" + dir / "no-home"};
    auto wrote = platform::runProcess(argv, env);
    EXPECT_EQ(wrote.exitStatus, 0) << wrote.err;
    return testkit::contentOf(dir / "report.html");
}

// A window size and the CSS display value expected there: at 390 pixels the header is hidden, at
// 1280 it shows as a normal table header.
struct Width {
    int width, height;
    const char* header;  // how the measurement tables' header shows
};
constexpr Width kWidths[] = {{390, 2400, "none"}, {1280, 1400, "table-header-group"}};

// What every report must hold at both widths; the chart text's sizes, for
// comparing widths.
nlohmann::json checkedLayout(const std::string& page, const std::string& scratch,
                             const std::string& shot, const Width& w,
                             const nlohmann::json& dotsPerChart) {
    // The screenshot goes to the artifacts directory and not to scratch, so it outlasts the test.
    const nlohmann::json m = testkit::layoutInChromium(page, w.width, w.height, scratch,
                                                       testkit::artifactsDir() + "/" + shot);
    const std::string at = shot + ": ";
    EXPECT_EQ(m["viewport"], w.width) << at;
    EXPECT_LE(m["scrollWidth"].get<double>(), w.width) << at << "sideways scrolling";
    // Half a pixel is allowed for rounding in the layout.
    EXPECT_LE(m["textPastChart"].get<double>(), 0.5) << at << "text runs past a chart";
    EXPECT_EQ(m["brokenWords"], nlohmann::json::array()) << at << "words broken inside";
    EXPECT_EQ(m["dotsPerChart"], dotsPerChart) << at << "a dot per run";
    EXPECT_EQ(m["machineBlocks"], 1) << at << "the machine block once";
    EXPECT_LE(m["machinePastEdge"].get<double>(), 0) << at;
    EXPECT_EQ(m["headerShown"], w.header) << at;
    EXPECT_GE(m["chartTextPx"][0].get<double>(), 11) << at;
    // Handed back because one width alone cannot show whether the text scales with the page.
    return m["chartTextPx"];
}

TEST(ReportInBrowser, TwoMachinesAtPhoneAndDesktopWidth) {
    testkit::ScratchDir dir("report-browser");
    std::vector<result::Document> docs = {
        compare::fixture::documentOf("bench-1", {1120071296, 1076088704, 1311615360},
                                     {200, 210, 190}, {{500, 900}, {510, 910}}),
        compare::fixture::documentOf("bench-2", {1234546048, 1234000000, 1235000000, 1234500000},
                                     {205, 205, 212}, {{400, 905}, {410, 895}})};
    result::Document& second = docs[1];
    second.started = "2026-12-22T09:30:00Z";
    second.measurements[0].reran = true;  // its fourth run
    second.measurements[1].runs[1].busy = true;
    second.machine["os"] = "Debian GNU/Linux 12 (bookworm)";
    // 64 digits without a space side by side: they must wrap at every width.
    docs[0].machine["key_file_sha256"] = std::string(64, 'a');
    second.machine["key_file_sha256"] = std::string(64, 'b');
    second.machine["kernel"] = "Linux 6.1.0-18-amd64-with-a-rather-long-build-name";
    second.measurements[1].runs[2].error =
        "not installed: /usr/lib/x86_64-linux-gnu/quintora/libexec/quintora-cpu-is-missing";
    const std::string page = reportOf(dir, docs);

    // The DOM Chromium built from the page itself: a chart per metric, a bar
    // per result with its median as the terminal writes it.
    const std::string dom =
        testkit::domInChromium("file://" + dir / "report.html", dir.subdir("dom"));
    const char* medians[][3] = {{"cpu.int", "1,120,071,296 points", "1,234,523,024 points"},
                                {"cpu.argon2", "200 cs/hash", "205 cs/hash"},
                                {"disk.write", "505 MB/s", "405 MB/s"},
                                {"disk.read", "905 MB/s", "900 MB/s"}};
    for (const auto& [key, first, second] : medians) {
        const auto at =
            dom.find(std::string("<figure class=\"chart\" data-metric=\"") + key + "\">");
        ASSERT_NE(at, std::string::npos) << key << dom.substr(0, 2000);
        const std::string chart = dom.substr(at, dom.find("</figure>", at) - at);
        EXPECT_EQ(occurrences(chart, "<div class=\"bar\">"), 2u) << key;
        for (const char* median : {first, second}) {
            EXPECT_EQ(occurrences(chart, std::string("<span class=\"value\">") + median + "<"), 1u)
                << key << ": " << median;
        }
    }

    // Argon2's third run failed: it has no value, so no dot.
    const nlohmann::json dots = {
        {"cpu.int", 7}, {"cpu.argon2", 6}, {"disk.write", 4}, {"disk.read", 4}};
    std::vector<nlohmann::json> sizes;
    for (const Width& w : kWidths) {
        const std::string tag = std::to_string(w.width);
        sizes.push_back(
            checkedLayout(page, dir.subdir("at-" + tag), "report-" + tag + ".png", w, dots));
    }
    EXPECT_EQ(sizes[0], sizes[1]) << "a chart's text changes size with the width";
}

TEST(ReportInBrowser, FiftyResultsOfOneMachineWithTheirHistory) {
    testkit::ScratchDir dir("report-history");
    std::vector<result::Document> docs;
    // Bars of the first and the newest only: the history charts show the rest.
    const nlohmann::json dots = {{"cpu.int", 6}, {"cpu.argon2", 4}};
    for (int i = 0; i < 50; ++i) {
        const auto step = static_cast<std::uint64_t>(i);
        docs.push_back(compare::fixture::documentOf(
            "bench-1", {1000000 + 1000 * step, 1010000 + 900 * step, 990000 + 1100 * step},
            {200 - step, 205 - step}));
        docs.back().started = result::isoUtc(1'800'000'000 + i * 86'400);
    }
    const std::string page = reportOf(dir, docs);
    EXPECT_EQ(occurrences(page, "<figure class=\"chart history\""), 2u);
    for (const Width& w : kWidths) {
        const std::string tag = std::to_string(w.width);
        checkedLayout(page, dir.subdir("at-" + tag), "report-history-" + tag + ".png",
                      {w.width, w.height * 3, w.header}, dots);
    }
}

}  // namespace
}  // namespace quintora::report

// The service's pages as a browser shows them: the leaderboard and a result
// page, rendered by headless Chromium (started and stopped here) at a phone's
// and a desktop's width, measured from inside, with a screenshot of each.

#include <gtest/gtest.h>

#include <tuple>

#include "service/pages.h"
#include "testing/browser.h"
#include "testing/compare/fixture.h"
#include "testing/scratch.h"

namespace quintora::service {
namespace {

// Each width becomes part of the tag that names a scratch subdirectory and a screenshot, so the
// values must differ or one rendering would overwrite the other's picture.
constexpr int kWidths[] = {390, 1280};

// manyResults picks from these with i % 5, and the suffix for repeats starts at i = 5. Both
// numbers must follow the length of this list.
const char* const kProcessors[] = {"Intel(R) Xeon(R) Platinum 8375C CPU @ 2.90GHz",
                                   "AMD Ryzen 7 5800U with Radeon Graphics", "Apple M2 Max",
                                   "11th Gen Intel(R) Core(TM) i7-1185G7 @ 3.00GHz",
                                   "AMD EPYC 7763 64-Core Processor"};

// 30 processors and graphics devices, each with its best median of every metric.
std::vector<store::Best> manyResults() {
    // Ends up with 30 * (5 + 1) = 180 entries. Thirty devices exceed kBoardRows (20), so the
    // boards are given more than they may show.
    std::vector<store::Best> best;
    for (int i = 0; i < 30; ++i) {
        // Runs from 1 to 3.9. The argon2 score is divided by it where the other values are
        // multiplied, so at i = 29 it is about 51.3, the lowest of its kind, while the others are
        // at their highest.
        const double f = 1 + 0.1 * i;
        // The first five keep the plain name and later ones get a suffix, so i = 7 gives "Apple M2
        // Max rev 7" and no two of the 30 names are equal.
        const std::string processor =
            kProcessors[i % 5] + (i >= 5 ? " rev " + std::to_string(i) : "");
        // The element type is deduced from the one spelled-out std::tuple, and the other braces
        // convert to it. Its median must therefore already be a double.
        for (auto [measurement, metric, median] :
             {std::tuple{"cpu.int", "score", 1'120'071'296 * f},
              {"cpu.argon2", "score", 200 / f},
              {"mem", "score", 12'000 * f},
              {"disk", "write", 500 * f},
              {"disk", "read", 900 * f}}) {
            best.push_back({measurement, metric, processor, median, i + 1, 1});
        }
        best.push_back({"gpu", "score", "NVIDIA GeForce RTX 4090 Laptop GPU " + std::to_string(i),
                        51.2 * f, i + 1, 1});
    }
    return best;
}

// Takes a document from the fixture and overwrites parts of it with long and unusual values. The
// indexes further down rely on the fixture yielding at least two measurements, the second with
// three runs.
result::Document fullResult() {
    result::Document doc =
        compare::fixture::documentOf("build-server-with-a-long-name.example.internal",
                                     {1120071296, 1076088704, 1311615360, 1120000000},
                                     {200, 210, 190}, {{500, 900}, {510, 910}});
    // Replaces the whole machine block, so the host name is given again. The null container, the
    // empty platform list and the nested disk object put those shapes on the page too. The raw
    // string needs its json delimiter because the text after "bookworm" contains a parenthesis
    // followed by a quote.
    doc.machine = nlohmann::json::parse(R"json({
        "hostname": "build-server-with-a-long-name.example.internal",
        "cpu_model": "Intel(R) Xeon(R) Platinum 8375C CPU @ 2.90GHz",
        "cpu_sockets": 1, "cpu_cores": 32, "cpu_threads": 64, "threads_available": 64,
        "threads_used": 64, "cpu_governor": "performance", "cpu_min_mhz": 800,
        "cpu_max_mhz": 3500, "memory_bytes": 270582939648,
        "os": "Debian GNU/Linux 12 (bookworm)", "kernel": "Linux 6.1.0-18-cloud-amd64",
        "architecture": "x86_64", "hypervisor": "KVM", "container": null,
        "disk": {"path": "/var/lib/quintora/measurements/disk-scratch-directory",
                 "filesystem": "ext4", "device": "nvme0n1p2",
                 "model": "Amazon Elastic Block Store", "driver": "nvme", "rotational": false},
        "opencl_platforms": [],
        "modules": {"version": "4.0", "compiler": "GNU 12.2.0"},
        "key_file_sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})json");
    doc.settings = {{"runs", 3}};
    doc.measurements[0].reran = true;
    doc.measurements[1].runs[1].busy = true;
    // A long path without spaces is the kind of text that pushes a narrow page sideways or gets
    // broken inside a word.
    doc.measurements[1].runs[2].error =
        "not installed: /usr/lib/x86_64-linux-gnu/quintora/libexec/quintora-cpu is missing";
    return doc;
}

// Lays the page out once at the given width and checks the numbers measured there. The checks are
// EXPECTs, so one rendering reports all its failures, each with its tag.
void expectReadable(const std::string& page, const std::string& name, int width,
                    const testkit::ScratchDir& dir, int machineBlocks) {
    const std::string tag = name + "-" + std::to_string(width);
    const nlohmann::json m = testkit::layoutInChromium(
        page, width, 1800, dir.subdir(tag), testkit::artifactsDir() + "/" + tag + ".png");
    // The other measurements describe the intended layout only if the browser really used this
    // width.
    EXPECT_EQ(m["viewport"], width) << tag;
    EXPECT_LE(m["scrollWidth"].get<double>(), width) << tag << ": sideways scrolling";
    EXPECT_LE(m["textPastChart"].get<double>(), 0.5) << tag << ": text runs past a chart";
    EXPECT_EQ(m["brokenWords"], nlohmann::json::array()) << tag << ": words broken inside";
    EXPECT_EQ(m["machineBlocks"], machineBlocks) << tag;
    // Read as a number even when machineBlocks is 0, so the measuring side must report one for a
    // page without such a block.
    EXPECT_LE(m["machinePastEdge"].get<double>(), 0) << tag << ": machine values off-screen";
    // The page's own sizes, not the viewport's: 12 to 14 pixels at either width.
    EXPECT_GE(m["chartTextPx"][0].get<double>(), 12) << tag;
    EXPECT_LE(m["chartTextPx"][1].get<double>(), 14) << tag;
}

// The page is built once and measured at both widths, so any difference comes from layout alone. A
// leaderboard has no machine block, hence the 0.
TEST(ServicePagesInBrowser, TheLeaderboardAtPhoneAndDesktopWidth) {
    testkit::ScratchDir dir("leaderboard-browser");
    const std::string page = leaderboardPage(leaderboard(manyResults()), 30);
    for (int width : kWidths) expectReadable(page, "leaderboard", width, dir, 0);
}

// Expects exactly one machine block, the one fullResult fills in.
TEST(ServicePagesInBrowser, AResultPageAtPhoneAndDesktopWidth) {
    testkit::ScratchDir dir("result-browser");
    const std::string page = resultPage(42, fullResult());
    for (int width : kWidths) expectReadable(page, "result", width, dir, 1);
}

}  // namespace
}  // namespace quintora::service

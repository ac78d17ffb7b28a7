// The report as a browser shows it: quintora writes the page, headless
// Chromium (started and stopped here) renders it at a phone's and a desktop's
// width, takes a screenshot of each and hands back the DOM.

#include "testing/browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "result/json.h"
#include "testing/compare/fixture.h"
#include "testing/scratch.h"
#include "testing/support.h"

namespace quintora::report {
namespace {

using testkit::kChromium;

// One headless Chromium run in a process group of its own, so that its helper
// processes go with it: killed at the deadline, and in any case when this
// object goes, on every path out of the test.
class ChromiumRun {
public:
    ChromiumRun(const std::string& scratch, std::vector<std::string> args) {
        std::vector<std::string> argv = testkit::headlessChromium(makeFresh(scratch + "/profile"));
        argv.push_back("--hide-scrollbars");
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = testkit::browserEnvironment(makeFresh(scratch + "/home"));
        env.push_back("PATH=/usr/bin:/bin");
        outFile_ = scratch + "/out.txt";
        errFile_ = scratch + "/err.txt";
        spawn(argv, env);
    }
    ChromiumRun(const ChromiumRun&) = delete;
    ChromiumRun& operator=(const ChromiumRun&) = delete;

    // Waits for the browser to exit; its standard output, or a failure.
    std::string output(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::optional<platform::Exit> exit = browser_.waitFor(limit);
        if (!exit) {
            browser_ = platform::Child();
            ADD_FAILURE() << "chromium did not finish: " << testkit::contentOf(errFile_);
            return "";
        }
        EXPECT_EQ(exit->status, 0) << "chromium: " << testkit::contentOf(errFile_);
        return testkit::contentOf(outFile_);
    }

private:
    static std::string makeFresh(const std::string& dir) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        return dir;
    }

    static int create(const std::string& path) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
        return fd;
    }

    void spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        platform::SpawnOptions options;
        options.out = create(outFile_);
        options.err = create(errFile_);
        options.extraEnv = env;
        options.onlyExtraEnv = true;
        options.ownGroup = true;
        try {
            browser_ = platform::spawn(argv, options);
        } catch (...) {
            ::close(options.out);
            ::close(options.err);
            throw;
        }
        ::close(options.out);
        ::close(options.err);
    }

    std::string outFile_, errFile_;
    platform::Child browser_;  // killed with its group when the test goes
};

// A page that shows the report in a frame of the given width and writes what
// the frame's layout measured into its own DOM. Chromium's headless window is
// never narrower than 500 pixels, so the phone's width is the frame's.
std::string probePage(const std::string& report, int width, int height) {
    // A JSON string is a script's string literal, once "</" cannot end the script.
    std::string literal;
    for (char c : nlohmann::json(report).dump()) {
        if (c == '/' && !literal.empty() && literal.back() == '<') literal += '\\';
        literal += c;
    }
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0}"
           "iframe{border:0;display:block}</style></head><body><iframe id=\"page\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\"></iframe><script>"
           "const f = document.getElementById('page');"
           "f.onload = () => {"
           "  const d = f.contentDocument;"
           "  const charts = [...d.querySelectorAll('svg.chart')];"
           "  const probe = document.createElement('pre');"
           "  probe.id = 'probe';"
           "  probe.textContent = JSON.stringify({"
           "    viewport: d.documentElement.clientWidth,"
           "    scrollWidth: d.documentElement.scrollWidth,"
           "    chartRight: Math.max(...charts.map(c => c.getBoundingClientRect().right)),"
           "    textOverrun: Math.max(...charts.flatMap(c => [...c.querySelectorAll('text')].map("
           "      t => t.getBBox().x + t.getBBox().width - c.viewBox.baseVal.width))),"
           "    chartTextPx: Math.min(...charts.map(c => c.getBoundingClientRect().width /"
           "      c.viewBox.baseVal.width * "
           "c.querySelector('text.value').getAttribute('font-size'))),"
           "    headerShown: getComputedStyle(d.querySelector('table.measurements thead')).display"
           "  });"
           "  document.body.appendChild(probe);"
           "};"
           "f.srcdoc = " +
           literal + ";</script></body></html>";
}

std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string& png) {
    auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(png.at(at))) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png.at(at + 1))) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png.at(at + 2))) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png.at(at + 3)));
    };
    EXPECT_EQ(png.substr(1, 3), "PNG");
    return {be32(16), be32(20)};
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ReportInBrowser, ReadableAtPhoneAndDesktopWidthWithOneChartPerMetric) {
    ASSERT_TRUE(std::filesystem::exists(kChromium)) << "install Debian's chromium";
    testkit::ScratchDir dir("report-browser");
    testkit::writeFile(dir / "before.json", result::toJsonText(compare::fixture::documentOf(
                                                "bench-1", {1120071296, 1076088704, 1311615360},
                                                {200, 210, 190}, {{500, 900}, {510, 910}})));
    testkit::writeFile(dir / "after.json", result::toJsonText(compare::fixture::documentOf(
                                               "bench-1", {1234546048, 1234000000, 1235000000},
                                               {205, 195, 212}, {{400, 905}, {410, 895}})));
    platform::ProcessOptions env;
    env.extraEnv = {"XDG_DATA_HOME=" + dir.subdir("data"), "HOME=" + dir / "no-home"};
    auto wrote =
        platform::runProcess({"/usr/bin/env", "-C", dir.path(), testkit::programPath("quintora"),
                              "report", "before.json", "after.json", "-o", "report.html"},
                             env);
    ASSERT_EQ(wrote.exitStatus, 0) << wrote.err;
    const std::string report = testkit::contentOf(dir / "report.html");

    // The DOM Chromium built from the page itself.
    const std::string dom =
        ChromiumRun(dir.subdir("dom"), {"--dump-dom", "file://" + dir / "report.html"}).output();
    EXPECT_EQ(occurrences(dom, "<svg class=\"chart\""), 4u) << dom.substr(0, 2000);
    const char* medians[][3] = {{"cpu.int", "1,120,071,296 points", "1,234,546,048 points"},
                                {"cpu.argon2", "200 cs/hash", "205 cs/hash"},
                                {"disk.write", "505 MB/s", "405 MB/s"},
                                {"disk.read", "905 MB/s", "900 MB/s"}};
    for (const auto& [key, first, second] : medians) {
        const std::string open = std::string("<figure data-metric=\"") + key + "\">";
        const auto at = dom.find(open);
        ASSERT_NE(at, std::string::npos) << key;
        const std::string chart = dom.substr(at, dom.find("</figure>", at) - at);
        EXPECT_EQ(occurrences(chart, "<svg class=\"chart\""), 1u) << key;
        EXPECT_EQ(occurrences(chart, "<g class=\"bar\">"), 2u) << key;
        EXPECT_EQ(occurrences(chart, std::string(">") + first + "<"), 1u) << key;
        EXPECT_EQ(occurrences(chart, std::string(">") + second + "<"), 1u) << key;
    }

    const std::filesystem::path artifacts =
        std::filesystem::path(QUINTORA_TEST_TMP).parent_path() / "test-artifacts";
    std::filesystem::create_directories(artifacts);
    struct Width {
        int width, height;
        const char* header;
    };
    for (Width w : {Width{390, 2400, "none"}, Width{1280, 1400, "table-header-group"}}) {
        const std::string tag = std::to_string(w.width);
        testkit::writeFile(dir / ("probe-" + tag + ".html"), probePage(report, w.width, w.height));
        const std::string url = "file://" + dir / ("probe-" + tag + ".html");
        const std::string size = "--window-size=" + tag + "," + std::to_string(w.height);

        const std::string shot = (artifacts / ("report-" + tag + ".png")).string();
        std::filesystem::remove(shot);
        ChromiumRun(dir.subdir("shot-" + tag), {size, "--screenshot=" + shot, url}).output();
        EXPECT_EQ(pngSize(testkit::contentOf(shot)),
                  (std::pair<std::uint32_t, std::uint32_t>(w.width, w.height)));

        const std::string probed =
            ChromiumRun(dir.subdir("probe-" + tag), {size, "--dump-dom", url}).output();
        const std::string open = "<pre id=\"probe\">";
        const auto at = probed.find(open);
        ASSERT_NE(at, std::string::npos) << probed.substr(0, 2000);
        const auto from = at + open.size();
        const auto m =
            nlohmann::json::parse(probed.substr(from, probed.find("</pre>", from) - from));
        EXPECT_EQ(m["viewport"], w.width);
        EXPECT_LE(m["scrollWidth"].get<double>(), w.width) << "sideways scrolling at " << tag;
        EXPECT_LE(m["chartRight"].get<double>(), w.width) << tag;
        EXPECT_LE(m["textOverrun"].get<double>(), 0) << "a chart's text runs past its edge";
        EXPECT_GE(m["chartTextPx"].get<double>(), 10.0) << "chart text too small at " << tag;
        EXPECT_EQ(m["headerShown"], std::string(w.header)) << tag;
    }
}

}  // namespace
}  // namespace quintora::report

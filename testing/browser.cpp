/*
 * Runs headless Chromium on a page and reads back what it built or how it laid it out.
 * layoutInChromium wraps the page in an outer document with a frame of the wanted size, writes
 * that to scratch, and starts the browser twice, for the screenshot and for the DOM. The outer
 * script appends its measurements as JSON in a pre element, which is cut out of the dumped DOM and
 * parsed. Both runs, and domInChromium, go through chromium(), which gives each a new profile and
 * throws when the browser fails.
 */
#include "testing/browser.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "platform/process.h"
#include "testing/scratch.h"

namespace quintora::testkit {
namespace {

namespace fs = std::filesystem;

// Measures the framed page from the outer one, whose script the page's own
// content policy does not govern, and writes the figures into the outer DOM.
constexpr const char* kProbe = R"(
const f = document.getElementById('page');
f.onload = () => {
  const d = f.contentDocument, w = f.contentWindow;
  const svg = 'http://www.w3.org/2000/svg';
  let past = -1e9, small = 1e9, large = 0;
  const dots = {};
  for (const fig of d.querySelectorAll('figure.chart')) {
    const right = fig.getBoundingClientRect().right;
    for (const e of fig.querySelectorAll('*')) {
      const r = e.getBoundingClientRect();
      if (r.width > 0) past = Math.max(past, r.right - right);
      const text = [...e.childNodes].some(n => n.nodeType === 3 && n.data.trim());
      if (text && e.namespaceURI !== svg) {
        const px = parseFloat(w.getComputedStyle(e).fontSize);
        small = Math.min(small, px);
        large = Math.max(large, px);
      }
    }
    if (!fig.classList.contains('history'))
      dots[fig.dataset.metric] = fig.querySelectorAll('.run').length;
  }
  const broken = [];
  const walk = d.createTreeWalker(d.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (n.parentElement.closest('code, title')) continue;
    const word = /[\p{L}\p{N}]+/gu;
    for (let m = word.exec(n.data); m; m = word.exec(n.data)) {
      if (m[0].length < 2 || m[0].length > 24) continue;
      const range = d.createRange();
      range.setStart(n, m.index);
      range.setEnd(n, m.index + m[0].length);
      if ([...range.getClientRects()].filter(r => r.width > 0).length > 1) broken.push(m[0]);
    }
  }
  const viewport = d.documentElement.clientWidth;
  let machinePast = -1e9;
  for (const e of d.querySelectorAll('dl.machine dd, table.machine-differences td'))
    machinePast = Math.max(machinePast, e.getBoundingClientRect().right - viewport);
  const head = d.querySelector('table.cards thead');
  const probe = document.createElement('pre');
  probe.id = 'probe';
  probe.textContent = JSON.stringify({
    viewport, scrollWidth: d.documentElement.scrollWidth, textPastChart: past,
    chartTextPx: [small, large], brokenWords: broken, dotsPerChart: dots,
    machineBlocks: d.querySelectorAll('dl.machine').length, machinePastEdge: machinePast,
    headerShown: head ? w.getComputedStyle(head).display : ''
  });
  document.body.appendChild(probe);
};
)";

// The script is kProbe followed by the assignment to f.srcdoc, in that order: f and its onload
// handler must exist before the page starts to load. A srcdoc frame shares the outer page's
// origin, which lets the probe read its document.
std::string probePage(const std::string& html, int width, int height) {
    // A JSON string is a script's string literal, once "</" cannot end the script.
    std::string literal;
    for (char c : nlohmann::json(html).dump()) {
        // An end tag such as "</p>" becomes "<\/p>", which JavaScript reads back as "</p>".
        if (c == '/' && !literal.empty() && literal.back() == '<') literal += '\\';
        literal += c;
    }
    // Without margin and border the frame starts at the window's corner, so a window of the same
    // size shows it whole.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0}"
           "iframe{border:0;display:block}</style></head><body><iframe id=\"page\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\"></iframe><script>" + kProbe + "f.srcdoc = " + literal + ";</script></body></html>";
}

std::string chromium(const std::string& dir, std::vector<std::string> args) {
    // Wipes what an earlier run left, so files still needed must not be in dir: layoutInChromium
    // keeps probe.html beside the shot and dom folders, not inside them.
    fs::remove_all(dir);
    fs::create_directories(dir + "/profile");
    std::vector<std::string> argv = headlessChromium(dir + "/profile");
    argv.push_back("--hide-scrollbars");
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions options;
    options.extraEnv = browserEnvironment(dir);
    options.timeLimit = std::chrono::seconds(90);
    platform::ProcessResult r = platform::runProcess(argv, options);
    // Removed before the status is checked, so a browser that exits with an error leaves no
    // profile either.
    fs::remove_all(dir + "/profile");
    if (r.exitStatus != 0) throw std::runtime_error("chromium failed: " + r.err);
    return r.out;
}

}  // namespace

// chromium() appends its caller's switches and the page's address after these.
std::vector<std::string> headlessChromium(const std::string& profileDir) {
    std::vector<std::string> argv = {kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profileDir};
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    return argv;
}

std::vector<std::string> browserEnvironment(const std::string& homeDir) {
    // Nothing the tests preload reaches the browser: the clock-moved run's
    // library breaks its crash handler, and its clock is not what is tested.
    return {"HOME=" + homeDir, "XDG_CONFIG_HOME=" + homeDir + "/.config",
            "XDG_CACHE_HOME=" + homeDir + "/.cache", "LD_PRELOAD="};
}

std::string domInChromium(const std::string& url, const std::string& scratch) {
    return chromium(scratch + "/dom", {"--dump-dom", url});
}

std::string artifactsDir() {
    // A sibling of the tests' temporary folder, so clearing that folder leaves the screenshots.
    const fs::path dir = fs::path(QUINTORA_TEST_TMP).parent_path() / "test-artifacts";
    fs::create_directories(dir);
    return dir.string();
}

nlohmann::json layoutInChromium(const std::string& html, int width, int height,
                                const std::string& scratch, const std::string& screenshot) {
    if (!fs::exists(kChromium)) throw std::runtime_error("install Debian's chromium");
    fs::create_directories(scratch);
    const std::string probe = scratch + "/probe.html";
    writeFile(probe, probePage(html, width, height));
    const std::string size =
        "--window-size=" + std::to_string(width) + "," + std::to_string(height);
    // A picture from an earlier run would pass the check below even if this run took none.
    fs::remove(screenshot);
    chromium(scratch + "/shot", {size, "--screenshot=" + screenshot, "file://" + probe});
    if (!fs::exists(screenshot)) throw std::runtime_error("chromium took no screenshot");
    // A second run of the same page at the same window size, so that figures and picture describe
    // the same layout.
    const std::string dom = chromium(scratch + "/dom", {size, "--dump-dom", "file://" + probe});
    const std::string open = "<pre id=\"probe\">";
    // The page's own text is in this dump too, but its double quotes appear as \" in the script
    // and as &quot; in the srcdoc attribute, so a match is the probe's element.
    const auto at = dom.find(open);
    if (at == std::string::npos) throw std::runtime_error("the probe did not run: " + dom);
    const auto from = at + open.size();
    // The DOM dump escapes the text's markup characters; JSON from the probe has
    // only these.
    std::string text = dom.substr(from, dom.find("</pre>", from) - from);
    // The ampersand goes last: text that held &lt; is dumped as &amp;lt; and must come back as
    // &lt;, not as <.
    for (auto [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        // Searching on from p + 1 skips the character just put in: &amp;amp; becomes &amp; and is
        // not shortened again to &.
        for (auto p = text.find(entity); p != std::string::npos; p = text.find(entity, p + 1)) {
            text.replace(p, std::string_view(entity).size(), c);
        }
    }
    return nlohmann::json::parse(text);
}

}  // namespace quintora::testkit

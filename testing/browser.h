#pragma once
// Headless Chromium as the page tests start it (test code only).

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quintora::testkit {

// Debian's Chromium.
inline constexpr const char* kChromium = "/usr/bin/chromium";

// The start of a headless Chromium command line with a profile of its own: no
// background connections (this machine reaches nothing outside), no first-run
// work, and --no-sandbox only as root, whose sandbox Chromium refuses.
std::vector<std::string> headlessChromium(const std::string& profileDir);

// An environment that keeps Chromium's caches and key store out of the user's
// home: everything under the given folder.
std::vector<std::string> browserEnvironment(const std::string& homeDir);

// The DOM Chromium built from the page at `url`.
std::string domInChromium(const std::string& url, const std::string& scratch);

// Where page tests leave their screenshots for people to look at.
std::string artifactsDir();

// A page laid out by Chromium in a frame `width` pixels wide (its headless
// window is never narrower than 500), as measured from inside:
//   viewport, scrollWidth      the frame's width and its content's
//   textPastChart              how far any text or mark of a chart reaches past
//                              its figure's right edge (<= 0: none)
//   chartTextPx                [smallest, largest] font size of a chart's text
//   brokenWords                words (letters and digits, up to 24) laid over
//                              two lines, outside <code>
//   dotsPerChart               {data-metric: number of run dots}
//   machineBlocks              how many <dl class="machine">
//   machinePastEdge            how far a machine value reaches past the frame
//   headerShown                display of the first table's <thead>
// A screenshot of the frame goes to `screenshot`. Each Chromium run is bounded
// and ends with its helpers; `scratch` holds its profiles.
nlohmann::json layoutInChromium(const std::string& html, int width, int height,
                                const std::string& scratch, const std::string& screenshot);

}  // namespace quintora::testkit

#pragma once
// Headless Chromium as the page tests start it (test code only).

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

}  // namespace quintora::testkit

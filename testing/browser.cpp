#include "testing/browser.h"

#include <unistd.h>

namespace quintora::testkit {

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
    return {"HOME=" + homeDir, "XDG_CONFIG_HOME=" + homeDir + "/.config",
            "XDG_CACHE_HOME=" + homeDir + "/.cache"};
}

}  // namespace quintora::testkit

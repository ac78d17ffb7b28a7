#include "runner/busy.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace quintora::runner {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<ProcessorTicks> readTicks() {
    std::ifstream in("/proc/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return parseProcStat(text);
}

double ownProcessorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool sleepFor(std::chrono::milliseconds over, const platform::StopSignals* stop) {
    if (stop) return stop->sleepFor(over);
    std::this_thread::sleep_for(over);
    return true;
}

}  // namespace

std::optional<ProcessorTicks> parseProcStat(std::string_view text) {
    std::istringstream lines{std::string(text)};
    std::string name;
    lines >> name;
    if (name != "cpu") return std::nullopt;
    // user nice system idle iowait irq softirq steal; guest time is in user.
    unsigned long long v[8] = {};
    for (auto& value : v) {
        if (!(lines >> value)) return std::nullopt;
    }
    return ProcessorTicks{v[0] + v[1] + v[2] + v[5] + v[6] + v[7], v[3] + v[4]};
}

std::optional<double> othersBusy(std::chrono::milliseconds over,
                                 const platform::StopSignals* stop) {
    const auto before = readTicks();
    const double ownBefore = ownProcessorSeconds();
    const auto start = Clock::now();
    if (!before || !sleepFor(over, stop)) return std::nullopt;
    const auto after = readTicks();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!after || wall <= 0 || after->busy < before->busy) return std::nullopt;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double busy = double(after->busy - before->busy) / ticks;
    return std::max(0.0, busy - (ownProcessorSeconds() - ownBefore)) / wall;
}

}  // namespace quintora::runner

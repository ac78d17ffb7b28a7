/*
 * Measures how many processors other processes use and waits, up to a bound, for the machine to
 * calm down before a run. The parsers turn /proc text into numbers, systemProbes binds them and
 * the clocks to the real system, and othersBusy and settle reach the machine only through those
 * Probes. othersBusy takes one sample by reading counters before and after a sleep; settle repeats
 * it until a look ends the wait. A reading that fails travels as nullopt and counts as quiet.
 */
#include "runner/busy.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux.h"

namespace quintora::runner {
namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty text, which the parsers answer with nullopt.
std::string fileText(const char* path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// User and system time of all threads of this process; RUSAGE_SELF leaves child processes out.
double ownSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::optional<std::uint64_t> kilobytesOf(std::string_view text, std::string_view name) {
    std::istringstream lines{std::string(text)};
    for (std::string key; lines >> key;) {
        std::uint64_t value = 0;
        // The colon makes the match exact, so "Writeback" does not take a WritebackTmp line. The
        // file counts in kB: 12 becomes 12288 bytes.
        if (key == std::string(name) + ":" && lines >> value) return value * 1024;
        lines.ignore(1 << 20, '\n');
    }
    return std::nullopt;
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
    // For "cpu 10 20 30 400 50 6 7 8" this is 81 busy and 450 idle.
    return ProcessorTicks{v[0] + v[1] + v[2] + v[5] + v[6] + v[7], v[3] + v[4]};
}

std::optional<std::uint64_t> parseUnwritten(std::string_view text) {
    auto dirty = kilobytesOf(text, "Dirty"), writeback = kilobytesOf(text, "Writeback");
    if (!dirty || !writeback) return std::nullopt;
    return *dirty + *writeback;
}

// stop may be null; otherwise the returned functions keep the pointer, so it must outlive them.
Probes systemProbes(const platform::StopSignals* stop) {
    Probes p;
    p.processorTicks = [] { return parseProcStat(fileText("/proc/stat")); };
    p.unwrittenBytes = [] { return parseUnwritten(fileText("/proc/meminfo")); };
    p.ownProcessorSeconds = ownSeconds;
    p.ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    p.flushDisk = [](const std::filesystem::path& path) { platform::syncFileSystemOf(path); };
    p.now = [] { return Clock::now(); };
    p.wallClock = [] { return std::chrono::system_clock::now(); };
    p.sleep = [stop](std::chrono::milliseconds over) {
        if (stop) return stop->sleepFor(over);
        std::this_thread::sleep_for(over);
        return true;
    };
    p.stopRequested = [stop] { return stop && stop->requested(); };
    return p;
}

std::optional<double> othersBusy(const Probes& probes, std::chrono::milliseconds over) {
    const auto before = probes.processorTicks();
    const double ownBefore = probes.ownProcessorSeconds();
    const auto start = probes.now();
    if (!before || !probes.sleep(over)) return std::nullopt;
    const auto after = probes.processorTicks();
    const double wall = std::chrono::duration<double>(probes.now() - start).count();
    // The counts are unsigned, so a busy count that went back would wrap to a huge difference.
    if (!after || wall <= 0 || after->busy < before->busy) return std::nullopt;
    const double busy = double(after->busy - before->busy) / probes.ticksPerSecond;
    // 300 ticks at 100 a second are 3 busy seconds; less 1 of our own, over 1 second of wall time,
    // that is 2 processors. The two times come from separate counters, so a difference below zero
    // is cut off.
    return std::max(0.0, busy - (probes.ownProcessorSeconds() - ownBefore)) / wall;
}

namespace {

bool drained(const Probes& probes, const SettleRules& rules) {
    const auto unwritten = probes.unwrittenBytes();
    return !unwritten || *unwritten <= rules.unwrittenBound;
}

}  // namespace

Settled settle(const Probes& probes, const SettleRules& rules,
               const std::filesystem::path& flushFolder) {
    const auto start = probes.now();
    Settled s;
    bool flushed = false;
    while (true) {
        const std::optional<double> before = s.busyProcessors;
        s.busyProcessors = othersBusy(probes, rules.sample);
        // An unreadable /proc tells nothing: it does not hold the run back.
        bool quiet = !s.busyProcessors || *s.busyProcessors <= rules.busyThreshold;
        // Others' work that did not shrink over a look will rarely end within
        // the bound: the run is taken now, marked busy, and re-taken later.
        const bool stuck = !quiet && before && *s.busyProcessors >= *before;
        if (rules.boundSeconds > 0) {
            const bool written = drained(probes, rules);
            // Pages others left may wait minutes for the kernel (dirty_expire_centisecs):
            // written back now, in the wait, rather than by the kernel during a run.
            if (!written && !flushed && !flushFolder.empty()) {
                probes.flushDisk(flushFolder);
                flushed = true;
            }
            // written was read before the flush, so the look that flushes cannot itself count as
            // quiet.
            quiet = quiet && written;
        }
        s.quiet = quiet;
        s.seconds = std::chrono::duration<double>(probes.now() - start).count();
        // The bound is tested after a look, so the wait can run past it by part of one; with a
        // bound of 0 the first look is the last.
        if (quiet || stuck || s.seconds >= rules.boundSeconds || probes.stopRequested()) {
            return s;
        }
    }
}

}  // namespace quintora::runner

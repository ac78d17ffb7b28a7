#pragma once
// How busy other processes keep the machine, from /proc/stat, and waiting
// before a run until the machine is quiet and the kernel has written back
// what earlier runs left in the page cache.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/stop_signals.h"

namespace quintora::runner {

// The machine's processor time so far, in clock ticks, from the "cpu" line of
// /proc/stat. Busy counts every state but idle and waiting for I/O; it
// includes time the hypervisor gave to other guests, which this machine's
// processes did not get either.
struct ProcessorTicks {
    unsigned long long busy = 0;
    unsigned long long idle = 0;
};

// Parses the text of /proc/stat; nullopt when it has no readable "cpu" line.
std::optional<ProcessorTicks> parseProcStat(std::string_view text);

// Dirty plus Writeback of the text of /proc/meminfo, in bytes: what the
// kernel still has to write; nullopt when either is missing.
std::optional<std::uint64_t> parseUnwritten(std::string_view text);

// What the runner reads of the machine and of time. The system's by default;
// tests put scripted ones in, so that nothing depends on the machine.
struct Probes {
    std::function<std::optional<ProcessorTicks>()> processorTicks;  // /proc/stat
    std::function<std::optional<std::uint64_t>()> unwrittenBytes;   // /proc/meminfo
    std::function<double()> ownProcessorSeconds;                    // this process's
    double ticksPerSecond = 100;
    // syncfs on the file system of the path; errors are ignored (it only waits).
    std::function<void(const std::filesystem::path&)> flushDisk;
    std::function<std::chrono::steady_clock::time_point()> now;
    // The calendar time a result is stamped with; `now` measures, this dates.
    std::function<std::chrono::system_clock::time_point()> wallClock;
    // Sleeps; false when a stop request woke it early.
    std::function<bool(std::chrono::milliseconds)> sleep;
    std::function<bool()> stopRequested;
};

Probes systemProbes(const platform::StopSignals* stop);

// How many processors others kept busy over the given time (sleeping the
// while): the machine's busy time less this process's own, over the time that
// passed. nullopt when the ticks cannot be read or the sample was cut short.
std::optional<double> othersBusy(const Probes& probes, std::chrono::milliseconds over);

struct SettleRules {
    std::chrono::milliseconds sample{500};  // one look at the processors
    double busyThreshold = 0.1;             // processors others may keep busy
    std::uint64_t unwrittenBound = 32u << 20;
    double boundSeconds = 5;  // the longest wait; 0: one look, no wait
};

struct Settled {
    std::optional<double> busyProcessors;  // of the last look; none when unreadable
    bool quiet = false;  // the last look found the machine quiet (and drained, when waiting)
    double seconds = 0;  // how long it took
};

// Looks at the machine until it is quiet and drained, the bound is spent, a
// look finds others keeping no fewer processors busy than the look before, or
// a stop is requested. After the first look that finds pages waiting to be
// written it writes back the file system of `flushFolder` (none when empty).
// With a bound of 0 it looks once and only the processors count, so that the
// run is marked busy as it always was.
Settled settle(const Probes& probes, const SettleRules& rules,
               const std::filesystem::path& flushFolder);

}  // namespace quintora::runner

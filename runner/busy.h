#pragma once
// How busy other processes keep the machine, from /proc/stat.

#include <chrono>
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

// How many processors others kept busy over the given time (sleeping the
// while, woken early by a stop request): the machine's busy time less this
// process's own, over the time that passed. nullopt when /proc/stat cannot be
// read or the sample was cut short.
std::optional<double> othersBusy(std::chrono::milliseconds over, const platform::StopSignals* stop);

}  // namespace quintora::runner

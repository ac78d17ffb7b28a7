#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "disktest/options.h"
#include "seal/disk_seal.h"

namespace quintora::disktest {

// The test size of the shipped program; RunTest writes this many bytes' worth
// of 4096-byte blocks.
inline constexpr std::uint64_t kTestSize = 1'000'000'000;

// The five lines written after any failed parse, help included.
inline constexpr std::string_view kNotice =
    "Quintora disk module. Copyright (C) the Quintora developers.\n"
    "See license/documentation for more information.\n"
    "\n"
    "This program is not designed to be run directly.\n"
    "Please use quintora.exe for the command line interface.";

// parseOptions, followed on failure by the notice and a line end on out.
bool parseCommandLine(std::span<const std::string> args, std::string_view programName,
                      Options& into, std::ostream& out, std::ostream& err);

// Seals the two speeds and writes the line to fd in one write, with no line end.
// Returns 0, or 1 after a diagnostic on err when no IV could be had or the
// write failed; nothing is written before the whole line is ready.
int writeSealedLine(double writeSpeed, double readSpeed, const std::string& checksum, int fd,
                    std::ostream& err, seal::IvSource ivSource);

// The whole quintora-disk program; returns the exit status (RunTest ends the
// process itself on a failed measurement).
int runDiskModule(int argc, char** argv);

}  // namespace quintora::disktest

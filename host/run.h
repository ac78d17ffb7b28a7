#pragma once
// `quintora run`: starts each module that is installed beside the quintora
// binary with a fresh checksum, verifies its line and prints a table.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/process.h"
#include "seal/keyfile.h"
#include "seal/verify.h"

namespace quintora::host {
using platform::ProcessOptions;
using platform::ProcessResult;
using platform::runProcess;
using seal::Module;
using seal::moduleByName;
using seal::moduleName;
using seal::Verdict;
using seal::verifyLine;

struct RunSettings {
    std::filesystem::path moduleDir;  // where the module binaries are
    std::string diskPath = ".";       // directory whose disk quintora-disk tests
    unsigned threads = 1;             // worker threads of the processor tests
};

struct Measurement {
    Module module;
    std::string program;
    std::string test;               // shown in the table
    std::vector<std::string> args;  // "{checksum}" stands for the fresh checksum
};

// The measurements in the order they run.
std::vector<Measurement> measurements(const RunSettings& settings);

// What one started module came to, ready for the table.
struct Outcome {
    std::string score;      // the verified value in its unit, or what went wrong
    bool verified = false;  // the line passed every check
    bool ok = false;        // verified, and the module reported no failure
};

// Judges a finished module: how it ended, what it printed besides its line and
// the verdict on the sealed line at the end of its standard output. A module
// that reports a failure and still seals (the graphics module seals 0 after a
// failed set-up) is not ok, except for the graphics module's plain "no GPU".
Outcome judge(Module module, const ProcessResult& result, std::string_view checksum,
              const keys::KeyFile& keys);

// Runs every available measurement, printing each row as it completes; returns
// the process exit status: 0 when every module ran and verified, else 1.
int runAll(const RunSettings& settings, const keys::KeyFile& keys, std::ostream& out);

}  // namespace quintora::host

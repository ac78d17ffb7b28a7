#pragma once
// Helpers shared by the tests that check sealed lines (test code only).

#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/process.h"
#include "host/verify.h"
#include "seal/keyfile.h"
#include "seal/output.h"

namespace quintora::host::testing {

// The key file of the build under test.
inline const keys::KeyFile& buildKeys() {
    static const keys::KeyFile keys = keys::KeyFile::read(QUINTORA_TEST_KEYS);
    return keys;
}

// What f writes to std::cout.
inline std::string stdoutOf(const std::function<void()>& f) {
    std::ostringstream captured;
    std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
    f();
    std::cout.rdbuf(saved);
    return captured.str();
}

// Wall-clock seconds that f takes.
inline double secondsOf(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What Output::printOutput writes for this score and checksum.
inline std::string printedLine(std::uint64_t score, const std::string& checksum) {
    return stdoutOf([&] { Output::printOutput(score, checksum); });
}

// Starts a shipped program of the build by name, as a host would.
inline ProcessResult runProgram(const std::string& name, std::vector<std::string> args,
                                const ProcessOptions& options = {}) {
    args.insert(args.begin(), std::string(QUINTORA_BIN_DIR) + "/" + name);
    return runProcess(args, options);
}

}  // namespace quintora::host::testing

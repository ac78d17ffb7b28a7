#pragma once
// Helpers shared by the tests that check sealed lines (test code only).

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

// What Output::printOutput writes for this score and checksum.
inline std::string printedLine(std::uint64_t score, const std::string& checksum) {
    std::ostringstream captured;
    std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
    Output::printOutput(score, checksum);
    std::cout.rdbuf(saved);
    return captured.str();
}

// Starts a shipped program of the build by name, as a host would.
inline ProcessResult runProgram(const std::string& name, std::vector<std::string> args,
                                const ProcessOptions& options = {}) {
    args.insert(args.begin(), std::string(QUINTORA_BIN_DIR) + "/" + name);
    return runProcess(args, options);
}

}  // namespace quintora::host::testing

#pragma once
// The line a module's sealing prints, for tests that link one module's key
// blocks (test code only).

#include <cstdint>
#include <string>

#include "seal/output.h"
#include "testing/support.h"

namespace quintora::testkit {

// What Output::printOutput writes for this score and checksum.
inline std::string printedLine(std::uint64_t score, const std::string& checksum) {
    return stdoutOf([&] { Output::printOutput(score, checksum); });
}

}  // namespace quintora::testkit

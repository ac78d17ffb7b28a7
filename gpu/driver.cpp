/*
 * Refuses a wrong argument count or checksum length before anything is measured, then hands the
 * score and the checksum to the output; both paths end in finishResult, whose return value becomes
 * the exit status.
 */
#include "gpu/driver.h"

#include <iostream>
#include <string>

#include "gpu/compute_meter.h"
#include "platform/io.h"
#include "seal/output.h"

namespace quintora::gpu {
namespace {

constexpr const char* kProgram = "quintora-gpu";
constexpr std::size_t kMinChecksum = 11;
constexpr std::size_t kMaxChecksum = 99;

int refuse() {
    std::cout << "error";
    return platform::finishResult(kProgram, std::cerr);
}

}  // namespace

int runGraphicsModule(int argc, const char* const* argv, const RunSeam& seam) {
    ComputeMeter meter(seam.clock);
    // The count must hold before argv[1] is read.
    if (argc != 2) return refuse();
    std::string checksum(argv[1]);
    if (checksum.size() < kMinChecksum || checksum.size() > kMaxChecksum) return refuse();
    Output::printOutput(scoreOf(meter.runAll()), checksum);
    return platform::finishResult(kProgram, std::cerr);
}

}  // namespace quintora::gpu

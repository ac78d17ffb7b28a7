/*
 * Runs the memory measurement as a program: the fixed workload first, then the argument check,
 * then the sealed score on standard output. The overload without a kernel passes the real one to
 * the other, which tests call directly. Refusals and scores both end in finishResult, which
 * supplies the exit status.
 */
#include "mem/driver.h"

#include <iostream>
#include <new>
#include <string>

#include "mem/kernel.h"
#include "platform/io.h"
#include "seal/output.h"

namespace quintora::mem {
namespace {

constexpr std::size_t kMinChecksum = 11;
constexpr std::size_t kMaxChecksum = 99;

constexpr const char* kProgram = "quintora-mem";

int refuse() {
    std::cout << "error";
    return platform::finishResult(kProgram, std::cerr);
}

}  // namespace

int runMemoryModule(int argc, const char* const* argv) {
    return runMemoryModule(argc, argv, [](std::int64_t sizeKiB, std::int64_t passes) {
        return memoryBandwidthKernel(sizeKiB, passes);
    });
}

int runMemoryModule(int argc, const char* const* argv, const Kernel& kernel) {
    std::int64_t elapsed = 0;
    try {
        elapsed = kernel(kArraySizeKiB, kPasses);
    } catch (const std::bad_alloc&) {
        return refuse();
    }
    // This has to precede the read of argv[1], which is a checksum only when argc is 2.
    if (argc != 2) return refuse();
    std::string checksum = argv[1];
    if (checksum.size() < kMinChecksum || checksum.size() > kMaxChecksum) return refuse();
    // Only the low 32 bits count: runs of 2^32 us and longer wrap.
    Output::printOutput(bandwidthScore(static_cast<std::uint32_t>(elapsed)), checksum);
    return platform::finishResult(kProgram, std::cerr);
}

}  // namespace quintora::mem

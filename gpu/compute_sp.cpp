/*
 * Sizes, runs and rates one throughput measurement. runComputeSP gets the work-item count from
 * globalSizeFor, uses it for both the buffer and the launch, and passes the average time from
 * run_kernel to gflopsOf.
 */
#include <algorithm>
#include <iostream>
#include <limits>

#include "gpu/compute_meter.h"

namespace quintora::gpu {
namespace {

constexpr std::uint64_t kBytesPerWorkItem = 4;  // one float stored per work-item
constexpr float kOperationsPerWorkItem = 4096;  // 2,048 mad, two operations each
constexpr float kArgumentA = 1.3f;

}  // namespace

std::uint32_t globalSizeFor(const device_info_t& info) {
    std::uint64_t workItems =
        std::uint64_t{info.computeUnitCount} * info.groupsPerComputeUnit * info.workGroupSize;
    std::uint64_t bytes = std::min(workItems * kBytesPerWorkItem, info.maxAllocBytes);
    // roundToPowOf2 works on 32 bits; everything from 2^31 up rounds to 2^31 anyway.
    bytes = std::min<std::uint64_t>(bytes, std::numeric_limits<unsigned int>::max());
    // Rounding bytes and then dividing by 4 still leaves a power of two. Under 4 bytes the result
    // is 0. The -1 means no cap.
    return roundToPowOf2(static_cast<unsigned int>(bytes), -1) / kBytesPerWorkItem;
}

float gflopsOf(std::uint32_t globalSize, float microsecondsPerLaunch) {
    // Operations per microsecond are millions per second; the division by 1000 makes them
    // billions.
    return (static_cast<float>(globalSize) * kOperationsPerWorkItem / microsecondsPerLaunch) /
           1000.0f;
}

double ComputeMeter::runComputeSP(cl::CommandQueue& queue, cl::Program& program,
                                  device_info_t& info) {
    const int iterations = static_cast<int>(info.timedLaunches);
    try {
        cl::Context context = queue.getInfo<CL_QUEUE_CONTEXT>();
        std::uint32_t globalSize = globalSizeFor(info);
        cl::Buffer buffer(context, CL_MEM_WRITE_ONLY, globalSize * kBytesPerWorkItem);
        cl::NDRange global(globalSize);
        cl::NDRange local(info.workGroupSize);
        // The name must match the kernel in computeSpSource.
        cl::Kernel kernel(program, "compute_sp_v1");
        kernel.setArg(0, buffer);
        kernel.setArg(1, kArgumentA);
        float microseconds = run_kernel(queue, kernel, global, local, iterations);
        return gflopsOf(globalSize, microseconds);
    } catch (const cl::Error& e) {
        std::cout << e.what() << " (" << e.err() << ")\n"
                  << "      Tests skipped\n";
        // runAll keeps the largest value, so a failed run cannot displace a good one.
        return 0;
    }
}

}  // namespace quintora::gpu

#pragma once
// Single-precision throughput of one OpenCL graphics device, in GFLOPS.

#include <cstdint>

#include "gpu/common.h"
#include "gpu/opencl.h"

namespace quintora::gpu {

// OpenCL C source of the kernel "compute_sp_v1": 2,048 dependent multiply-adds
// per work-item (4,096 operations), then one store of y.
extern const char* const computeSpSource;

// Options of the one build; mad may be fused, which is what a device's peak is.
inline constexpr const char* kBuildOptions = " -cl-mad-enable ";

class ComputeMeter {
public:
    // The stopwatch reads `clock`: the steady clock, or a test's own.
    explicit ComputeMeter(Timer::Clock clock = Timer::steadyNanoseconds) : clock_(clock) {}

    // Sets up OpenCL on the first platform that offers a GPU device, measures
    // one device four times and returns the best GFLOPS value, or 0 when the
    // setup fails. Failure texts (and a failed build's log) go to std::cout;
    // every OpenCL object is released before it returns.
    double runAll();

    // One measurement run on a program already built for the queue's device:
    // GFLOPS, or 0 after writing the failing call, its code and
    // "      Tests skipped" to std::cout.
    double runComputeSP(cl::CommandQueue& queue, cl::Program& program, device_info_t& info);

    // Two warm-up launches, then `iterations` back-to-back launches under the
    // stopwatch; the average time of one timed launch in microseconds.
    float run_kernel(cl::CommandQueue& queue, cl::Kernel& kernel, cl::NDRange& globalSize,
                     cl::NDRange& localSize, int iterations);

private:
    Timer::Clock clock_;
};

// Work-items of one launch: compute units x groups x group size, bounded by the
// largest allocation at 4 bytes each and rounded down to a power of two. The
// product is formed in 64 bits so that a large device cannot wrap it.
std::uint32_t globalSizeFor(const device_info_t& info);

// Single-precision GFLOPS of launches of globalSize work-items taking
// microsecondsPerLaunch each.
float gflopsOf(std::uint32_t globalSize, float microsecondsPerLaunch);

// The score of a result: rounded to the nearest whole number, halves away from
// zero; 0 for a result that is not a finite non-negative number.
std::uint64_t scoreOf(double gflops);

}  // namespace quintora::gpu

#pragma once
// Device probe, stopwatch and power-of-two rounding of the graphics module.

#include <cstdint>
#include <string>

#include "gpu/opencl.h"

namespace quintora::gpu {

// Limits of one device and the launch parameters derived from them.
struct device_info_t {
    std::uint32_t computeUnitCount = 0;
    std::uint32_t workGroupSize = 0;  // work-items per group in every launch
    std::uint64_t maxAllocBytes = 0;
    std::uint64_t deviceTypeBits = 0;
    std::uint32_t groupsPerComputeUnit = 0;
    std::uint32_t timedLaunches = 0;
};

// Queries the device and derives the launch parameters. Raises nothing: a
// failed query leaves its field at 0 (a failed vendor query counts as an empty
// vendor), and a device that reports no work-item size gets a work-group size
// of 0, which the measurement then fails on instead of launching a made-up size.
device_info_t getDeviceInfo(cl::Device& device);

// CL_DEVICE_VENDOR of the device, or "" when the query fails; never throws.
std::string vendorOf(const cl::Device& device);

// The largest power of two not above number (1 for 0 and 1), or 2^maxPower when
// maxPower > 0 and 2^maxPower is below number.
unsigned int roundToPowOf2(unsigned int number, int maxPower);

// Stopwatch over the steady clock, read in whole microseconds.
class Timer {
public:
    // A reading of the clock in nanoseconds: the steady clock, or a test's own.
    using Clock = std::int64_t (*)();
    static std::int64_t steadyNanoseconds();

    explicit Timer(Clock clock = steadyNanoseconds) : clock(clock) {}
    void start();
    // Whole microseconds since start(), truncated.
    float stopAndTime();

private:
    Clock clock;
    std::int64_t startTick = 0;  // nanoseconds
    std::int64_t stopTick = 0;
};

}  // namespace quintora::gpu

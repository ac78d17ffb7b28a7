// The kernel and one measurement run on a real OpenCL device: pocl's processor
// device, loaded alone through its own .icd file (no other platform of the
// machine is seen). The launches are kept small through the device record.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "gpu/compute_meter.h"
#include "testing/support.h"

namespace quintora::gpu {
namespace {

class Pocl : public testing::Test {
protected:
    // Before the loader's first call in this process, which reads the variable.
    static void SetUpTestSuite() { setenv("OCL_ICD_VENDORS", QUINTORA_POCL_ICD, 1); }

    void SetUp() override {
        if (!std::filesystem::is_regular_file(QUINTORA_POCL_ICD)) {
            GTEST_SKIP() << "pocl is not installed (Debian package pocl-opencl-icd): no file '"
                         << QUINTORA_POCL_ICD << "'";
        }
        std::vector<cl::Platform> platforms;
        cl::Platform::get(&platforms);
        for (const cl::Platform& p : platforms) {
            if (p.getInfo<CL_PLATFORM_NAME>().find("Portable Computing Language") == 0) {
                std::vector<cl::Device> devices;
                p.getDevices(CL_DEVICE_TYPE_CPU, &devices);
                if (!devices.empty()) device = devices[0];
            }
        }
        ASSERT_NE(device(), nullptr) << "no pocl processor device (pocl-opencl-icd)";
        context = cl::Context(device);
        queue = cl::CommandQueue(context, device, CL_QUEUE_PROFILING_ENABLE);
        program = cl::Program(context, cl::Program::Sources{std::string(
                                           computeSpSource, std::strlen(computeSpSource) + 1)});
        program.build(std::vector<cl::Device>{device}, kBuildOptions);
    }

    // The record of this device with a launch of `workItems` floats.
    device_info_t smallRecord(std::uint64_t workItems) {
        device_info_t info = getDeviceInfo(device);
        info.maxAllocBytes = workItems * 4;
        return info;
    }

    cl::Device device;
    cl::Context context;
    cl::CommandQueue queue;
    cl::Program program;
};

// The chain of one work-item on the host, with mad either fused or not: the
// device may do either under -cl-mad-enable.
float hostChain(float a, float localId, bool fused) {
    auto mad = [fused](float p, float q, float r) {
        if (fused) return std::fma(p, q, r);
        float product = p * q;
        return product + r;
    };
    float x = a, y = localId;
    for (int i = 0; i < 512; ++i) {
        x = mad(y, x, y);
        y = mad(x, y, x);
        x = mad(y, x, y);
        y = mad(x, y, x);
    }
    return y;
}

bool sameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

TEST_F(Pocl, KernelStoresTheMadChainOfItsLocalIndex) {
    constexpr std::size_t kGroup = 64, kGroups = 3, kItems = kGroup * kGroups;
    cl::Buffer buffer(context, CL_MEM_WRITE_ONLY, kItems * sizeof(float));
    cl::Kernel kernel(program, "compute_sp_v1");
    kernel.setArg(0, buffer);
    // 1.3 is what the measurement passes: every chain but that of local index 0
    // ends in infinity. -1.5 ends in NaN; near -2.3164 the chain of local index 1
    // stays finite and chaotic, so a single misplaced step would show.
    for (float a : {1.3f, -1.5f, -2.31642f, -2.31634f}) {
        kernel.setArg(1, a);
        queue.enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(kItems), cl::NDRange(kGroup));
        std::vector<float> stored(kItems);
        queue.enqueueReadBuffer(buffer, CL_TRUE, 0, kItems * sizeof(float), stored.data());
        for (std::size_t i = 0; i < kItems; ++i) {
            float localId = static_cast<float>(i % kGroup);
            float fused = hostChain(a, localId, true), plain = hostChain(a, localId, false);
            EXPECT_TRUE(sameFloat(stored[i], fused) || sameFloat(stored[i], plain))
                << "a=" << a << " item " << i << ": " << stored[i] << " vs " << fused << "/"
                << plain;
        }
    }
}

TEST_F(Pocl, ProbeOfAProcessorDevice) {
    device_info_t info = getDeviceInfo(device);
    EXPECT_EQ(info.computeUnitCount, device.getInfo<CL_DEVICE_MAX_COMPUTE_UNITS>());
    EXPECT_EQ(info.workGroupSize,
              std::min<std::size_t>(device.getInfo<CL_DEVICE_MAX_WORK_ITEM_SIZES>()[0], 256));
    EXPECT_EQ(info.maxAllocBytes, device.getInfo<CL_DEVICE_MAX_MEM_ALLOC_SIZE>());
    EXPECT_TRUE(info.deviceTypeBits & CL_DEVICE_TYPE_CPU);
    EXPECT_EQ(info.groupsPerComputeUnit, 512u);
    EXPECT_EQ(info.timedLaunches, 10u);
}

using testkit::secondsOf;
using testkit::stdoutOf;

TEST_F(Pocl, TimedLaunchesAverageNoMoreThanTheirWallTime) {
    ComputeMeter meter;
    cl::Kernel kernel(program, "compute_sp_v1");
    cl::Buffer buffer(context, CL_MEM_WRITE_ONLY, 4096 * sizeof(float));
    kernel.setArg(0, buffer);
    kernel.setArg(1, 1.3f);
    cl::NDRange global(4096), local(64);
    meter.run_kernel(queue, kernel, global, local, 1);  // lets pocl compile for this launch first
    float average = 0;
    double seconds =
        secondsOf([&] { average = meter.run_kernel(queue, kernel, global, local, 5); });
    EXPECT_GT(average, 0.0f);
    EXPECT_LE(average * 5, seconds * 1e6);
    // The two warm-up launches are untimed, yet there is no reason for a timed one to be
    // much cheaper than an average over all seven; the margin allows for a loaded machine.
    EXPECT_GE(average * 7 * 10, seconds * 1e6);
}

TEST_F(Pocl, RunMeasuresItsLaunchGeometryAgainstTheClock) {
    ComputeMeter meter;
    constexpr std::uint64_t kWorkItems = 1 << 15;
    device_info_t info = smallRecord(kWorkItems);
    ASSERT_EQ(globalSizeFor(info), kWorkItems);
    meter.runComputeSP(queue, program, info);  // lets pocl compile for this launch first

    double gflops = 0, seconds = 0;
    std::string out = stdoutOf(
        [&] { seconds = secondsOf([&] { gflops = meter.runComputeSP(queue, program, info); }); });
    EXPECT_EQ(out, "");
    // At least the ten timed launches took place inside the wall time of the run, so
    // the figure cannot be below what that wall time allows...
    const double operations = kWorkItems * 4096.0;
    EXPECT_GE(gflops, operations * info.timedLaunches / seconds / 1e9 * 0.99);
    // ...and, the two untimed launches being the only other work, not far above it
    // (with a margin for a loaded machine).
    EXPECT_LE(gflops, operations * (info.timedLaunches + 2) / seconds / 1e9 * 10);
}

TEST_F(Pocl, RefusalsOfTheRealPlatformSkipTheRun) {
    ComputeMeter meter;
    struct Case {
        const char* name;
        std::uint64_t maxAllocBytes;
        std::uint32_t workGroupSize;
        std::string text;
    } cases[] = {
        {"no float fits", 3, 64, "clCreateBuffer (-61)\n      Tests skipped\n"},
        {"groups do not tile", 4096 * 4, 96, "clEnqueueNDRangeKernel (-54)\n      Tests skipped\n"},
    };
    for (const auto& c : cases) {
        device_info_t info = getDeviceInfo(device);
        info.maxAllocBytes = c.maxAllocBytes;
        info.workGroupSize = c.workGroupSize;
        double gflops = -1;
        EXPECT_EQ(stdoutOf([&] { gflops = meter.runComputeSP(queue, program, info); }), c.text)
            << c.name;
        EXPECT_EQ(gflops, 0.0) << c.name;
    }
}

}  // namespace
}  // namespace quintora::gpu

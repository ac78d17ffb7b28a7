// Launch sizing, rounding and the device probe. The probe runs against the test
// platform, whose devices this file describes before the first OpenCL call.
#include "gpu/common.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gpu/compute_meter.h"

namespace quintora::gpu {
namespace {

TEST(RoundToPowOf2, LargestPowerNotAboveOrTheCap) {
    struct Case {
        unsigned int number;
        // Counts as a cap from 1 to 31 only; -1, 0 and 40 leave the number uncapped. A cap of 5
        // means 32, which cuts 100 down but leaves 20 to round to 16.
        int maxPower;
        unsigned int expected;
    } cases[] = {{0, -1, 1},
                 {1, -1, 1},
                 {5, -1, 4},
                 {8, -1, 8},
                 {100, -1, 64},
                 {100, 5, 32},
                 {20, 5, 16},
                 {32, 5, 32},
                 {4'294'967'295u, -1, 2'147'483'648u},
                 {2'147'483'648u, -1, 2'147'483'648u},
                 {100, 0, 64},
                 {100, 40, 64}};
    for (const auto& c : cases) {
        EXPECT_EQ(roundToPowOf2(c.number, c.maxPower), c.expected)
            << c.number << ", " << c.maxPower;
    }
}

// The clock readings of one start and stop.
std::int64_t readings[2];
// Timer takes its clock as a plain function pointer, which cannot carry state, so the fake clock
// keeps its position in globals.
int nextReading = 0;
std::int64_t fakeClock() {
    return readings[nextReading++ % 2];
}

// The difference is truncated, not each reading: 2,000,999 - 1,000 is 1,999,999 ns, which gives
// 1999 and not 2000.
TEST(Timer, KeepsWholeMicroseconds) {
    struct Case {
        std::int64_t start, stop;
        float microseconds;
    } cases[] = {
        {1'000, 2'000'999, 1999.0f}, {5, 5, 0.0f}, {0, 999, 0.0f}, {0, 3'000'000, 3000.0f}};
    for (const Case& c : cases) {
        readings[0] = c.start;
        readings[1] = c.stop;
        // Makes start() take the first reading and stopAndTime() the second, whatever ran before.
        nextReading = 0;
        Timer timer(fakeClock);
        timer.start();
        EXPECT_EQ(timer.stopAndTime(), c.microseconds) << c.start << " to " << c.stop;
    }
}

TEST(LaunchSize, BoundByAllocationAndRoundedDown) {
    // 20 x 2048 x 256 = 10,485,760 work-items at 4 bytes each, well within the 1 GiB limit.
    device_info_t gpu{20, 256, 1ull << 30, CL_DEVICE_TYPE_GPU, 2048, 30};
    EXPECT_EQ(globalSizeFor(gpu), 8'388'608u);  // 41,943,040 bytes -> 33,554,432
    // Now the allocation limit decides: 20,000,000 bytes round down to 16,777,216, a quarter of
    // which is the number of work-items.
    gpu.maxAllocBytes = 20'000'000;
    EXPECT_EQ(globalSizeFor(gpu), 4'194'304u);
    gpu.maxAllocBytes = 3;  // under one float: nothing to launch, the buffer is refused
    EXPECT_EQ(globalSizeFor(gpu), 0u);
}

TEST(LaunchSize, HugeDevicesNeitherWrapNorTruncate) {
    // 8192 x 2048 x 256 = 2^32 work-items wrap to 0 in 32 bits.
    device_info_t huge{8192, 256, 16ull << 30, CL_DEVICE_TYPE_GPU, 2048, 30};
    EXPECT_EQ(globalSizeFor(huge), 1u << 29);  // 2 GiB of floats, the most 32 bits can round
    // 2^33 bytes would truncate to 0 on the way into the 32-bit rounding.
    huge.computeUnitCount = 4096;
    EXPECT_EQ(globalSizeFor(huge), 1u << 29);
    // 2^30 bytes lie below the 32-bit bound, so the allocation limit decides again: 2^30 / 4 =
    // 2^28.
    huge.maxAllocBytes = 1ull << 30;
    EXPECT_EQ(globalSizeFor(huge), 1u << 28);
}

// Compared exactly, so the order of the float operations in gflopsOf matters. 1024 x 4096
// operations in 1 microsecond are 4,194,304 per microsecond, or 4194.304 GFLOPS.
TEST(Throughput, SinglePrecisionFormula) {
    EXPECT_EQ(gflopsOf(8'388'608, 10'000.0f), 3435.9736328125f);
    EXPECT_EQ(gflopsOf(1024, 1.0f), 4194.304f);
}

TEST(Score, RoundsHalvesAwayFromZero) {
    struct Case {
        double gflops;
        std::uint64_t score;
    } cases[] = {{250.6, 251}, {250.5, 251},  {250.4, 250}, {0.4, 0},         {0.5, 1},
                 {0, 0},       {HUGE_VAL, 0}, {-1.0, 0},    {std::nan(""), 0}};
    // NaN, infinity and negative values all score 0 and never reach the integer conversion.
    for (const auto& c : cases) EXPECT_EQ(scoreOf(c.gflops), c.score) << c.gflops;
}

// ---- the probe, on devices of the test platform ----

struct ProbeCase {
    const char* device;  // "TYPE UNITS ITEMS ALLOC VENDOR"
    device_info_t expected;
};

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr cl_device_type kGpu = CL_DEVICE_TYPE_GPU;
// The test matches devices to these entries by position. The group size is the first work-item
// size capped at 256, or at 128 if the vendor contains QUALCOMM or qualcomm in just that case.
// Type 6 has both the processor and the GPU bit, and the processor bit wins: 512 groups and 10
// launches.
const ProbeCase kProbeCases[] = {
    {"4 20 1024 1073741824 Plain", {20, 256, kGiB, kGpu, 2048, 30}},
    {"4 20 256 1073741824 Plain", {20, 256, kGiB, kGpu, 2048, 30}},
    {"4 20 64 1073741824 Plain", {20, 64, kGiB, kGpu, 2048, 30}},
    {"4 20 100 1073741824 Plain", {20, 100, kGiB, kGpu, 2048, 30}},
    {"4 8 1024 1073741824 QUALCOMM", {8, 128, kGiB, kGpu, 2048, 30}},
    {"4 8 1024 1073741824 made by qualcomm inc", {8, 128, kGiB, kGpu, 2048, 30}},
    {"4 8 1024 1073741824 Qualcomm", {8, 256, kGiB, kGpu, 2048, 30}},
    {"4 8 64 1073741824 QUALCOMM", {8, 64, kGiB, kGpu, 2048, 30}},
    {"4 8 1024 1073741824 -", {8, 256, kGiB, kGpu, 2048, 30}},  // vendor query fails
    {"2 16 4096 4294967296 CPU", {16, 256, 4 * kGiB, 2, 512, 10}},
    {"6 16 1024 8589934592 Both", {16, 256, 8 * kGiB, 6, 512, 10}},
    {"8 16 1024 1073741824 Accelerator", {16, 256, kGiB, 8, 2048, 30}},
    {"4 16 - 1073741824 No sizes", {16, 0, kGiB, kGpu, 2048, 30}},
};

class Probe : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // One config per process: CTest runs the cases of this file in parallel.
        std::filesystem::path dir = QUINTORA_TEST_TMP;
        std::filesystem::create_directories(dir);
        config = dir / ("probe-" + std::to_string(getpid()) + ".conf");
        std::ofstream out(config);
        out << "platform Probe\n";
        for (const auto& c : kProbeCases) out << "device " << c.device << "\n";
        // Flushes the text to disk before the platform can read it.
        out.close();
        // The final 1 replaces a value already set in the environment. Both variables must be in
        // place before the first OpenCL call.
        setenv("QUINTORA_TEST_ICD_CONFIG", config.c_str(), 1);
        setenv("OCL_ICD_VENDORS", QUINTORA_TEST_ICD_VENDORS, 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove(config); }
    static inline std::filesystem::path config;
};

TEST_F(Probe, FillsTheRecordFromTheDevice) {
    std::vector<cl::Platform> platforms;
    cl::Platform::get(&platforms);
    // Exactly one platform shows that the machine's own drivers stayed out of the test.
    ASSERT_EQ(platforms.size(), 1u);
    std::vector<cl::Device> devices;
    platforms[0].getDevices(CL_DEVICE_TYPE_ALL, &devices);
    // An assertion that ends the test, because the loop indexes kProbeCases by device.
    ASSERT_EQ(devices.size(), std::size(kProbeCases));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const device_info_t& want = kProbeCases[i].expected;
        device_info_t got = getDeviceInfo(devices[i]);
        // Names the device's config line in a failure, since the loop runs the same checks for
        // each device.
        SCOPED_TRACE(kProbeCases[i].device);
        EXPECT_EQ(got.computeUnitCount, want.computeUnitCount);
        EXPECT_EQ(got.workGroupSize, want.workGroupSize);
        EXPECT_EQ(got.maxAllocBytes, want.maxAllocBytes);
        EXPECT_EQ(got.deviceTypeBits, want.deviceTypeBits);
        EXPECT_EQ(got.groupsPerComputeUnit, want.groupsPerComputeUnit);
        EXPECT_EQ(got.timedLaunches, want.timedLaunches);
    }
}

}  // namespace
}  // namespace quintora::gpu

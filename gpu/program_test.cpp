// quintora-gpu as the host starts it: stdout, stderr and the exit status, with no
// OpenCL platform at all and on the test platform, whose report tells which
// device was measured, how it was launched and what was left unreleased. None
// of the machine's own platforms is ever loaded.
#include <CL/cl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/process.h"
#include "seal/verify.h"
#include "testing/support.h"

namespace quintora::gpu {
using platform::ProcessOptions;
using platform::ProcessResult;
using seal::Module;
using seal::Verdict;
using seal::verifyLine;

namespace {

namespace fs = std::filesystem;

const std::string kChecksum = "host-chosen-checksum";
const std::string kNoGpu = "clCreateContextFromType (-1)\n";
const std::string kSkipped = "      Tests skipped\n";
const std::string kNoPlatform = "OCL_ICD_VENDORS=" QUINTORA_NO_ICD_VENDORS;

struct GpuRun {
    ProcessResult process;
    std::string said;                           // everything before the sealed line
    Verdict verdict;                            // of the sealed line
    std::map<std::string, std::string> report;  // the test platform's, when it was used

    long count(const std::string& key) const {
        auto it = report.find(key);
        return it == report.end() ? 0 : std::stol(it->second);
    }
    std::string value(const std::string& key) const {
        auto it = report.find(key);
        return it == report.end() ? "" : it->second;
    }
};

// Runs the module with one checksum argument and verifies what it seals.
GpuRun runGpu(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const keys::KeyFile& keys = testkit::buildKeys();
    GpuRun run;
    ProcessOptions options;
    options.extraEnv = env;
    run.process = testkit::runProgram("quintora-gpu", args, options);
    std::size_t line = run.process.out.find("qvout:");
    run.said = run.process.out.substr(0, line);
    if (line != std::string::npos) {
        run.verdict = verifyLine(Module::gpu, std::string_view(run.process.out).substr(line),
                                 args.at(0), keys);
    }
    return run;
}

// Runs the module on the test platform described by `config` (directives of
// test_icd.cpp; the report line is added here).
GpuRun runOnTestPlatform(const std::string& config) {
    fs::path dir = fs::path(QUINTORA_TEST_TMP) / "gpu-program";
    fs::create_directories(dir);
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    static int serial = 0;
    std::string stem = name + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    fs::path configPath = dir / (stem + ".conf"), reportPath = dir / (stem + ".report");
    fs::remove(reportPath);
    std::ofstream(configPath) << "report " << reportPath.string() << "\n" << config;

    GpuRun run = runGpu({kChecksum}, {"OCL_ICD_VENDORS=" QUINTORA_TEST_ICD_VENDORS,
                                      "QUINTORA_TEST_ICD_CONFIG=" + configPath.string()});
    std::ifstream in(reportPath);
    for (std::string key, value; in >> key && std::getline(in >> std::ws, value);) {
        run.report[key] = value;
    }
    EXPECT_FALSE(run.report.empty()) << "the test platform wrote no report";
    in.close();
    fs::remove(configPath);
    fs::remove(reportPath);
    return run;
}

// What every run on the test platform must show, whatever else happened.
void expectCleanEnd(const GpuRun& run) {
    EXPECT_EQ(run.process.exitStatus, 0);
    EXPECT_EQ(run.process.err, "");
    EXPECT_TRUE(run.verdict.accepted) << run.verdict.reason << ": " << run.process.out;
    EXPECT_EQ(run.count("live_objects"), 0) << "unreleased OpenCL objects";
    EXPECT_EQ(run.count("device_refs"), 0) << "device retains and releases do not balance";
    EXPECT_EQ(run.count("bad_releases"), 0);
}

// ---- no GPU device ----

TEST(GpuProgram, WithoutAGpuDeviceSealsZero) {
    GpuRun none = runGpu({kChecksum}, {kNoPlatform});
    // Test platforms: none at all, one without devices, one with a processor device only.
    std::vector<GpuRun> runs = {
        none, runOnTestPlatform(""), runOnTestPlatform("platform Empty\n"),
        runOnTestPlatform("platform Cpu\ndevice 2 8 1024 1073741824 Cpu\n")};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const GpuRun& run = runs[i];
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(run.process.exitStatus, 0);
        EXPECT_EQ(run.process.err, "");
        EXPECT_EQ(run.said, kNoGpu);
        ASSERT_TRUE(run.verdict.accepted) << run.verdict.reason << run.process.out;
        EXPECT_EQ(run.verdict.value, "0");
        EXPECT_EQ(run.count("live_objects"), 0);
    }
}

// The line is lost with standard output closed by the shell (">&-") or pointing
// at a full device (">/dev/full"): the run fails.
TEST(GpuProgram, OutputThatCannotBeWrittenFailsTheRun) {
    struct Case {
        std::string redirect, reason;
    } cases[] = {{">&-", "Bad file descriptor"}, {">/dev/full", "No space left on device"}};
    for (const Case& c : cases) {
        ProcessOptions options;
        options.extraEnv = {kNoPlatform};
        ProcessResult r = testkit::runRedirected("quintora-gpu", c.redirect, {kChecksum}, options);
        EXPECT_EQ(r.exitStatus, 1) << c.redirect;
        EXPECT_EQ(r.err, "quintora-gpu: cannot write the result: " + c.reason + "\n") << c.redirect;
    }
}

TEST(GpuProgram, ArgumentsOutsideTheRulesPrintOnlyError) {
    struct Case {
        std::vector<std::string> args;
        bool sealed;
    } cases[] = {
        {{}, false},
        {{std::string(20, 'a'), "second"}, false},
        {{std::string(10, 'a')}, false},
        {{std::string(100, 'a')}, false},
        {{std::string(11, 'a')}, true},
        {{std::string(99, 'a')}, true},
    };
    for (const auto& c : cases) {
        // The test platform would report any OpenCL call; for "error" there must be none.
        fs::path report = fs::path(QUINTORA_TEST_TMP) / ("gpu-args-" + std::to_string(getpid()));
        fs::remove(report);
        std::ofstream(report.string() + ".conf") << "report " << report.string() << "\n";
        ProcessOptions options;
        options.extraEnv = {"OCL_ICD_VENDORS=" QUINTORA_TEST_ICD_VENDORS,
                            "QUINTORA_TEST_ICD_CONFIG=" + report.string() + ".conf"};
        ProcessResult r = testkit::runProgram("quintora-gpu", c.args, options);
        std::string label = std::to_string(c.args.size()) + " argument(s), first of " +
                            std::to_string(c.args.empty() ? 0 : c.args[0].size()) + " bytes";
        EXPECT_EQ(r.exitStatus, 0) << label;
        EXPECT_EQ(r.err, "") << label;
        if (c.sealed) {
            // The test platform offers no device here.
            EXPECT_TRUE(r.out.starts_with(kNoGpu + "qvout:")) << label << r.out;
        } else {
            EXPECT_EQ(r.out, "error") << label;
            EXPECT_FALSE(fs::exists(report)) << label << ": an OpenCL call was made";
        }
        fs::remove(report);
        fs::remove(report.string() + ".conf");
    }
}

// ---- the test platform ----

constexpr const char* kDevice = "device 4 20 1024 1073741824 ";  // a GPU, then its vendor

TEST(GpuProgram, MeasuresOneDeviceWithTheFixedLaunch) {
    GpuRun run = runOnTestPlatform(std::string("platform Cpu\ndevice 2 8 1024 1073741824 Cpu\n") +
                                   "platform Gpu\n" + kDevice + "Gpu\nlaunch_us 100\n");
    expectCleanEnd(run);
    EXPECT_EQ(run.said, "");
    EXPECT_EQ(run.value("context_platform"), "Gpu");
    EXPECT_EQ(run.value("build_devices"), "2");
    EXPECT_EQ(run.value("build_options"), "[ -cl-mad-enable ]");
    EXPECT_EQ(run.value("source_count"), "1");
    EXPECT_EQ(run.count("source_length"), run.count("source_strlen") + 1);
    EXPECT_EQ(run.count("created_queues"), 1);
    EXPECT_EQ(run.count("queue_properties"), CL_QUEUE_PROFILING_ENABLE);
    EXPECT_EQ(run.count("build_log_queries"), 0);
    // 20 units x 2048 groups x 256 = 41,943,040 bytes, rounded down to 32 MiB.
    EXPECT_EQ(run.count("buffer_bytes"), 33'554'432);
    EXPECT_EQ(run.count("buffer_flags"), CL_MEM_WRITE_ONLY);
    EXPECT_EQ(run.count("launch_global"), 8'388'608);
    EXPECT_EQ(run.count("launch_local"), 256);
    EXPECT_EQ(run.value("arg_a"), "1.29999995");
    EXPECT_EQ(run.count("created_buffers"), 4);
    EXPECT_EQ(run.count("created_kernels"), 4);
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(run.count("launches_run_" + std::to_string(r)), 32);
    EXPECT_EQ(run.count("finishes"), 4 * 2)
        << "one wait after the warm-up, one after the timed launches";
    EXPECT_EQ(run.count("launches_with_offset") + run.count("launches_with_event") +
                  run.count("launches_with_wait_list"),
              0);
    // 8,388,608 x 4,096 operations in a little over 100 us: about 343,597 GFLOPS.
    ASSERT_TRUE(run.verdict.accepted);
    EXPECT_LE(std::stoull(run.verdict.value), 343'598u);
    EXPECT_GE(std::stoull(run.verdict.value), 100'000u);
}

TEST(GpuProgram, PrefersAnAmdOrNvidiaDeviceElseTheFirst) {
    struct Case {
        std::vector<std::string> vendors;
        std::string measured;
    } cases[] = {
        {{"Intel(R) Corporation", "AMD"}, "2"},
        {{"Some NVIDIA Corporation", "AMD"}, "1"},
        {{"Plain", "Other", "Advanced Micro Devices (AMD)"}, "3"},
        {{"nvidia", "amd"}, "1"},
        {{"-", "Plain"}, "1"},  // the first vendor query fails
        {{"Plain", "-", "NVIDIA"}, "3"},
    };
    for (const auto& c : cases) {
        std::string config = "platform Gpu\n";
        for (const auto& v : c.vendors) config += kDevice + v + "\n";
        GpuRun run = runOnTestPlatform(config);
        SCOPED_TRACE(::testing::PrintToString(c.vendors));
        expectCleanEnd(run);
        EXPECT_EQ(run.value("build_devices"), c.measured);
        EXPECT_EQ(run.value("queue_device"), c.measured);
    }
}

TEST(GpuProgram, WorkGroupSizeFollowsTheDeviceLimitAndTheQualcommCap) {
    struct Case {
        std::string device;
        long local, global;
    } cases[] = {
        {"4 4 1024 1073741824 QUALCOMM", 128, 4 * 2048 * 128},
        {"4 4 1024 1073741824 made by qualcomm", 128, 4 * 2048 * 128},
        {"4 4 1024 1073741824 Qualcomm", 256, 4 * 2048 * 256},
        {"4 4 64 1073741824 QUALCOMM", 64, 4 * 2048 * 64},
        {"4 20 1024 20000000 Plain", 256, 4'194'304},
    };
    for (const auto& c : cases) {
        GpuRun run = runOnTestPlatform("platform Gpu\ndevice " + c.device + "\n");
        SCOPED_TRACE(c.device);
        expectCleanEnd(run);
        EXPECT_EQ(run.count("launch_local"), c.local);
        EXPECT_EQ(run.count("launch_global"), c.global);
    }
}

TEST(GpuProgram, GpuThatIsAlsoAProcessorGetsTheShortRun) {
    GpuRun run = runOnTestPlatform("platform Both\ndevice 6 4 1024 1073741824 Both\n");
    expectCleanEnd(run);
    EXPECT_EQ(run.count("launch_global"), 4 * 512 * 256);
    EXPECT_EQ(run.count("launches"), 4 * 12);
}

TEST(GpuProgram, FailedBuildPrintsItsLogAloneAndSealsZero) {
    GpuRun run = runOnTestPlatform(std::string("platform Gpu\n") + kDevice + "Plain\n" + kDevice +
                                   "AMD\nfail build -11 <kernel>:3:1: error: bad\\nsecond line\n");
    expectCleanEnd(run);
    EXPECT_EQ(run.said, "<kernel>:3:1: error: bad\nsecond line");
    EXPECT_EQ(run.verdict.value, "0");
    EXPECT_EQ(run.value("build_devices"), "2");
    EXPECT_EQ(run.value("build_log_device"), "2");
    EXPECT_EQ(run.count("created_queues"), 0);
    EXPECT_EQ(run.count("created_buffers"), 0);
}

TEST(GpuProgram, SetupFailuresNameTheCallAndSealZero) {
    struct Case {
        std::string failure;
        std::string said;
    } cases[] = {
        {"fail build -11 log\nfail buildlog -5\n", "clGetProgramBuildInfo (-5)\n"},
        // The context came back together with an error: reported, and still released.
        {"fail context -6\n", "clCreateContextFromType (-6)\n"},
    };
    for (const auto& c : cases) {
        GpuRun run =
            runOnTestPlatform(std::string("platform Gpu\n") + kDevice + "AMD\n" + c.failure);
        SCOPED_TRACE(c.failure);
        expectCleanEnd(run);
        EXPECT_EQ(run.said, c.said);
        EXPECT_EQ(run.verdict.value, "0");
        EXPECT_EQ(run.count("launches"), 0);
    }
}

TEST(GpuProgram, RefusedBufferSkipsEveryRun) {
    GpuRun run =
        runOnTestPlatform(std::string("platform Gpu\n") + kDevice + "AMD\nfail buffer -61\n");
    expectCleanEnd(run);
    std::string once = "clCreateBuffer (-61)\n" + kSkipped;
    EXPECT_EQ(run.said, once + once + once + once);
    EXPECT_EQ(run.verdict.value, "0");
    EXPECT_EQ(run.count("created_kernels"), 0);
}

// The shipped program's best-of-four score, as far as real time can show it:
// the stopwatch can only add time, so a run scores at most what its launch
// time allows, and a delay can never lift a refused run above 0. The exact
// scores are the driver's tests, on the test platform's device clock.
TEST(GpuProgram, ScoreIsTheBestOfFourRunsRounded) {
    // 128 units x 2048 x 256 work-items into 256 MiB: 2^26 work-items, so a launch of
    // T us gives 274,877,906.944 / T GFLOPS.
    const std::string big = "platform Gpu\ndevice 4 128 256 268435456 AMD\n";
    // One group of 128 work-items: a launch of T us gives 524.288 / T GFLOPS.
    const std::string tiny = "platform Gpu\ndevice 4 1 128 512 AMD\n";
    const std::string refused = "clEnqueueNDRangeKernel (-5)\n" + kSkipped;
    struct Case {
        std::string config;
        std::string said;
        std::uint64_t lowest, highest;
    } cases[] = {
        // Runs of at most 110,000, 220,000, 275,000 and 92,000 GFLOPS.
        {big + "launch_us 2500 1250 1000 3000\n", "", 1, 274'878},
        // A refused launch makes its run (the fastest here) a 0; the others still count.
        {big + "launch_us 1000 1250\nfail enqueue -5 1\n", refused, 1, 219'903},
        // Three runs of 0, then one of at most 0.4 GFLOPS, or 0.6.
        {tiny + "launch_us 1311\nfail enqueue -5 1 2 3\n", refused + refused + refused, 0, 0},
        {tiny + "launch_us 874\nfail enqueue -5 1 2 3\n", refused + refused + refused, 0, 1},
        // Warm-up launches 70 times as slow as the timed ones.
        {big + "launch_us 1000\nfirst_launches 2 70000\n", "", 1, 274'878},
    };
    for (const auto& c : cases) {
        GpuRun run = runOnTestPlatform(c.config);
        SCOPED_TRACE(c.config);
        expectCleanEnd(run);
        EXPECT_EQ(run.said, c.said);
        ASSERT_TRUE(run.verdict.accepted);
        std::uint64_t score = std::stoull(run.verdict.value);
        EXPECT_GE(score, c.lowest);
        EXPECT_LE(score, c.highest);
    }
}

}  // namespace
}  // namespace quintora::gpu

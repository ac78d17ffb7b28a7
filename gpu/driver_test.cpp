// The driver in-process, on one GPU of the test platform described before the
// first OpenCL call. Its launches take no real time: the stopwatch reads the
// platform's device clock, so every score follows from the launch times alone,
// however loaded the machine is.
#include "gpu/driver.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "seal/verify.h"
#include "testing/support.h"

namespace quintora::gpu {
namespace {

// A function of the test platform, once the ICD loader has loaded it; null before.
void* platformFunction(const char* name) {
    void* library = ::dlopen(QUINTORA_TEST_ICD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    return library == nullptr ? nullptr : ::dlsym(library, name);
}

std::int64_t deviceClock() {
    static auto now =
        reinterpret_cast<std::int64_t (*)()>(platformFunction("quintoraTestIcdNanoseconds"));
    return now();
}

class GraphicsDriver : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::filesystem::create_directories(QUINTORA_TEST_TMP);
        config = std::string(QUINTORA_TEST_TMP) + "/gpu-driver-" + std::to_string(getpid());
        setenv("QUINTORA_TEST_ICD_CONFIG", config.c_str(), 1);
        setenv("OCL_ICD_VENDORS", QUINTORA_TEST_ICD_VENDORS, 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove(config); }

    // The next runs' launch times and failures (directives of test_icd.cpp) on
    // one GPU of 2^26 work-items: a launch of T us gives 274,877,906.944 / T GFLOPS.
    static void describe(const std::string& launches) {
        std::ofstream(config) << "platform Gpu\ndevice 4 128 256 268435456 AMD\nvirtual_time\n"
                              << launches;
        if (void* reconfigure = platformFunction("quintoraTestIcdReconfigure")) {
            reinterpret_cast<void (*)()>(reconfigure)();
        }
    }

    struct Run {
        int status;
        std::string out;
    };
    static Run run(std::vector<std::string> args) {
        args.insert(args.begin(), "quintora-gpu");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        Run r{-1, ""};
        RunSeam seam;
        seam.clock = deviceClock;
        r.out = testkit::stdoutOf([&] {
            r.status = runGraphicsModule(static_cast<int>(args.size()), argv.data(), seam);
        });
        return r;
    }
    static inline std::string config;
};

TEST_F(GraphicsDriver, ChecksumOf11To99BytesSealsTheRoundedBestRun) {
    describe("launch_us 1000\n");
    for (std::size_t length : {11, 99}) {
        const std::string checksum(length, 'g');
        Run r = run({checksum});
        EXPECT_EQ(r.status, 0);
        seal::Verdict v =
            seal::verifyLine(seal::Module::gpu, r.out, checksum, testkit::buildKeys());
        ASSERT_TRUE(v.accepted) << v.reason << ": " << r.out;
        EXPECT_EQ(v.value, "274878") << length;
    }
}

TEST_F(GraphicsDriver, ScoreIsTheBestOfFourRunsRounded) {
    const std::string refused = "clEnqueueNDRangeKernel (-5)\n      Tests skipped\n";
    struct Case {
        std::string launches, said, score;
    } cases[] = {
        // Runs of about 110,000, 220,000, 275,000 and 92,000 GFLOPS.
        {"launch_us 2500 1250 1000 3000\n", "", "274878"},
        // A refused launch makes its run (the fastest here) a 0; the others still count.
        {"launch_us 1000 1250\nfail enqueue -5 1\n", refused, "219902"},
        // 268,435.456 GFLOPS rounds down.
        {"launch_us 1024\n", "", "268435"},
        // Warm-up launches 70 times as slow as the timed ones stay off the stopwatch:
        // timed along, they would cut the score to a fifth or less.
        {"launch_us 1000\nfirst_launches 2 70000\n", "", "274878"},
    };
    const std::string checksum = "host-chosen-checksum";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launches);
        describe(c.launches);
        Run r = run({checksum});
        EXPECT_EQ(r.status, 0);
        const std::size_t line = r.out.find("qvout:");
        ASSERT_NE(line, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(0, line), c.said);
        seal::Verdict v =
            seal::verifyLine(seal::Module::gpu, r.out.substr(line), checksum, testkit::buildKeys());
        ASSERT_TRUE(v.accepted) << v.reason << ": " << r.out;
        EXPECT_EQ(v.value, c.score);
    }
}

TEST_F(GraphicsDriver, OtherArgumentsPrintOnlyError) {
    const std::vector<std::string> cases[] = {
        {}, {std::string(20, 'a'), "second"}, {std::string(10, 'a')}, {std::string(100, 'a')}};
    for (const auto& args : cases) {
        Run r = run(args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "error") << testing::PrintToString(args);
    }
}

}  // namespace
}  // namespace quintora::gpu

// The driver in-process, on one GPU of the test platform described before the
// first OpenCL call.
#include "gpu/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "seal/verify.h"
#include "testing/support.h"

namespace quintora::gpu {
namespace {

class GraphicsDriver : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::filesystem::create_directories(QUINTORA_TEST_TMP);
        config = std::string(QUINTORA_TEST_TMP) + "/gpu-driver-" + std::to_string(getpid());
        // 2^26 work-items of 4,096 operations in 1,000 us: 274,878 GFLOPS.
        std::ofstream(config) << "platform Gpu\ndevice 4 128 256 268435456 AMD\nlaunch_us 1000\n";
        setenv("QUINTORA_TEST_ICD_CONFIG", config.c_str(), 1);
        setenv("OCL_ICD_VENDORS", QUINTORA_TEST_ICD_VENDORS, 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove(config); }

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
        r.out = testkit::stdoutOf(
            [&] { r.status = runGraphicsModule(static_cast<int>(args.size()), argv.data()); });
        return r;
    }
    static inline std::string config;
};

TEST_F(GraphicsDriver, ChecksumOf11To99BytesSealsTheRoundedBestRun) {
    for (std::size_t length : {11, 99}) {
        const std::string checksum(length, 'g');
        Run r = run({checksum});
        EXPECT_EQ(r.status, 0);
        seal::Verdict v =
            seal::verifyLine(seal::Module::gpu, r.out, checksum, testkit::buildKeys());
        ASSERT_TRUE(v.accepted) << v.reason << ": " << r.out;
        // The stopwatch can only add time.
        EXPECT_LE(std::stoull(v.value), 274'878u) << length;
        EXPECT_GE(std::stoull(v.value), 200'000u) << length;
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

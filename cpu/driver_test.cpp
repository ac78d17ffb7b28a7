// The driver in-process, through its seams: which workload each test number
// runs, without the shipped durations.
#include "cpu/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seal/verify.h"
#include "testing/support.h"

namespace quintora::cpu {
namespace {

struct DriverRun {
    int status = -1;
    std::string out;
    std::vector<std::uint32_t> argonLanes;  // of every hash test 3 made
};

DriverRun runDriver(std::vector<std::string> args) {
    DriverRun run;
    RunSeam seam;
    // One pass per worker: a threaded test then seals its own factor.
    seam.chainSeconds = 0;
    seam.argon.hash = [&run](std::uint32_t, std::uint32_t, std::uint32_t lanes, const void*,
                             std::size_t, const void*, std::size_t, void*, std::size_t) {
        run.argonLanes.push_back(lanes);
        return 0;
    };
    seam.argon.secondsElapsed = [&run] { return static_cast<std::int32_t>(run.argonLanes.size()); };
    args.insert(args.begin(), "quintora-cpu");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    run.out = testkit::stdoutOf(
        [&] { run.status = runProcessorModule(static_cast<int>(args.size()), argv.data(), seam); });
    return run;
}

TEST(ProcessorDriver, EachTestNumberRunsItsOwnWorkload) {
    struct Case {
        std::vector<std::string> args;
        std::string score;
        std::size_t argonHashes;
    } cases[] = {
        // Three workers of one pass each: ceiling(3 / 6) = 1, times the test's factor.
        {{"-t", "0", "-s", "3", "-c", "driver-checksum"}, "2", 0},
        {{"-t", "1", "-s", "3", "-c", "driver-checksum"}, "4", 0},
        // A hash a second until the 7-second mark, on the requested lanes.
        {{"-t", "3", "-s", "3", "-c", "driver-checksum"}, "0", 7},
    };
    for (const Case& c : cases) {
        DriverRun run = runDriver(c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(run.status, 0);
        seal::Verdict v =
            seal::verifyLine(seal::Module::cpu, run.out, "driver-checksum", testkit::buildKeys());
        ASSERT_TRUE(v.accepted) << v.reason << ": " << run.out;
        EXPECT_EQ(v.value, c.score);
        EXPECT_EQ(run.argonLanes, std::vector<std::uint32_t>(c.argonHashes, 3));
    }
}

TEST(ProcessorDriver, TooManyArgonLanesIsATestErrorBeforeAnyHash) {
    DriverRun run = runDriver({"-t", "3", "-s", "4097"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "test error\n");
    EXPECT_TRUE(run.argonLanes.empty());
}

}  // namespace
}  // namespace quintora::cpu

#include "host/run.h"

#include <gtest/gtest.h>

#include "host/test_support.h"

namespace quintora::host {
namespace {

using testing::buildKeys;
using testing::printedLine;

TEST(Judge, ShowsVerifiedScoresAndEveryWayOfFailing) {
    const std::string cs = "run-checksum";
    const std::string line = printedLine(4268, cs);
    struct Case {
        int status;
        std::string out, err, score;
        bool verified;
    } cases[] = {
        {0, line, "", "4268", true},
        {0, "test error\n", "", "failed (status 0: test error)", false},
        {1, "", "PARSE ERROR: x\nmore", "failed (status 1: PARSE ERROR: x)", false},
        {1, line, "", "failed (status 1)", false},
        {0, line.substr(0, 199), "", "rejected: hex form", false},
    };
    for (const auto& c : cases) {
        Outcome o = judge(Module::cpu, c.status, c.out, c.err, cs, buildKeys());
        EXPECT_EQ(o.score, c.score);
        EXPECT_EQ(o.verified, c.verified) << c.score;
    }
}

TEST(Judge, ModuleDiagnosticsBeforeTheLineAreSkipped) {
    // The processor keys stand in for the graphics module's here: only the
    // framing of the output is under test.
    const std::string cs = "gpu-checksum";
    Outcome noGpu = judge(Module::cpu, 0, "clCreateContextFromType (-1)\n" + printedLine(0, cs), "",
                          cs, buildKeys());
    EXPECT_TRUE(noGpu.verified);
    EXPECT_EQ(noGpu.score, "0");
}

TEST(Measurements, ProcessorTestsUseTheGivenThreadCountAndEveryModuleGetsTheChecksum) {
    RunSettings settings;
    settings.threads = 12;
    settings.diskPath = "/data";
    for (const Measurement& m : measurements(settings)) {
        EXPECT_NE(std::find(m.args.begin(), m.args.end(), "{checksum}"), m.args.end()) << m.test;
        if (m.module == Module::cpu) {
            EXPECT_EQ(m.args[3], "12");
        }
        if (m.module == Module::disk) {
            EXPECT_EQ(m.args[1], "/data");
        }
    }
}

}  // namespace
}  // namespace quintora::host

/*
 * Checks how judge turns a finished module process into a score text and the flags verified and
 * ok, and which arguments measurements builds from the run settings. The judge cases pair a module
 * with a hand-built process result, and the graphics lines in them are sealed with the same build
 * keys that judge is given. What changes from case to case is the exit status, the signal or the
 * text around the line.
 */
#include "host/run.h"

#include <gtest/gtest.h>

#include "seal/output.h"
#include "seal/verify.h"
#include "testing/sealed.h"
#include "testing/support.h"

namespace quintora::host {
using platform::ProcessOptions;
using platform::ProcessResult;
using platform::runProcess;
using seal::Module;
using seal::moduleName;
using seal::Verdict;
using seal::verifyLine;

namespace {

using testkit::buildKeys;
using testkit::printedLine;

// A graphics module line, sealed with the build's graphics keys.
std::string gpuLine(std::uint64_t score, const std::string& checksum) {
    return seal::sealedLine(score, checksum, buildKeys().get("gpu.salt"),
                            buildKeys().get("gpu.mac_key"), seal::drawIv(7));
}

TEST(Judge, ShowsVerifiedScoresAndEveryWayOfFailing) {
    const std::string cs = "run-checksum";
    // Left whole, this line verifies, because judge is later given the same checksum. The case
    // that cuts it to 199 characters shows a damaged one.
    const std::string line = printedLine(4268, cs);
    const std::string noGpu = "clCreateContextFromType (-1)\n";
    struct Case {
        Module module;
        ProcessResult result;  // exit status, signal, stdout, stderr
        std::string score;
        // verified speaks for the sealed line alone, while ok also fails when other output came
        // with it. The no GPU report is the exception: it precedes a line of score 0 and still
        // counts as ok.
        bool verified, ok;
    } cases[] = {
        {Module::cpu, {0, 0, line, ""}, "4268", true, true},
        {Module::cpu, {0, 0, "test error\n", ""}, "failed (status 0: test error)", false, false},
        {Module::cpu,
         {1, 0, "", "PARSE ERROR: x\nmore"},
         "failed (status 1: PARSE ERROR: x)",
         false,
         false},
        {Module::cpu, {1, 0, line, ""}, "failed (status 1)", false, false},
        {Module::cpu, {-1, 9, "", ""}, "failed (killed by signal 9)", false, false},
        {Module::cpu, {0, 0, line.substr(0, 199), ""}, "rejected: hex form", false, false},
        {Module::gpu, {0, 0, gpuLine(812, cs), ""}, "812 GFLOPS", true, true},
        {Module::gpu, {0, 0, noGpu + gpuLine(0, cs), ""}, "no GPU", true, true},
        {Module::gpu,
         {0, 0, "clCreateBuffer (-61)\n      Tests skipped\n" + gpuLine(0, cs), ""},
         "0 GFLOPS (reported: clCreateBuffer (-61))",
         true,
         false},
        {Module::gpu,
         {0, 0, "build log text" + gpuLine(0, cs), ""},
         "0 GFLOPS (reported: build log text)",
         true,
         false},
        {Module::cpu, {0, 0, "noise\n" + line, ""}, "4268 (reported: noise)", true, false},
    };
    for (const auto& c : cases) {
        Outcome o = judge(c.module, c.result, cs, buildKeys());
        EXPECT_EQ(o.score, c.score);
        EXPECT_EQ(o.verified, c.verified) << c.score;
        EXPECT_EQ(o.ok, c.ok) << c.score;
    }
}

TEST(Measurements, ProcessorTestsUseTheGivenThreadCountAndEveryModuleGetsTheChecksum) {
    RunSettings settings;
    settings.threads = 12;
    settings.diskPath = "/data";
    for (const Measurement& m : measurements(settings)) {
        // The placeholder must be an argument of its own, since std::find compares whole elements.
        EXPECT_NE(std::find(m.args.begin(), m.args.end(), "{checksum}"), m.args.end()) << m.test;
        if (m.module == Module::cpu) {
            // Read by position, so reordering a module's arguments means changing the index here.
            EXPECT_EQ(m.args[3], "12");
        }
        if (m.module == Module::disk) {
            EXPECT_EQ(m.args[1], "/data");
        }
    }
}

}  // namespace
}  // namespace quintora::host

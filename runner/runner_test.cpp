// The runner through stand-in modules: scripted scores, and every way a module
// can fail, as the runner's callers (quintora run, a submitting client) use it.
#include "runner/runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "result/verification.h"
#include "testing/runner/stand_ins.h"
#include "testing/support.h"

namespace quintora::runner {
namespace {

using testkit::StandIns;

Settings quickSettings(const StandIns& modules, const std::string& only) {
    Settings s;
    s.moduleDir = modules.dir();
    s.measurements = selectMeasurements(only);
    s.busySample = std::chrono::milliseconds(10);
    s.diskPath = modules.dir();
    return s;
}

TEST(Runner, RunsAgainWhileTheSpreadIsTooWideUpToTheMaximum) {
    struct Case {
        std::vector<std::string> scores;
        int maxRuns;
        double maxCv;
        std::size_t runs;
        bool reran;
        double median, min, max;
    } cases[] = {
        {{"100", "101", "99"}, 6, 3, 3, false, 100, 99, 101},
        // CV 5.6 % after three runs, 4.9 % after the fourth.
        {{"100", "110", "100", "100"}, 6, 5, 4, true, 100, 100, 110},
        // An outlier that never settles: stops at the maximum.
        {{"100", "130", "100"}, 6, 3, 6, true, 100, 100, 130},
        {{"100", "130", "100"}, 3, 3, 3, false, 100, 100, 130},
    };
    for (const Case& c : cases) {
        StandIns modules;
        modules.addSealing("cpu", c.scores);
        Settings s = quickSettings(modules, "cpu.int");
        s.maxRuns = c.maxRuns;
        s.maxCvPercent = c.maxCv;
        const result::Document doc = runMeasurements(s, testkit::buildKeys());
        ASSERT_EQ(doc.measurements.size(), 1u);
        const result::Measurement& m = doc.measurements[0];
        const std::string label = c.scores[1] + " max " + std::to_string(c.maxRuns);
        EXPECT_TRUE(m.ok()) << label;
        EXPECT_EQ(m.runs.size(), c.runs) << label;
        EXPECT_EQ(m.reran, c.reran) << label;
        ASSERT_TRUE(m.metrics[0].summary) << label;
        EXPECT_EQ(m.metrics[0].summary->median, c.median) << label;
        EXPECT_EQ(m.metrics[0].summary->min, c.min) << label;
        EXPECT_EQ(m.metrics[0].summary->max, c.max) << label;
        EXPECT_EQ(m.metrics[0].summary->runs, static_cast<int>(c.runs)) << label;
        EXPECT_EQ(result::firstDiscrepancy(doc, testkit::buildKeys()), std::nullopt) << label;
    }
}

TEST(Runner, EveryFailingModuleIsAFailedRowAndTheOthersStillRun) {
    StandIns modules;
    modules.add("cpu",
                "case $t in\n"
                "  0) exec sleep 30;;\n"
                "  1) exec " +
                    StandIns::sealCommand("cpu", "100") +
                    ";;\n"
                    "  2) exec " +
                    StandIns::sealCommand("cpu", "100", "another checksum") +
                    ";;\n"
                    "  3) head -c 3000000 /dev/zero; exec sleep 30;;\n"
                    "esac");
    modules.add("mem", "exit 0");
    ::chmod((modules / "quintora-mem").c_str(), 0644);
    modules.add("disk", "echo 'Quintora disk module.'; echo 'Error: Failed to write'; exit 1");
    Settings s = quickSettings(modules, "cpu,mem,disk,gpu");
    s.timeLimitFactor = 0.1;
    const auto start = std::chrono::steady_clock::now();
    const result::Document doc = runMeasurements(s, testkit::buildKeys());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    const std::pair<const char*, const char*> failures[] = {
        {"cpu.float", "did not finish within 0.61 s (ended)"},
        {"cpu.md5", "rejected: integrity code"},
        {"cpu.argon2", "wrote more output than allowed (ended)"},
        {"mem", "cannot start: Permission denied"},
        {"disk", "exit status 1: Error: Failed to write"},
        {"gpu", "not installed: "},
    };
    ASSERT_EQ(doc.measurements.size(), 7u);
    for (const auto& [name, error] : failures) {
        const result::Measurement* m = doc.measurement(name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_FALSE(m->ok()) << name;
        ASSERT_EQ(m->runs.size(), 1u) << name;
        EXPECT_TRUE(m->runs[0].error.starts_with(error)) << name << ": " << m->runs[0].error;
        EXPECT_FALSE(m->metrics[0].summary) << name;
    }
    EXPECT_TRUE(doc.measurement("cpu.int")->ok());
    EXPECT_EQ(doc.measurement("cpu.int")->runs.size(), 3u);
    EXPECT_FALSE(doc.interrupted);
}

TEST(Runner, TakesTheCallersChecksumsAndCapsTheRuns) {
    StandIns modules;
    modules.addSealing("mem", {"100", "150"});
    Settings s = quickSettings(modules, "mem");
    s.runLimit = 2;
    s.checksumFor = [](const result::MeasurementSpec& spec, int run) {
        return "challenge-" + std::string(spec.name) + "-" + std::to_string(run);
    };
    const result::Document doc = runMeasurements(s, testkit::buildKeys());
    const result::Measurement& m = doc.measurements.at(0);
    ASSERT_EQ(m.runs.size(), 2u);  // the spread is wide, but there are no more checksums
    EXPECT_FALSE(m.reran);
    EXPECT_EQ(m.runs[0].checksum, "challenge-mem-0");
    EXPECT_EQ(m.runs[1].checksum, "challenge-mem-1");
    EXPECT_TRUE(m.runs[1].verified);
    EXPECT_EQ(doc.settings.at("run_limit"), 2);
}

// The graphics module seals 0 after any failed set-up; only its report of no
// graphics device at all makes that a good run, and one is enough.
TEST(Runner, OnlyTheGraphicsNoDeviceReportMayPrecedeAGoodLine) {
    struct Case {
        const char* said;
        std::size_t runs;
        const char* error;
    } cases[] = {
        {"clCreateContextFromType (-1)", 1, ""},
        {"clBuildProgram (-11)", 1, "reported: clBuildProgram (-11)"},
    };
    for (const Case& c : cases) {
        StandIns modules;
        modules.add(
            "gpu", std::string("echo '") + c.said + "'; exec " + StandIns::sealCommand("gpu", "0"));
        const result::Document doc =
            runMeasurements(quickSettings(modules, "gpu"), testkit::buildKeys());
        const result::Measurement& m = doc.measurements.at(0);
        EXPECT_EQ(m.runs.size(), c.runs) << c.said;
        EXPECT_TRUE(m.runs.at(0).verified) << c.said;
        EXPECT_EQ(m.runs.at(0).error, c.error) << c.said;
    }
}

TEST(Runner, MarksRunsTakenOnABusyMachine) {
    StandIns modules;
    modules.addSealing("mem", {"100"});
    for (double threshold : {-1.0, 1e9}) {
        Settings s = quickSettings(modules, "mem");
        s.busyThreshold = threshold;
        const result::Document doc = runMeasurements(s, testkit::buildKeys());
        for (const result::Run& r : doc.measurements.at(0).runs) {
            EXPECT_EQ(r.busy, threshold < 0) << threshold;
            EXPECT_GE(r.busyProcessors, 0);
        }
    }
}

TEST(SelectMeasurements, ByNameOrFamilyInCatalogueOrder) {
    auto names = [](std::string_view list) {
        std::string out;
        for (const result::MeasurementSpec* spec : selectMeasurements(list)) {
            out += std::string(out.empty() ? "" : ",") + std::string(spec->name);
        }
        return out;
    };
    EXPECT_EQ(names("cpu"), "cpu.float,cpu.int,cpu.md5,cpu.argon2");
    EXPECT_EQ(names("gpu,mem,cpu.int"), "cpu.int,mem,gpu");
    EXPECT_EQ(names("cpu.md5,cpu"), "cpu.float,cpu.int,cpu.md5,cpu.argon2");
    for (const char* bad : {"", "cpu.fast", "mem,", "CPU"}) {
        EXPECT_THROW(selectMeasurements(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace quintora::runner

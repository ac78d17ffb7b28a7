// The runner through stand-in modules: scripted scores, and every way a module
// can fail, as the runner's callers (quintora run, a submitting client) use it.
#include "runner/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "platform/linux.h"
#include "result/json.h"
#include "result/text.h"
#include "result/verification.h"
#include "testing/runner/stand_ins.h"
#include "testing/support.h"

namespace quintora::runner {
namespace {

using testkit::StandIns;
using Clock = std::chrono::steady_clock;

// The machine as the runner sees it, scripted: time passes in its sleeps
// and by the seconds a stand-in module adds to .clock (the time it "takes"),
// and a stand-in makes it busy or leaves unwritten pages for the next N looks
// by writing N to .busy-looks or .dirty-looks in its folder, or pages that
// stay until a flush by writing .dirty-until-flushed. .load holds the
// processors others keep busy in each coming look, one number a look.
class ScriptedMachine {
public:
    explicit ScriptedMachine(std::string dir) : dir_(std::move(dir)) {}

    Probes probes() {
        Probes p;
        p.ticksPerSecond = 100;
        p.processorTicks = [this] { return ProcessorTicks{busyTicks_, 0}; };
        p.unwrittenBytes = [this]() -> std::optional<std::uint64_t> {
            const bool waiting = std::filesystem::exists(dir_ + "/.dirty-until-flushed");
            return take(".dirty-looks") || waiting ? 1ull << 30 : 0;
        };
        p.ownProcessorSeconds = [] { return 0.0; };
        p.flushDisk = [this](const std::filesystem::path& path) {
            flushed.push_back(path);
            std::filesystem::remove(dir_ + "/.dirty-until-flushed");
        };
        p.now = [this] { return now(); };
        p.wallClock = [this] {
            return std::chrono::system_clock::from_time_t(kEpoch) +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       now() - Clock::time_point());
        };
        p.sleep = [this](std::chrono::milliseconds over) {
            const double processors = take(".busy-looks") ? 1 : nextLoad();
            busyTicks_ += static_cast<unsigned long long>(processors * double(over.count()) / 10);
            now_ += over;
            return true;
        };
        p.stopRequested = [] { return false; };
        return p;
    }

    double secondsPassed() const {
        return std::chrono::duration<double>(now() - Clock::time_point()).count();
    }
    std::vector<std::filesystem::path> flushed;
    // 2031-05-06T07:08:09Z: no year a test runs in, so a stamp from the real
    // clock shows.
    static constexpr std::time_t kEpoch = 1935817689;

private:
    Clock::time_point now() const {
        double taken = 0;
        std::ifstream in(dir_ + "/.clock");
        for (double seconds = 0; in >> seconds;) taken += seconds;
        return now_ +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(taken));
    }
    // The first number of .load, taken off it; 0 when there is none.
    double nextLoad() const {
        const std::string path = dir_ + "/.load";
        std::ifstream in(path);
        double first = 0;
        if (!(in >> first)) return 0;
        std::string rest((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(path) << rest;
        return first;
    }
    // Whether the file asks for one more look, counting it down.
    bool take(const char* name) const {
        const std::string path = dir_ + "/" + name;
        std::ifstream in(path);
        int left = 0;
        if (!(in >> left) || left <= 0) return false;
        std::ofstream(path) << left - 1;
        return true;
    }

    std::string dir_;
    Clock::time_point now_{};
    unsigned long long busyTicks_ = 0;
};

// Without a machine of the test's own, a quiet scripted one: nothing here
// looks at the real machine.
Settings quickSettings(const StandIns& modules, const std::string& only,
                       ScriptedMachine* machine = nullptr) {
    Settings s;
    s.moduleDir = modules.dir();
    s.measurements = selectMeasurements(only);
    s.settle.boundSeconds = 0;
    s.diskPath = modules.dir();
    // The stand-in disk modules leave their traces beside them, outside their folder.
    s.diskConfinement.ruleset = [dir = modules.dir()](std::vector<std::filesystem::path> folders) {
        folders.push_back(dir);
        return platform::writeOnlyBeneathRuleset(folders);
    };
    if (machine) {
        s.probes = machine->probes();
    } else {
        auto owned = std::make_shared<ScriptedMachine>(modules.dir());
        s.probes = owned->probes();
        s.probes->now = [owned, now = s.probes->now] { return now(); };
        s.probes->wallClock = [owned, wall = s.probes->wallClock] { return wall(); };
    }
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
        const char* stayed;
    } cases[] = {
        {{"100", "101", "99"}, 6, 3, 3, false, 100, 99, 101, ""},
        // CV 5.6 % after three runs, 4.9 % after the fourth.
        {{"100", "110", "100", "100"}, 6, 5, 4, true, 100, 100, 110, ""},
        // An outlier that never settles, though each run narrows the spread
        // of the median a little: stops at the maximum.
        {{"100", "130", "100"}, 6, 3, 6, true, 100, 100, 130, "most runs taken"},
        {{"100", "130", "100"}, 3, 3, 3, false, 100, 100, 130, "most runs taken"},
        // CV 1 % (0.58 % spread of the median), then 14.6 % (7.3 %): stop.
        {{"100", "101", "99", "130"}, 6, 0.5, 4, true, 100.5, 99, 130, "spread did not narrow"},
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
        EXPECT_EQ(m.stayedAboveCv, c.stayed) << label;
        EXPECT_EQ(result::firstDiscrepancy(doc, testkit::buildKeys()), std::nullopt) << label;
    }
}

// Names of the measurements whose runs start, in order; re-runs marked "+".
struct StartLog {
    std::string names;
    Events events() {
        Events e;
        e.runStarting = [this](const RunStart& r) {
            names += std::string(names.empty() ? "" : " ") + (r.rerun ? "+" : "") +
                     std::string(r.spec.name);
        };
        return e;
    }
};

// Round k of the runs put in the order of the measurements turned left by k:
// every round in its own order, foreseeably.
Shuffle rotating() {
    return [calls = std::make_shared<std::size_t>(0)](std::vector<std::size_t>& round) {
        std::rotate(round.begin(), round.begin() + long(*calls % round.size()), round.end());
        ++*calls;
    };
}

TEST(Runner, TakesRoundsInTheirShuffledOrderTheDiskLastOrBlocked) {
    struct Case {
        Order order;
        const char* names;
    } cases[] = {
        // Blocked: first runs in order (the disk last), then re-runs to the
        // widest CV: mem 10, 8.2, 7.1 %; the disk 7.0, 5.7, 4.9 %; cpu.int
        // 4.0, 3.3 %, until each is under 3 % or at six runs.
        {Order::blocked,
         "cpu.int cpu.int cpu.int mem mem mem disk disk disk "
         "+mem +mem +mem +disk +disk +disk +cpu.int +cpu.int"},
        // Interleaved: a round of each, turned one further each round, the
        // disk still last; then rounds of re-runs to each that wants one.
        {Order::interleaved,
         "cpu.int mem disk mem cpu.int disk cpu.int mem disk "
         "+cpu.int +mem +disk +mem +cpu.int +disk +mem +disk"},
    };
    for (const Case& c : cases) {
        const std::string label(orderName(c.order));
        StandIns modules;
        modules.addSealing("mem", {"100", "110", "90", "100"});  // CV 10 %, then 8.2 %, ...
        modules.addSealing("cpu", {"100", "104", "96", "100"});  // CV 4 %, then 3.3 %, ...
        // The disk's read is steady and its write noisy: every metric counts.
        modules.add("disk", "case $n in 0) w=100;; 1) w=107;; 2) w=93;; *) w=100;; esac\nexec " +
                                StandIns::sealCommand("disk", "$w|500"));
        Settings s = quickSettings(modules, "cpu.int,mem,disk");
        s.order = c.order;
        s.shuffle = rotating();
        StartLog log;
        const result::Document doc = runMeasurements(s, testkit::buildKeys(), log.events());
        EXPECT_EQ(log.names, c.names) << label;
        std::string taken = c.names;
        std::erase(taken, '+');
        std::string recorded;
        for (const auto& name : doc.settings.at("sequence")) {
            if (!recorded.empty()) recorded += ' ';
            recorded += name.get<std::string>();
        }
        EXPECT_EQ(recorded, taken) << label;
        EXPECT_EQ(doc.settings.at("order"), label);
        ASSERT_EQ(doc.measurements.size(), 3u) << label;
        EXPECT_EQ(doc.measurements[2].name, "disk") << label;  // in the settings' order
        for (const result::Measurement& m : doc.measurements) {
            EXPECT_TRUE(m.reran) << label << m.name;
            EXPECT_TRUE(m.ok()) << label << m.name;
        }
    }
}

// Each look at the machine takes ten scripted seconds, each run's first look
// is quiet: three first runs of two measurements wait 60 s, which the budget
// does not count; each run of a module takes the scripted seconds it adds.
TEST(Runner, ReRunsOnlyWithinTheTimeBudgetWhichTheSettleWaitIsNotIn) {
    struct Case {
        double budget;
        const char* memFirst;  // what the memory module does before it seals
        const char* cpuFirst;
        std::size_t memRuns, cpuRuns;
        const char *memStayed, *cpuStayed;
    } cases[] = {
        {0, "", "", 3, 3, "budget spent", "budget spent"},  // first runs only
        // Less than the settle waits alone took: every re-run still fits.
        {55, "", "", 6, 6, "most runs taken", "most runs taken"},
        // 60 s of module time: a round of re-runs (to 80 s), not a second.
        {75, "echo 10 >> \"$d/.clock\"", "echo 10 >> \"$d/.clock\"", 4, 4, "budget spent",
         "budget spent"},
        // The widest, whose runs take a second longer, no longer fits; a shorter one does.
        {0.9, "sleep 1", "", 3, 6, "budget spent", "most runs taken"},
    };
    for (const Case& c : cases) {
        StandIns modules;
        modules.addSealing("mem", {"100", "120", "80"}, c.memFirst);
        modules.addSealing("cpu", {"100", "115", "85"}, c.cpuFirst);
        ScriptedMachine machine(modules.dir());
        Settings s = quickSettings(modules, "cpu.int,mem", &machine);
        s.settle.sample = std::chrono::seconds(10);
        s.settle.boundSeconds = 5;
        s.maxTimeSeconds = c.budget;
        const result::Document doc = runMeasurements(s, testkit::buildKeys());
        const std::string label = "budget " + std::to_string(c.budget);
        ASSERT_EQ(doc.measurements.size(), 2u) << label;
        EXPECT_EQ(doc.measurement("mem")->runs.size(), c.memRuns) << label;
        EXPECT_EQ(doc.measurement("cpu.int")->runs.size(), c.cpuRuns) << label;
        EXPECT_EQ(doc.measurement("mem")->stayedAboveCv, c.memStayed) << label;
        EXPECT_EQ(doc.measurement("cpu.int")->stayedAboveCv, c.cpuStayed) << label;
    }
}

// Scripted loads make the second run of cpu.int start busy (two looks that
// find the machine no quieter): it is re-taken before mem's wider spread is
// re-run, and the median leaves it out once three runs were quiet.
TEST(Runner, BusyRunsAreReTakenFirstAndTheMedianIsOfTheQuietOnes) {
    const std::vector<std::string> lowWhenBusy = {"100", "60", "104", "102", "101", "99"};
    struct Case {
        const char* load;  // processors others keep busy, look by look
        double settle;     // the bound; 0: runs only marked
        std::vector<std::string> cpuScores;
        const char* names;
        double cpuMedian;
        int cpuSummarised;
    } cases[] = {
        {"0 0 2 2", 5, lowWhenBusy, "cpu.int mem cpu.int mem cpu.int mem +cpu.int +mem +mem +mem",
         102, 3},
        // A busy run that scored as the others: re-taken all the same.
        {"0 0 2 2",
         5,
         {"100"},
         "cpu.int mem cpu.int mem cpu.int mem +cpu.int +mem +mem +mem",
         100,
         3},
        {"0 0 2 2", 0, lowWhenBusy,
         "cpu.int mem cpu.int mem cpu.int mem +cpu.int +mem +cpu.int +mem +cpu.int +mem", 100.5, 6},
        // Busy throughout: re-taken to the most runs, the median of them all.
        {"0 0 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2", 5, lowWhenBusy,
         "cpu.int mem cpu.int mem cpu.int mem +cpu.int +mem +cpu.int +mem +cpu.int +mem", 100.5, 6},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.load) + " settle " + std::to_string(c.settle) +
                                  " cpu " + c.cpuScores.back();
        StandIns modules;
        modules.addSealing("cpu", c.cpuScores);
        modules.addSealing("mem", {"100", "120", "80"});
        ScriptedMachine machine(modules.dir());
        std::ofstream(modules / ".load") << c.load;
        Settings s = quickSettings(modules, "cpu.int,mem", &machine);
        s.settle.boundSeconds = c.settle;
        s.shuffle = [](std::vector<std::size_t>&) {};
        StartLog log;
        const result::Document doc = runMeasurements(s, testkit::buildKeys(), log.events());
        EXPECT_EQ(log.names, c.names) << label;
        const result::Measurement& cpu = *doc.measurement("cpu.int");
        EXPECT_TRUE(cpu.runs.at(1).busy) << label;
        EXPECT_EQ(cpu.quietMedian, c.settle > 0) << label;
        ASSERT_TRUE(cpu.metrics[0].summary) << label;
        EXPECT_EQ(cpu.metrics[0].summary->median, c.cpuMedian) << label;
        EXPECT_EQ(cpu.metrics[0].summary->runs, c.cpuSummarised) << label;
        EXPECT_EQ(result::firstDiscrepancy(doc, testkit::buildKeys()), std::nullopt) << label;
    }
}

// Without a number of runs asked for, each measurement takes its own: the
// memory's are short and vary, so it takes more.
TEST(Runner, EachMeasurementTakesItsDefaultRunsUnlessRunsAreGiven) {
    for (int runs : {0, 2}) {
        StandIns modules;
        modules.addSealing("cpu", {"100"});
        modules.addSealing("mem", {"100"});
        Settings s = quickSettings(modules, "cpu.int,mem");
        s.runs = runs;
        s.maxRuns = 0;
        const result::Document doc = runMeasurements(s, testkit::buildKeys());
        EXPECT_EQ(doc.measurement("cpu.int")->runs.size(), runs ? 2u : 3u) << runs;
        EXPECT_EQ(doc.measurement("mem")->runs.size(), runs ? 2u : 7u) << runs;
        EXPECT_EQ(doc.settings.at("runs"), runs ? 2 : 3) << runs;
        EXPECT_EQ(doc.settings.at("measurement_runs").at("mem"), runs ? 2 : 7) << runs;
    }
}

// The progress line's estimate at the first start: every measurement's
// first runs at its expected pace, each with the half-second look before it.
TEST(Runner, EstimatesEveryMeasurementsFirstRunsBeforeTheFirst) {
    StandIns modules;
    modules.addSealing("cpu", {"100"});
    modules.addSealing("mem", {"100"});
    Settings s = quickSettings(modules, "cpu.int,mem");
    s.runs = s.maxRuns = 2;
    std::vector<double> left;
    Events events;
    events.runStarting = [&](const RunStart& r) { left.push_back(r.estimateLeftSeconds); };
    runMeasurements(s, testkit::buildKeys(), events);
    ASSERT_EQ(left.size(), 4u);
    EXPECT_DOUBLE_EQ(left[0], 2 * (6.1 + 0.5) + 2 * (2.0 + 0.5));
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
    // Limits of about 3 s: far below the hung module's 30, far above what a
    // stand-in that seals at once takes on a loaded machine.
    s.timeLimitFactor = 0.5;
    const auto start = std::chrono::steady_clock::now();
    const result::Document doc = runMeasurements(s, testkit::buildKeys());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    const std::pair<const char*, const char*> failures[] = {
        {"cpu.float", "did not finish within 3.05 s (ended)"},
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

// Whatever a module prints after the prefix of a line, its document stays
// within the bounds every reader holds it to: the run fails, and is stored.
TEST(Runner, ALongLineIsCutToWhatADocumentHolds) {
    StandIns modules;
    modules.add("mem", "printf 'qvout:'; head -c 200000 /dev/zero | tr '\\0' '\\351'");
    result::Document doc = runMeasurements(quickSettings(modules, "mem"), testkit::buildKeys());
    doc.machine = {{"hostname", "h"}, {"cpu_model", "c"}};
    const result::Run& run = doc.measurements.at(0).runs.at(0);
    EXPECT_FALSE(run.verified);
    EXPECT_LE(run.line.size(), 1024u);
    EXPECT_TRUE(run.line.starts_with("qvout:"));
    result::escapeTexts(doc);
    EXPECT_NO_THROW(result::parseJsonText(result::toJsonText(doc)));
}

// A genuine line does not make a run good when the module says otherwise.
TEST(Runner, ALineWithAFailureIsAFailedRunOutOfTheSummary) {
    const std::string seal = StandIns::sealCommand("mem", "900");
    struct Case {
        const char* what;
        std::string script;  // for the second of three runs
        const char* error;
    } cases[] = {
        {"exit status", seal + "; exit 3", "exit status 3"},
        {"an error first", "echo 'Error: no memory'; exec " + seal, "reported: Error: no memory"},
        {"time limit", seal + "; exec sleep 30", "did not finish within"},
        {"a signal", seal + "; kill -KILL $$", "killed by signal 9 (SIGKILL)"},
    };
    for (const Case& c : cases) {
        StandIns modules;
        modules.add("mem", "if [ $n = 1 ]; then " + c.script + "; fi\nexec " +
                               StandIns::sealCommand("mem", "100"));
        Settings s = quickSettings(modules, "mem");
        s.timeLimitFactor = 0.5;
        const result::Document doc = runMeasurements(s, testkit::buildKeys());
        const result::Measurement& m = doc.measurements.at(0);
        ASSERT_EQ(m.runs.size(), 2u) << c.what;
        EXPECT_TRUE(m.runs[1].verified) << c.what;
        EXPECT_TRUE(m.runs[1].error.starts_with(c.error)) << c.what << ": " << m.runs[1].error;
        EXPECT_FALSE(m.ok()) << c.what;
        ASSERT_TRUE(m.metrics[0].summary) << c.what;
        EXPECT_EQ(m.metrics[0].summary->runs, 1) << c.what;
        EXPECT_EQ(m.metrics[0].summary->max, 100) << c.what;
    }
}

// The disk module gets a fresh folder of its own under the disk path, as its
// -p and its TMPDIR, gone after the run however it ended.
TEST(Runner, TheDiskRunsInAFolderOfItsOwnUnderTheDiskPath) {
    StandIns modules;
    const std::string under = modules / "under";
    std::filesystem::create_directory(under);
    modules.add("disk",
                "echo \"$2 $TMPDIR\" >> \"$d/folders\"; : > \"$2/left behind\"\n"
                "[ $n = 1 ] && exit 1\nexec " +
                    StandIns::sealCommand("disk", "100|200"));
    ScriptedMachine machine(modules.dir());
    Settings s = quickSettings(modules, "disk", &machine);
    s.diskPath = under;
    s.settle.boundSeconds = 1;
    const result::Document doc = runMeasurements(s, testkit::buildKeys());
    ASSERT_EQ(doc.measurements.at(0).runs.size(), 2u);
    EXPECT_TRUE(doc.measurements[0].runs[0].verified) << doc.measurements[0].runs[0].error;

    std::ifstream folders(modules / "folders");
    std::string p1, t1, p2, t2;
    folders >> p1 >> t1 >> p2 >> t2;  // no spaces in the folders' own names
    ASSERT_FALSE(p1.empty());
    EXPECT_EQ(p1, t1);
    EXPECT_EQ(p2, t2);
    EXPECT_NE(p1, p2);
    EXPECT_EQ(std::filesystem::path(p1).parent_path(), std::filesystem::path(under));
    EXPECT_TRUE(std::filesystem::is_empty(under));
    // Each disk run's writeback is waited for before the next run settles.
    ASSERT_EQ(machine.flushed.size(), 2u);
    EXPECT_EQ(machine.flushed[0], p1);

    s.diskPath = modules / "missing";
    const result::Document none = runMeasurements(s, testkit::buildKeys());
    EXPECT_TRUE(none.measurements.at(0).runs.at(0).error.starts_with("cannot make a folder in "))
        << none.measurements[0].runs[0].error;
}

TEST(Runner, AStopEndsTheDiskRunAndRemovesItsFolder) {
    StandIns modules;
    const std::string under = modules / "under";
    std::filesystem::create_directory(under);
    modules.add("disk", ": > \"$2/partial\"; : > \"$d/started\"; exec sleep 60");
    platform::StopSignals stop;
    Settings s = quickSettings(modules, "disk");
    s.diskPath = under;
    s.stop = &stop;
    std::thread signaller([&] {
        // Bounded, so that a module that never starts cannot hang the test.
        for (int i = 0; i < 6000 && !std::filesystem::exists(modules / "started"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(::getpid(), SIGTERM);
    });
    const result::Document doc = runMeasurements(s, testkit::buildKeys());
    signaller.join();
    EXPECT_TRUE(doc.interrupted);
    EXPECT_TRUE(doc.measurements.empty());
    EXPECT_TRUE(std::filesystem::exists(modules / "started"));
    EXPECT_TRUE(std::filesystem::is_empty(under));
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

// A library the caller preloads (one that fakes the clock, say) never runs
// inside a module, where it could change what is measured.
TEST(Runner, AModuleStartsWithoutWhatItsCallerPreloads) {
    StandIns modules;
    modules.add("mem", "[ -z \"$LD_PRELOAD\" ] && exec " + StandIns::sealCommand("mem", "100") +
                           "\necho \"preloaded: $LD_PRELOAD\" >&2; exit 1");
    const char* before = std::getenv("LD_PRELOAD");
    const std::string kept = before ? before : "";
    ::setenv("LD_PRELOAD", "libquintora-test-absent.so", 1);
    Settings s = quickSettings(modules, "mem");
    s.runs = s.maxRuns = 1;
    const result::Document doc = runMeasurements(s, testkit::buildKeys());
    if (before) {
        ::setenv("LD_PRELOAD", kept.c_str(), 1);
    } else {
        ::unsetenv("LD_PRELOAD");
    }
    ASSERT_EQ(doc.measurements.at(0).runs.size(), 1u);
    EXPECT_TRUE(doc.measurements[0].runs[0].verified) << doc.measurements[0].runs[0].error;
}

// The result is dated by the machine's calendar clock, so a test fixes its
// dates: start before the first run, finish after the last.
TEST(Runner, DatesTheResultByTheMachinesClock) {
    StandIns modules;
    modules.addSealing("mem", {"100", "100", "100"});
    ScriptedMachine machine(modules.dir());
    Settings s = quickSettings(modules, "mem", &machine);
    s.settle.boundSeconds = 5;
    std::ofstream(modules / ".busy-looks") << 4;  // two seconds of settling
    const result::Document doc = runMeasurements(s, testkit::buildKeys());
    EXPECT_EQ(doc.started, "2031-05-06T07:08:09Z");
    const auto passed = static_cast<std::int64_t>(machine.secondsPassed());
    ASSERT_GE(passed, 2);
    EXPECT_EQ(doc.finished, result::isoUtc(ScriptedMachine::kEpoch + passed));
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

// The first run leaves the machine busy or its page cache unwritten for a
// number of looks (half a second each), or a load that changes look by look;
// the second waits for it, up to the bound, or until a look finds others no
// quieter than the look before.
TEST(Runner, SettlesBeforeEachRunWithinItsBound) {
    struct Case {
        const char* leaves;
        const char* looks;  // the file's content
        double bound;
        bool busy;             // the second run is marked busy
        double settleSeconds;  // both runs' waits together
    } cases[] = {
        {".load", "3 2 1", 5, false, 0.5 + 2.0},  // quietening: waited for
        {".load", "1 1", 5, true, 0.5 + 1.0},     // no quieter: given up on
        {".load", "1 3", 5, true, 0.5 + 1.0},
        {".busy-looks", "30", 2, true, 0.5 + 1.0},
        {".load", "3 2.5 2 1.5 1", 2, true, 0.5 + 2.0},  // still busy at the bound
        {".dirty-looks", "3", 5, false, 0.5 + 2.0},
        {".dirty-looks", "30", 2, true, 0.5 + 2.0},
        // Pages the kernel would leave for minutes: flushed after the first look.
        {".dirty-until-flushed", "1", 5, false, 0.5 + 1.0},
        {".busy-looks", "30", 0, true, 0.5 + 0.5},    // no wait: one look, marked busy
        {".dirty-looks", "30", 0, false, 0.5 + 0.5},  // no wait: only the processors count
    };
    for (const Case& c : cases) {
        const std::string label =
            std::string(c.leaves) + " " + c.looks + " bound " + std::to_string(c.bound);
        StandIns modules;
        modules.add("mem", "[ $n = 0 ] && echo '" + std::string(c.looks) + "' > \"$d/" + c.leaves +
                               "\"\nexec " + StandIns::sealCommand("mem", "100"));
        ScriptedMachine machine(modules.dir());
        Settings s = quickSettings(modules, "mem", &machine);
        s.runs = s.maxRuns = 2;
        s.settle.boundSeconds = c.bound;
        std::vector<double> settled;
        Events events;
        events.runStarting = [&](const RunStart& r) { settled.push_back(r.settleSeconds); };
        const result::Document doc = runMeasurements(s, testkit::buildKeys(), events);
        const result::Measurement& m = doc.measurements.at(0);
        ASSERT_EQ(m.runs.size(), 2u) << label;
        EXPECT_FALSE(m.runs[0].busy) << label;
        EXPECT_EQ(m.runs[1].busy, c.busy) << label;
        ASSERT_EQ(settled.size(), 2u) << label;
        EXPECT_DOUBLE_EQ(settled[1], c.settleSeconds) << label;
        if (std::string(c.leaves) == ".busy-looks") {
            EXPECT_DOUBLE_EQ(m.runs[1].busyProcessors, c.busy ? 1.0 : 0.0) << label;
        }
        if (std::string(c.leaves) == ".dirty-until-flushed") {
            EXPECT_EQ(machine.flushed, std::vector<std::filesystem::path>{s.diskPath}) << label;
        }
    }
}

TEST(SelectMeasurements, ByNameOrFamilyInCatalogueOrderTheDiskLast) {
    auto names = [](std::string_view list) {
        std::string out;
        for (const result::MeasurementSpec* spec : selectMeasurements(list)) {
            out += std::string(out.empty() ? "" : ",") + std::string(spec->name);
        }
        return out;
    };
    EXPECT_EQ(names("cpu"), "cpu.float,cpu.int,cpu.md5,cpu.argon2");
    EXPECT_EQ(names("gpu,mem,cpu.int"), "cpu.int,mem,gpu");
    EXPECT_EQ(names("disk,gpu,mem"), "mem,gpu,disk");  // the disk last
    EXPECT_EQ(allMeasurements().back()->name, "disk");
    EXPECT_EQ(names("cpu.md5,cpu"), "cpu.float,cpu.int,cpu.md5,cpu.argon2");
    for (const char* bad : {"", "cpu.fast", "mem,", "CPU"}) {
        EXPECT_THROW(selectMeasurements(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace quintora::runner

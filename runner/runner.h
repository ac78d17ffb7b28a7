#pragma once
// Runs measurements of the catalogue as module processes: every run with its
// own checksum, bounded in time and output, its line verified, each taken once
// the machine has settled; the measurements' runs interleaved in rounds so
// that a change in the machine's load falls on all of them; then re-runs,
// busy runs first, within a time budget. It returns a result document and
// never stores it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stop_signals.h"
#include "result/model.h"
#include "runner/busy.h"
#include "runner/disk_folder.h"
#include "seal/keyfile.h"

namespace quintora::runner {

// The checksum a run is given, by measurement and 0-based run index.
using ChecksumSource = std::function<std::string(const result::MeasurementSpec&, int runIndex)>;

// The default: 32 letters and digits from the system's secure random source.
std::string randomChecksum(const result::MeasurementSpec& spec, int runIndex);

// How the runs of the measurements follow each other.
enum class Order {
    // Rounds of one run of each measurement, shuffled per round, the disk
    // last in each: a load that comes and goes falls on every measurement.
    interleaved,
    // Each measurement's first runs back to back, in the settings' order.
    blocked,
};

std::string_view orderName(Order order);  // "interleaved", "blocked"

// Puts a round's measurements (indexes into Settings::measurements) in the
// order they are taken.
using Shuffle = std::function<void(std::vector<std::size_t>&)>;

// The default: uniformly, seeded from the system's secure random source.
void randomShuffle(std::vector<std::size_t>& round);

struct Settings {
    std::filesystem::path moduleDir;                           // where quintora-cpu etc. are
    std::vector<const result::MeasurementSpec*> measurements;  // in the document in this order
    // Runs of each measurement; 0: each measurement's defaultRuns.
    int runs = 3;
    // Runs at most while the spread is too wide or runs were busy; 0: twice
    // each measurement's runs.
    int maxRuns = 6;
    double maxCvPercent = 3;  // above it, another run is taken
    // Re-runs start only while the time since the start plus the re-run's
    // expected time stays within it. Waiting for the machine to settle does
    // not count: on a busy machine it would leave no time for re-runs.
    double maxTimeSeconds = 180;
    Order order = Order::interleaved;
    Shuffle shuffle = randomShuffle;
    unsigned threads = 1;  // worker threads of the processor tests
    // Each disk run gets a fresh folder of its own under it (its -p and its
    // TMPDIR), removed afterwards.
    std::filesystem::path diskPath = ".";
    // Lets the disk module write only in its folder (see disk_folder.h).
    DiskConfinement diskConfinement = systemConfinement();

    // Each run's checksum. A caller that holds checksums of its own (a server's
    // challenge) supplies them here; runIndex counts re-runs too.
    ChecksumSource checksumFor = randomChecksum;
    // The most runs any measurement takes, re-runs included; 0: no cap beyond
    // runs and maxRuns. A caller with a limited number of checksums sets it.
    int runLimit = 0;

    // How the machine is watched before each run: a run that starts before it
    // settled is marked busy.
    SettleRules settle;
    // What is read of the machine and of time; the system's when left empty.
    std::optional<Probes> probes;
    // A run is ended after this many times its measurement's expected duration.
    double timeLimitFactor = 10;
    std::size_t outputLimit = 1 << 20;  // bytes a module may write, both streams

    // A stop signal (see platform::stopSignals): the current module is ended, its measurement
    // dropped, and the document returned as interrupted. Optional.
    const platform::StopSignals* stop = nullptr;
};

// Told before each run starts, once the machine has settled.
struct RunStart {
    const result::MeasurementSpec& spec;
    std::size_t measurement;     // 1-based position in the settings' order
    std::size_t measurements;    // how many there are
    int run;                     // 1-based
    int plannedRuns;             // the measurement's first runs; with a re-run, this one
    bool rerun;                  // taken because the spread was too wide or a run was busy
    double settleSeconds;        // spent waiting for the machine so far, this run's included
    double estimateLeftSeconds;  // this run and every first run after it
    double mostLeftSeconds;      // that and the re-runs the budget still allows
};

struct Events {
    std::function<void(const RunStart&)> runStarting;
    std::function<void(const result::Measurement&)> measurementFinished;
};

// Takes the first runs of every measurement of the settings in the settings'
// order; then re-runs. First the busy ones are re-taken, to each measurement
// with fewer quiet runs than its first runs, then one to each measurement
// whose CV (of any metric) is above maxCvPercent; interleaved, a round of
// re-runs goes to each measurement that wants one, blocked, one re-run at a
// time to the widest CV. A measurement stops re-running when a run no longer
// narrows the spread of its median (the widest CV over the square root of the
// runs), at maxRuns, or for all when the budget is spent; one that stays above
// the CV says why (Measurement::stayedAboveCv). Its summary leaves the busy
// runs out when kQuietRunsForMedian were quiet (Measurement::quietMedian).
// With a settle bound of 0 busy runs are only marked: neither re-taken nor
// left out.
// A measurement whose module is missing, cannot be started, overruns its time
// or output, or seals a line that does not verify ends with that failed run
// (never skipped); the others still run. A stop request drops the run in
// progress and every measurement without a finished run. The document has the
// schema and tool versions, start and end times, the settings (with the order
// and the sequence the runs were taken in) and the measurements; its machine
// block is left to the caller (machine::probe).
result::Document runMeasurements(const Settings& settings, const keys::KeyFile& keys,
                                 const Events& events = {});

// The module command that takes one run of the measurement.
// diskDir is the disk module's folder (see Settings::diskPath).
std::vector<std::string> moduleCommand(const result::MeasurementSpec& spec,
                                       const Settings& settings, const std::string& checksum,
                                       const std::filesystem::path& diskDir = {});

// A name selectMeasurements does not know ("" for an empty one).
struct UnknownMeasurement : std::invalid_argument {
    UnknownMeasurement(const std::string& message, std::string unknown)
        : std::invalid_argument(message), name(std::move(unknown)) {}
    std::string name;
};

// The names selectMeasurements takes: each module that has several
// measurements, and each measurement, in the catalogue's order.
std::vector<std::string> measurementNames();

// Measurements by a comma-separated list of names: catalogue names, or "cpu"
// for every processor test. In the order of allMeasurements, each once. Throws
// UnknownMeasurement naming an unknown or empty name.
std::vector<const result::MeasurementSpec*> selectMeasurements(std::string_view list);

// Every catalogue measurement, in order, but the disk last: its writeback
// disturbs what follows it.
std::vector<const result::MeasurementSpec*> allMeasurements();

// The widest coefficient of variation among the measurement's metrics, in
// percent; 0 when nothing verified yet.
double widestSpread(const result::Measurement& m);

}  // namespace quintora::runner

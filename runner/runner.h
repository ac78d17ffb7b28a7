#pragma once
// Runs measurements of the catalogue as module processes: every run with its
// own checksum, bounded in time and output, its line verified, repeated while
// the spread is too wide, each taken after a look at how busy the machine is.
// It returns a result document and never stores it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stop_signals.h"
#include "result/model.h"
#include "seal/keyfile.h"

namespace quintora::runner {

// The checksum a run is given, by measurement and 0-based run index.
using ChecksumSource = std::function<std::string(const result::MeasurementSpec&, int runIndex)>;

// The default: 32 letters and digits from the system's secure random source.
std::string randomChecksum(const result::MeasurementSpec& spec, int runIndex);

struct Settings {
    std::filesystem::path moduleDir;                           // where quintora-cpu etc. are
    std::vector<const result::MeasurementSpec*> measurements;  // taken in this order
    int runs = 3;                                              // runs of each measurement
    int maxRuns = 6;                       // runs at most while the spread is too wide
    double maxCvPercent = 3;               // above it, another run is taken
    unsigned threads = 1;                  // worker threads of the processor tests
    std::filesystem::path diskPath = ".";  // given to the disk module (made absolute)

    // Each run's checksum. A caller that holds checksums of its own (a server's
    // challenge) supplies them here; runIndex counts re-runs too.
    ChecksumSource checksumFor = randomChecksum;
    // The most runs any measurement takes, re-runs included; 0: no cap beyond
    // runs and maxRuns. A caller with a limited number of checksums sets it.
    int runLimit = 0;

    // How long the machine is watched before each run, and how many processors
    // others may keep busy before the run is marked busy.
    std::chrono::milliseconds busySample{500};
    double busyThreshold = 0.1;
    // A run is ended after this many times its measurement's expected duration.
    double timeLimitFactor = 10;
    std::size_t outputLimit = 1 << 20;  // bytes a module may write, both streams

    // SIGINT / SIGTERM: the current module is ended, its measurement dropped,
    // and the document returned as interrupted. Optional.
    const platform::StopSignals* stop = nullptr;
};

// Told before each run starts.
struct RunStart {
    const result::MeasurementSpec& spec;
    int run;                     // 1-based
    int plannedRuns;             // grows when the spread calls for re-runs
    double estimateLeftSeconds;  // this run and every one after it, as planned now
    int measurement = 0;         // 1-based position among the settings' measurements
    int measurements = 0;        // how many the settings take
    bool rerun = false;          // taken beyond the runs asked for, as the spread was wide
    // As estimateLeftSeconds, with every re-run that may still come.
    double estimateMostSeconds = 0;
};

struct Events {
    std::function<void(const RunStart&)> runStarting;
    std::function<void(const result::Measurement&)> measurementFinished;
};

// Takes every measurement of the settings in turn. A measurement whose module
// is missing, cannot be started, overruns its time or output, or seals a line
// that does not verify ends with that failed run (never skipped); the others
// still run. The document has the schema and tool versions, start and end
// times, the settings and the finished measurements; its machine block is left
// to the caller (machine::probe).
result::Document runMeasurements(const Settings& settings, const keys::KeyFile& keys,
                                 const Events& events = {});

// The module command that takes one run of the measurement.
std::vector<std::string> moduleCommand(const result::MeasurementSpec& spec,
                                       const Settings& settings, const std::string& checksum);

// Measurements by a comma-separated list of names: catalogue names, or "cpu"
// for every processor test. In catalogue order, each once. Throws
// std::invalid_argument naming an unknown or empty name.
std::vector<const result::MeasurementSpec*> selectMeasurements(std::string_view list);

// Every catalogue measurement, in order.
std::vector<const result::MeasurementSpec*> allMeasurements();

// The widest coefficient of variation among the measurement's metrics, in
// percent; 0 when nothing verified yet.
double widestSpread(const result::Measurement& m);

}  // namespace quintora::runner

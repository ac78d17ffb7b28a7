#pragma once
// One run of quintora as one document: schema version, tool version, times,
// the machine it ran on, and every measurement with every run and its summary.
// JSON is its only wire and file format (result/json.h); the runner writes it,
// the store, compare, the report and the service read it.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "result/catalogue.h"
#include "result/statistics.h"

namespace quintora::result {

// The version this program writes. It reads every version from 1 and keeps a
// document's own, so that an older result is given back as it came. 2 added
// name and tags, each summary's median interval and each measurement's reason
// for stopping re-runs above the CV.
inline constexpr int kSchemaVersion = 2;
inline constexpr int kOldestSchemaVersion = 1;

struct Run {
    int index = 0;                         // 0-based position among the measurement's runs
    std::string checksum;                  // what the module was given
    std::string line;                      // its sealed line as printed; empty when none
    bool verified = false;                 // the line passed every check
    std::map<std::string, double> values;  // metric name -> verified value; empty unless verified
    double durationSeconds = 0;            // start of the module to its exit
    bool busy = false;                     // others used the machine while it ran
    double busyProcessors = 0;             // how many processors others kept busy before it
    // Why the run failed; empty for a good run. A run can fail with a verified
    // line (a module that reported a failure and still sealed); only verified
    // runs without an error count in the summary.
    std::string error;
};

struct Metric {
    std::string name;  // "score", "write", "read"
    std::string unit;
    Better better = Better::higher;
    std::optional<Summary> summary;  // of the verified runs; none when no run verified
};

struct Measurement {
    std::string name;    // catalogue name, e.g. "cpu.int"
    std::string module;  // "cpu", "mem", "disk", "gpu"
    std::string title;
    std::vector<Metric> metrics;
    std::vector<Run> runs;
    bool reran = false;  // more runs were taken because the spread was too wide
    // Why re-runs stopped while the CV was still above the limit: "budget
    // spent", "spread did not narrow" or "most runs taken"; empty otherwise.
    std::string stayedAboveCv;
    // Busy runs are left out of the summary when at least kQuietRunsForMedian
    // runs were quiet: a load spike then moves no median. Off for results of
    // quintoras that summarised every run, so that theirs still verify.
    bool quietMedian = false;

    // Every run verified without an error, and there was at least one.
    bool ok() const;
    // The graphics measurement on a machine without a graphics device: the
    // module seals 0 then (any other failure makes its run fail).
    bool foundNoGpu() const;
    const Metric* metric(std::string_view name) const;
};

struct Document {
    int schema = kSchemaVersion;
    std::string toolName = "quintora";
    std::string toolVersion;
    std::string started;   // ISO 8601, UTC: 2026-12-21T10:00:00Z
    std::string finished;  // ISO 8601, UTC
    bool interrupted = false;
    // The machine block: an object whose documented keys (result/schema.json)
    // include "hostname", "cpu_model" and, where the system has an id of the
    // machine, "machine_id"; kept whole, whatever else it holds.
    nlohmann::json machine = nlohmann::json::object();
    // How the run was asked for (runs, thresholds, threads, disk path).
    nlohmann::json settings = nlohmann::json::object();
    std::vector<Measurement> measurements;
    // Since schema 2: what the user calls the result, and their labels on it
    // (key -> value). Written only when set.
    std::optional<std::string> name;
    std::map<std::string, std::string> tags;

    std::string hostName() const;        // machine.hostname, or ""
    std::string processorModel() const;  // machine.cpu_model, or ""
    // machine.machine_id, which tells apart machines of one host name;
    // nullopt for a document without one (older ones, machines without an id).
    std::optional<std::string> machineId() const;
    // The graphics device the graphics module measures on, as the machine
    // block lists it: the first graphics device of the first OpenCL platform
    // that has one, the platform the module takes; "" when none is listed.
    std::string graphicsDevice() const;
    const Measurement* measurement(std::string_view name) const;
};

// Two machines, whatever their names say: both documents carry a machine id
// and the ids are not the same. A document without one differs from none.
bool machineIdsDiffer(const Document& a, const Document& b);

// SHA-256, lower-case hex, over the document's sealed lines sorted and joined
// by line ends: the same runs give the same digest whatever else was changed.
// "" for a document without any line.
std::string linesDigest(const Document& doc);
// SHA-256, lower-case hex, of one sealed line.
std::string lineDigest(std::string_view line);
// lineDigest() of each of the document's sealed lines, sorted and without
// repeats: what the store keeps to hold every line once.
std::vector<std::string> lineDigests(const Document& doc);

// A measurement of the catalogue with its metrics and no runs yet.
Measurement emptyMeasurement(const MeasurementSpec& spec);

// The quiet runs a median needs before busy ones are left out of it.
inline constexpr int kQuietRunsForMedian = 3;

// The runs the summary is of: every verified run without an error, less the
// busy ones when the measurement takes the median of quiet runs and has enough.
std::vector<const Run*> summarizedRuns(const Measurement& m);

// Sets every metric's summary from the values of summarizedRuns.
void summarizeRuns(Measurement& m);

// Unix seconds as ISO 8601 in UTC with whole seconds.
std::string isoUtc(std::int64_t unixSeconds);

}  // namespace quintora::result

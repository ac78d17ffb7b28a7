#pragma once
// What quintora measures: every measurement's name, the module that seals its
// line, the metrics that line carries, their units and better direction.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "seal/verify.h"

namespace quintora::result {

enum class Better { higher, lower };

std::string_view betterName(Better better);  // "higher" or "lower"
std::optional<Better> betterByName(std::string_view name);

struct MetricSpec {
    std::string_view name;  // "score", or "write" / "read" for the disk
    std::string_view unit;
    Better better;
};

// Runs a default invocation takes of a measurement.
inline constexpr int kDefaultRuns = 3;

struct MeasurementSpec {
    std::string_view name;   // "cpu.int", "mem", "disk", ...
    seal::Module module;     // whose keys verify the line
    std::string_view title;  // shown in tables
    std::span<const MetricSpec> metrics;
    double expectedSeconds;  // one run's usual duration, for progress and time limits
    std::string_view test;   // the module's test number (-t) for it; "" for a one-test module
    // Runs a default invocation takes: more for a measurement whose runs are
    // short and vary more than the others'.
    int defaultRuns = kDefaultRuns;
};

// The leaderboard ranks the graphics measurement by graphics device, which the
// processor does not decide, and the others by processor model.
bool ranksByGraphicsDevice(const MeasurementSpec& spec);

// Every measurement, in the order a full run takes them.
std::span<const MeasurementSpec> catalogue();

// The measurement of that name, or nullptr.
const MeasurementSpec* findMeasurement(std::string_view name);

// How listings, comparisons, reports and the store name a measurement metric:
// the measurement ("cpu.int") when it has one metric, else "measurement.metric"
// ("disk.write").
std::string metricKey(std::string_view measurement, std::string_view metric);

// A metric's heading on a chart: "cpu.argon2 (cs/hash, lower is better)".
std::string metricHeading(std::string_view key, std::string_view unit, Better better);

// The version of quintora, which its modules share: they are built and
// installed together.
std::string_view toolVersion();  // "4.0"

using Values = std::map<std::string, double>;

// The metric values a verified line's value text carries: {"score": N} for a
// single-score module, {"write": W, "read": R} for the disk ("W|R"). Nullopt
// when a value does not fit a double (a disk speed of 400 digits, which only a
// holder of the keys could seal): such a line is a failed run, not a value.
std::optional<Values> metricValues(const MeasurementSpec& spec, std::string_view verifiedValue);

// Why such a line's run failed.
inline constexpr const char* kUnfitValue = "a value too large for a number";

}  // namespace quintora::result

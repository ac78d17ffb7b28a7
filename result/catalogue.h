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

struct MeasurementSpec {
    std::string_view name;   // "cpu.int", "mem", "disk", ...
    seal::Module module;     // whose keys verify the line
    std::string_view title;  // shown in tables
    std::span<const MetricSpec> metrics;
    double expectedSeconds;  // one run's usual duration, for progress and time limits
};

// Every measurement, in the order a full run takes them.
std::span<const MeasurementSpec> catalogue();

// The measurement of that name, or nullptr.
const MeasurementSpec* findMeasurement(std::string_view name);

using Values = std::map<std::string, double>;

// The metric values a verified line's value text carries: {"score": N} for a
// single-score module, {"write": W, "read": R} for the disk ("W|R"). Nullopt
// when a value does not fit a double (a disk speed of 400 digits, which only a
// holder of the keys could seal): such a line is a failed run, not a value.
std::optional<Values> metricValues(const MeasurementSpec& spec, std::string_view verifiedValue);

// Why such a line's run failed.
inline constexpr const char* kUnfitValue = "a value too large for a number";

}  // namespace quintora::result

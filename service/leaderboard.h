#pragma once
// The leaderboard: per measurement metric, the best median each processor model
// (each graphics device, for the graphics measurement) has reached among the
// stored results.

#include <cstdint>
#include <string>
#include <vector>

#include "result/catalogue.h"
#include "store/store.h"

namespace quintora::service {

struct Entry {
    std::string subject;  // the processor model or graphics device as the client sent it, or ""
    double median = 0;    // the best one, by the metric's better direction
    std::int64_t resultId = 0;  // the result that holds it
    int results = 0;            // how many results of this model have the metric
};

struct Board {
    std::string key;  // the store's median key: "cpu.int", "mem", "disk.write", ...
    const result::MeasurementSpec* measurement = nullptr;
    const result::MetricSpec* metric = nullptr;
    std::vector<Entry> entries;  // best first
};

// What a measurement's board ranks: "graphics device" for the graphics
// measurement, which the processor does not decide, else "processor model".
std::string_view rankedBy(const result::MeasurementSpec& measurement);

// The median key of a metric as Store::list reports it: the measurement name
// for a one-metric measurement, else "MEASUREMENT.METRIC".
std::string medianKey(const result::MeasurementSpec& measurement, const result::MetricSpec& metric);

// One board per catalogue metric that any result has, in catalogue order.
std::vector<Board> leaderboard(const std::vector<store::Listed>& results);

}  // namespace quintora::service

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
    std::string subject;        // processor model or graphics device as sent; "" for none
    double median = 0;          // the best one, by the metric's better direction
    std::int64_t resultId = 0;  // the result that holds it
    int results = 0;            // how many results of this subject have the metric
};

struct Board {
    std::string key;  // result::metricKey: "cpu.int", "mem", "disk.write", ...
    const result::MeasurementSpec* measurement = nullptr;
    const result::MetricSpec* metric = nullptr;
    std::vector<Entry> entries;  // best first
};

// What a measurement's board ranks: "graphics device" for the graphics
// measurement, which the processor does not decide, else "processor model".
std::string_view rankedBy(const result::MeasurementSpec& measurement);

// One board per catalogue metric that any result has, in catalogue order,
// from the store's best median per metric and processor model.
std::vector<Board> leaderboard(const std::vector<store::Best>& best);

}  // namespace quintora::service

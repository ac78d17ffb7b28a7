#include "result/model.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace quintora::result {
namespace {

std::string machineText(const nlohmann::json& machine, const char* key) {
    auto it = machine.find(key);
    return it != machine.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool Measurement::ok() const {
    if (runs.empty()) return false;
    for (const Run& r : runs) {
        if (!r.verified || !r.error.empty()) return false;
    }
    return true;
}

const Metric* Measurement::metric(std::string_view metricName) const {
    for (const Metric& m : metrics) {
        if (m.name == metricName) return &m;
    }
    return nullptr;
}

std::string Document::hostName() const {
    return machineText(machine, "hostname");
}

std::string Document::processorModel() const {
    return machineText(machine, "cpu_model");
}

const Measurement* Document::measurement(std::string_view measurementName) const {
    for (const Measurement& m : measurements) {
        if (m.name == measurementName) return &m;
    }
    return nullptr;
}

Measurement emptyMeasurement(const MeasurementSpec& spec) {
    Measurement m;
    m.name = spec.name;
    m.module = seal::moduleName(spec.module);
    m.title = spec.title;
    for (const MetricSpec& metric : spec.metrics) {
        m.metrics.push_back(
            {std::string(metric.name), std::string(metric.unit), metric.better, {}});
    }
    return m;
}

namespace {

// The values a summary counts: verified runs without an error.
std::vector<double> countedValues(const Measurement& m, const Metric& metric) {
    std::vector<double> values;
    for (const Run& r : m.runs) {
        auto it = r.values.find(metric.name);
        if (r.verified && r.error.empty() && it != r.values.end()) values.push_back(it->second);
    }
    return values;
}

}  // namespace

void summarizeRuns(Measurement& m) {
    for (Metric& metric : m.metrics) {
        std::vector<double> values = countedValues(m, metric);
        metric.summary = values.empty() ? std::nullopt : std::optional(summarize(values));
    }
}

void restoreIntervals(Measurement& m) {
    for (Metric& metric : m.metrics) {
        std::vector<double> values = countedValues(m, metric);
        if (!metric.summary || metric.summary->interval || values.empty()) continue;
        std::sort(values.begin(), values.end());
        metric.summary->interval = medianInterval(values);
    }
}

std::string isoUtc(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string isoNowUtc() {
    return isoUtc(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

}  // namespace quintora::result

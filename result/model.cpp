/*
 * Builds measurements from the catalogue, reduces their runs to one summary per metric, and
 * derives what tells documents apart: host, processor, graphics device, machine id and digests of
 * the sealed lines. emptyMeasurement sets up the metrics that summarizeRuns later fills, so runs
 * must be added before summarizing, and summarizing repeated when they change. Machine facts come
 * from free-form JSON, where a missing or mistyped member reads as absent instead of throwing.
 */
#include "result/model.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "seal/crypto.h"

namespace quintora::result {
namespace {

std::string machineText(const nlohmann::json& machine, const char* key) {
    auto it = machine.find(key);
    return it != machine.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool Measurement::foundNoGpu() const {
    // With scores that are never negative, a highest score of 0 means that every summarized run
    // scored 0. The summary must be filled by then.
    return module == "gpu" && ok() && !metrics.empty() && metrics.front().summary &&
           metrics.front().summary->max == 0;
}

bool Measurement::ok() const {
    // Without this, a measurement that never ran would pass the loop and count as good.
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

std::optional<std::string> Document::machineId() const {
    std::string id = machineText(machine, "machine_id");
    if (id.empty()) return std::nullopt;
    return id;
}

// An unknown id on either side is no evidence, so the answer is then false.
bool machineIdsDiffer(const Document& a, const Document& b) {
    const std::optional<std::string> one = a.machineId(), other = b.machineId();
    return one && other && *one != *other;
}

std::string Document::graphicsDevice() const {
    auto platforms = machine.find("opencl_platforms");
    if (platforms == machine.end() || !platforms->is_array()) return "";
    for (const nlohmann::json& platform : *platforms) {
        auto devices = platform.is_object() ? platform.find("devices") : platform.end();
        if (devices == platform.end() || !devices->is_array()) continue;
        for (const nlohmann::json& device : *devices) {
            // value() throws on anything but an object, hence the test before it; a device without
            // a type compares as null and is passed over.
            if (device.is_object() && device.value("type", nlohmann::json()) == "gpu") {
                return machineText(device, "name");
            }
        }
    }
    return "";
}

const Measurement* Document::measurement(std::string_view measurementName) const {
    for (const Measurement& m : measurements) {
        if (m.name == measurementName) return &m;
    }
    return nullptr;
}

namespace {

// The views point into the document's runs, so use them only while it lives unchanged. Sorting
// makes the digests independent of the order of the runs.
std::vector<std::string_view> sortedLines(const Document& doc) {
    std::vector<std::string_view> lines;
    for (const Measurement& m : doc.measurements) {
        for (const Run& r : m.runs) {
            if (!r.line.empty()) lines.push_back(r.line);
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

std::string lineDigest(std::string_view line) {
    std::string hex = seal::hexText(seal::sha256(line));
    // Taken as unsigned char because tolower is undefined for negative values.
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hex;
}

std::string linesDigest(const Document& doc) {
    const std::vector<std::string_view> lines = sortedLines(doc);
    if (lines.empty()) return "";
    std::string joined;
    // The line end keeps boundaries distinct: "ab", "c" and "a", "bc" would otherwise join to the
    // same text. Repeated lines stay in, unlike in lineDigests.
    for (std::string_view line : lines) joined.append(line).push_back('\n');
    return lineDigest(joined);
}

std::vector<std::string> lineDigests(const Document& doc) {
    std::vector<std::string> out;
    for (std::string_view line : sortedLines(doc)) out.push_back(lineDigest(line));
    // Digests do not follow the order of their lines, and unique drops only neighbours, so they
    // are sorted again first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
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

// Returns pointers into m.runs, which adding a run may invalidate. Failed runs are left out; busy
// ones too, but only when the quiet median is asked for and enough quiet runs remain.
std::vector<const Run*> summarizedRuns(const Measurement& m) {
    std::vector<const Run*> good, quiet;
    for (const Run& r : m.runs) {
        if (!r.verified || !r.error.empty()) continue;
        good.push_back(&r);
        if (!r.busy) quiet.push_back(&r);
    }
    return m.quietMedian && int(quiet.size()) >= kQuietRunsForMedian ? quiet : good;
}

void summarizeRuns(Measurement& m) {
    const std::vector<const Run*> runs = summarizedRuns(m);
    for (Metric& metric : m.metrics) {
        std::vector<double> values;
        for (const Run* r : runs) {
            auto it = r->values.find(metric.name);
            if (it != r->values.end()) values.push_back(it->second);
        }
        // A metric without values loses any earlier summary, so none outlasts the runs it came
        // from.
        metric.summary = values.empty() ? std::nullopt : std::optional(summarize(values));
    }
}

// Second 0 gives "1970-01-01T00:00:00Z". gmtime_r fills the caller's own buffer, so threads do not
// share one.
std::string isoUtc(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace quintora::result

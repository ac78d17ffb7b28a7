#include "service/fleet_metrics.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "compare/comparison.h"
#include "service/protocol.h"

namespace quintora::service {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using Labels = std::vector<ClientMetric::Label>;

constexpr int kPageSize = 1'000;

// Prometheus names a unit in the metric name, in words: one family per unit.
constexpr std::pair<std::string_view, std::string_view> kUnitNames[] = {
    {"points", "points"},
    {"cs/hash", "centiseconds_per_hash"},
    {"MB/s", "megabytes_per_second"},
    {"GFLOPS", "gigaflops"},
};

std::string medianName(std::string_view unit) {
    for (const auto& [u, name] : kUnitNames) {
        if (u == unit) return "quintora_fleet_median_" + std::string(name);
    }
    return "quintora_fleet_median";  // a unit the catalogue does not have yet
}

// Newest first, at most kFleetResults.
std::vector<result::Listed> newestResults(store::Store& s) {
    std::vector<result::Listed> all;
    store::Filter page;
    page.limit = kPageSize;
    while (static_cast<int>(all.size()) < kFleetResults) {
        std::vector<result::Listed> some = s.list(page);
        all.insert(all.end(), some.begin(), some.end());
        if (static_cast<int>(some.size()) < page.limit) break;
        page.beforeId = some.back().id;
    }
    return all;
}

// The summary of the runs that verified without an error on a machine that
// others left alone: a busy run says more about the neighbours than the host.
std::optional<result::Summary> idleSummary(const result::Measurement& m,
                                           const result::Metric& metric) {
    std::vector<double> values;
    for (const result::Run& r : m.runs) {
        auto it = r.values.find(metric.name);
        if (r.verified && r.error.empty() && !r.busy && it != r.values.end()) {
            values.push_back(it->second);
        }
    }
    if (values.empty()) return std::nullopt;
    return result::summarize(values);
}

// The graphics device the gpu module runs on: the first of type gpu, else the first.
std::string graphicsDevice(const nlohmann::json& machine) {
    auto platforms = machine.find("opencl_platforms");
    if (platforms == machine.end() || !platforms->is_array()) return "";
    std::string first;
    for (const auto& p : *platforms) {
        for (const auto& d : p.value("devices", nlohmann::json::array())) {
            std::string name = d.value("name", "");
            if (d.value("type", "") == "gpu") return name;
            if (first.empty()) first = name;
        }
    }
    return first;
}

class Families {
public:
    void add(const std::string& name, const char* help, Labels labels, double value) {
        MetricFamily& f = families_[name];
        if (f.name.empty()) {
            f.name = name;
            f.help = help;
            f.type = prometheus::MetricType::Gauge;
        }
        ClientMetric m;
        m.label = std::move(labels);
        m.gauge.value = value;
        f.metric.push_back(std::move(m));
    }
    std::vector<MetricFamily> take() {
        std::vector<MetricFamily> out;
        for (auto& [name, f] : families_) out.push_back(std::move(f));
        return out;
    }

private:
    std::map<std::string, MetricFamily> families_;
};

// One host's results, newest first; a document is loaded on first use, and
// only for a result whose listing shows the metric.
class HostResults {
public:
    HostResults(store::Store& s, std::vector<const result::Listed*> listed)
        : store_(s), listed_(std::move(listed)) {}

    const result::Listed& listed(std::size_t i) const { return *listed_[i]; }
    const result::Document* at(std::size_t i) {
        auto it = docs_.find(i);
        if (it == docs_.end()) it = docs_.emplace(i, store_.load(listed_[i]->id)).first;
        return it->second ? &*it->second : nullptr;
    }

    struct Found {
        std::size_t index = 0;
        const result::Document* doc = nullptr;
        const result::Measurement* measurement = nullptr;
        const result::Metric* metric = nullptr;
    };
    // The newest result at or after position `from` with a summary of the metric.
    std::optional<Found> find(std::size_t from, const result::MeasurementSpec& spec,
                              const result::MetricSpec& metricSpec, const std::string& key) {
        for (std::size_t i = from; i < listed_.size(); ++i) {
            if (!listed_[i]->medians.contains(key)) continue;
            const result::Document* doc = at(i);
            const result::Measurement* m = doc ? doc->measurement(spec.name) : nullptr;
            const result::Metric* metric = m ? m->metric(metricSpec.name) : nullptr;
            if (metric && metric->summary) return Found{i, doc, m, metric};
        }
        return std::nullopt;
    }

private:
    store::Store& store_;
    std::vector<const result::Listed*> listed_;
    std::map<std::size_t, std::optional<result::Document>> docs_;
};

using Found = HostResults::Found;

void addRegression(Families& out, const Labels& labels, const Found& newest,
                   const Found& previous) {
    std::optional<result::Summary> now = idleSummary(*newest.measurement, *newest.metric);
    std::optional<result::Summary> before = idleSummary(*previous.measurement, *previous.metric);
    bool regressed =
        now && before &&
        compare::changeOf(*before, *now, newest.metric->better) == compare::Change::worse &&
        compare::significant(*before, *now);
    out.add("quintora_fleet_regression",
            "1 when the newest result is worse than the previous one beyond both results' spread",
            labels, regressed ? 1 : 0);
    if (now && before && before->median != 0) {
        out.add("quintora_fleet_change_ratio",
                "Newest median over the previous one, less 1, of the runs on an idle machine",
                labels, now->median / before->median - 1);
    }
}

// Age of the newest result; none for a start time that is not ISO 8601 UTC.
std::optional<double> ageOf(const result::Listed& newest, std::int64_t now) {
    try {
        return static_cast<double>(now - unixSecondsOf(newest.started));
    } catch (const ProtocolError&) {
        return std::nullopt;
    }
}

void addHost(Families& out, const std::string& host, HostResults& results, std::int64_t now) {
    const result::Document* newest = results.at(0);
    if (newest == nullptr) return;  // removed since the listing
    if (std::optional<double> age = ageOf(results.listed(0), now)) {
        out.add("quintora_fleet_result_age_seconds",
                "Seconds since the host's newest result started",
                {{"host", host}, {"cpu_model", newest->processorModel()}}, *age);
    }
    for (const result::MeasurementSpec& spec : result::catalogue()) {
        for (const result::MetricSpec& metricSpec : spec.metrics) {
            const std::string key = result::metricKey(spec.name, metricSpec.name);
            std::optional<Found> latest = results.find(0, spec, metricSpec, key);
            if (!latest) continue;
            Labels labels = {
                {"host", host}, {"cpu_model", latest->doc->processorModel()}, {"measurement", key}};
            if (spec.module == seal::Module::gpu) {
                labels.push_back({"gpu", graphicsDevice(latest->doc->machine)});
            }
            out.add(medianName(metricSpec.unit), "Median of the host's newest result with it",
                    labels, latest->metric->summary->median);
            std::optional<Found> previous = results.find(latest->index + 1, spec, metricSpec, key);
            if (previous) addRegression(out, labels, *latest, *previous);
        }
    }
}

}  // namespace

std::vector<MetricFamily> fleetMetrics(store::Store& store, std::int64_t now) {
    const std::vector<result::Listed> listed = newestResults(store);
    std::map<std::string, std::vector<const result::Listed*>> byHost;  // each newest first
    for (const result::Listed& r : listed) {
        // A result imported unchecked proves nothing about its host.
        if (!r.unverified) byHost[r.hostName].push_back(&r);
    }
    Families out;
    for (auto& [host, results] : byHost) {
        HostResults hostResults(store, std::move(results));
        addHost(out, host, hostResults, now);
    }
    return out.take();
}

}  // namespace quintora::service

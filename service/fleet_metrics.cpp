#include "service/fleet_metrics.h"

#include <functional>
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

// Prometheus names a unit in the metric name, in words and in base units: one
// family per unit, each median scaled from the catalogue's unit to its base.
struct UnitName {
    std::string_view unit;
    std::string_view name;
    double scale;
};
constexpr UnitName kUnitNames[] = {
    {"points", "points", 1},
    {"cs/hash", "seconds_per_hash", 0.01},  // hundredths of a second
    {"MB/s", "bytes_per_second", 1e6},      // the modules' MB is 10^6 bytes
    {"GFLOPS", "flops", 1e9},
};

UnitName unitName(std::string_view unit) {
    for (const UnitName& u : kUnitNames) {
        if (u.unit == unit) return u;
    }
    return {unit, "", 1};  // a unit the catalogue does not have yet
}

std::string medianName(const UnitName& unit) {
    if (unit.name.empty()) return "quintora_fleet_median";
    return "quintora_fleet_median_" + std::string(unit.name);
}

// The values of the runs that verified without an error on a machine that
// others left alone: a busy run says more about the neighbours than the host.
std::vector<double> idleValues(const result::Measurement& m, const result::Metric& metric) {
    std::vector<double> values;
    for (const result::Run& r : m.runs) {
        auto it = r.values.find(metric.name);
        if (r.verified && r.error.empty() && !r.busy && it != r.values.end()) {
            values.push_back(it->second);
        }
    }
    return values;
}

// Collects samples into one family per name, as the exposition format wants them, whatever order
// hosts and metrics come in. The first add of a name fixes its help text; later ones only append a
// sample. take() moves the families out, so it comes last.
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

}  // namespace

struct FleetMetrics::Digest {
    struct Metric {
        double median = 0;
        std::vector<double> idle;  // of the runs on an idle machine
        result::Better better = result::Better::higher;
    };
    std::string processorModel, graphicsDevice;
    std::map<std::string, Metric> metrics;  // by metric key
};

namespace {

using Digest = FleetMetrics::Digest;

std::shared_ptr<const Digest> digestOf(const result::Document& doc) {
    auto d = std::make_shared<Digest>();
    d->processorModel = doc.processorModel();
    d->graphicsDevice = doc.graphicsDevice();
    for (const result::Measurement& m : doc.measurements) {
        for (const result::Metric& metric : m.metrics) {
            if (!metric.summary) continue;
            d->metrics[result::metricKey(m.name, metric.name)] = {
                metric.summary->median, idleValues(m, metric), metric.better};
        }
    }
    return d;
}

// One host's results, newest first, each digest found on demand.
struct HostResults {
    std::vector<const result::Listed*> listed;
    std::function<std::shared_ptr<const Digest>(std::int64_t id)> digest;

    struct Found {
        std::size_t index = 0;
        std::shared_ptr<const Digest> digest;
        const Digest::Metric* metric = nullptr;
    };
    // The newest result at or after position `from` with the metric.
    std::optional<Found> find(std::size_t from, const std::string& key) const {
        for (std::size_t i = from; i < listed.size(); ++i) {
            // The listing already tells which results have the metric, which spares loading
            // documents that cannot match.
            if (!listed[i]->medians.contains(key)) continue;
            std::shared_ptr<const Digest> d = digest(listed[i]->id);
            if (!d) continue;  // deleted since the listing
            auto it = d->metrics.find(key);
            // The metric pointer points into the digest's map; Found carries the shared_ptr as
            // well, to keep that map alive.
            if (it != d->metrics.end()) return Found{i, d, &it->second};
        }
        return std::nullopt;
    }
};

using Found = HostResults::Found;

// The idle runs of up to kBaselineResults results before position `after`
// that have any.
std::vector<double> baselineOf(const HostResults& results, std::size_t after,
                               const std::string& key) {
    std::vector<double> values;
    int used = 0;
    for (std::optional<Found> f = results.find(after + 1, key); f && used < kBaselineResults;
         f = results.find(f->index + 1, key)) {
        if (f->metric->idle.empty()) continue;
        values.insert(values.end(), f->metric->idle.begin(), f->metric->idle.end());
        ++used;
    }
    return values;
}

void addRegression(Families& out, const Labels& labels, const Digest::Metric& newest,
                   const std::vector<double>& baseline) {
    const bool unknown = newest.idle.empty() || baseline.empty();
    out.add("quintora_fleet_regression_unknown",
            "1 when the newest result or the baseline has no run on an idle machine", labels,
            unknown ? 1 : 0);
    if (unknown) return;
    const result::Summary now = result::summarize(newest.idle);
    const result::Summary before = result::summarize(baseline);
    bool regressed = compare::changeOf(before, now, newest.better) == compare::Change::worse &&
                     compare::significant(before, now);
    out.add("quintora_fleet_regression",
            "1 when the newest result is worse than the host's baseline beyond both sides' spread",
            labels, regressed ? 1 : 0);
    if (before.median != 0) {
        out.add("quintora_fleet_change_ratio",
                "Newest median over the baseline's, less 1, of the runs on an idle machine", labels,
                now.median / before.median - 1);
    }
}

// Start of the newest result; none for a start time that is not ISO 8601 UTC.
std::optional<double> startOf(const result::Listed& newest) {
    try {
        return static_cast<double>(unixSecondsOf(newest.started));
    } catch (const ProtocolError&) {
        return std::nullopt;
    }
}

// The labels of a host's every series: its name, its machine id where its
// results have one (so that machines of one name are apart, and results
// without an id keep the series they always had) and the processor.
Labels hostLabels(const store::Host& host, const std::string& processorModel) {
    Labels labels = {{"host", host.name}};
    if (host.machineId) labels.push_back({"machine_id", *host.machineId});
    labels.push_back({"cpu_model", processorModel});
    return labels;
}

void addHost(Families& out, const store::Host& host, const HostResults& results) {
    if (std::optional<double> started = startOf(*results.listed[0])) {
        out.add("quintora_fleet_last_result_timestamp_seconds",
                "When the host's newest result started, in Unix seconds",
                hostLabels(host, results.listed[0]->processorModel), *started);
    }
    for (const result::MeasurementSpec& spec : result::catalogue()) {
        for (const result::MetricSpec& metricSpec : spec.metrics) {
            const std::string key = result::metricKey(spec.name, metricSpec.name);
            std::optional<Found> latest = results.find(0, key);
            if (!latest) continue;
            Labels labels = hostLabels(host, latest->digest->processorModel);
            labels.push_back({"measurement", key});
            if (spec.module == seal::Module::gpu) {
                labels.push_back({"gpu", latest->digest->graphicsDevice});
            }
            const UnitName unit = unitName(metricSpec.unit);
            out.add(medianName(unit), "Median of the host's newest result with it, in base units",
                    labels, latest->metric->median * unit.scale);
            addRegression(out, labels, *latest->metric, baselineOf(results, latest->index, key));
        }
    }
}

// The host's newest results, newest first; a result imported unchecked
// proves nothing about its host.
std::vector<result::Listed> newestOf(store::Store& s, const store::Host& host) {
    store::Filter f;
    f.host = host;
    f.verifiedOnly = true;
    f.limit = kHostResults;
    return s.list(f);
}

}  // namespace

std::vector<MetricFamily> FleetMetrics::collect(store::Store& store) {
    std::map<store::Host, std::vector<result::Listed>> byHost;
    for (const store::Host& host : store.verifiedHosts()) {
        std::vector<result::Listed> listed = newestOf(store, host);
        if (!listed.empty()) byHost[host] = std::move(listed);  // unless deleted meanwhile
    }
    std::lock_guard lock(mutex_);
    std::map<std::int64_t, std::shared_ptr<const Digest>> used;
    auto digest = [&](std::int64_t id) -> std::shared_ptr<const Digest> {
        if (auto it = used.find(id); it != used.end()) return it->second;
        auto cached = digests_.find(id);
        std::shared_ptr<const Digest> d;
        if (cached != digests_.end()) {
            d = cached->second;
        } else if (std::optional<result::Document> doc = store.load(id)) {
            d = digestOf(*doc);
        }
        used[id] = d;
        return d;
    };
    Families out;
    for (const auto& [host, listed] : byHost) {
        std::vector<const result::Listed*> results;
        for (const result::Listed& r : listed) results.push_back(&r);
        addHost(out, host, {std::move(results), digest});
    }
    // Only what this scrape used: a deleted result, or one too old to count, goes.
    digests_.clear();
    for (auto& [id, d] : used) {
        if (d) digests_.emplace(id, std::move(d));
    }
    return out.take();
}

}  // namespace quintora::service

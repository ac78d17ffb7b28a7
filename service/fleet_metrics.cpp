/*
 * Turns the newest stored results into Prometheus gauges for each host: the age of its last
 * result, a median per catalogue metric, and how that compares with the result before. A scrape
 * lists results, groups them by host and loads a full document only when a metric needs it.
 * Documents are boiled down to digests, which are kept from one scrape to the next under a mutex.
 * A digest is reused by result id without looking at the store again, so this relies on a stored
 * document not changing under its id.
 */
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

constexpr int kPageSize = 1'000;

// Prometheus names a unit in the metric name, in words: one family per unit.
constexpr std::pair<std::string_view, std::string_view> kUnitNames[] = {
    {"points", "points"},
    {"cs/hash", "centiseconds_per_hash"},
    {"MB/s", "megabytes_per_second"},
    {"GFLOPS", "gigaflops"},
};

// "MB/s" gives quintora_fleet_median_megabytes_per_second; the unit itself could not be used,
// since a metric name may not contain a slash.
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
        // A short page is the last one. Leaving here also covers an empty page, on which back()
        // below would be undefined.
        if (static_cast<int>(some.size()) < page.limit) break;
        // The next page continues below the last id seen, so results added meanwhile do not shift
        // it as an offset would.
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
    // With no usable run there is no summary, which callers must tell apart from a median of 0.
    if (values.empty()) return std::nullopt;
    return result::summarize(values);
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
        std::optional<result::Summary> idle;  // of the runs on an idle machine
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
            // A metric without a summary gets no entry, so find() passes over this result and
            // looks for an older one.
            if (!metric.summary) continue;
            d->metrics[result::metricKey(m.name, metric.name)] = {
                metric.summary->median, idleSummary(m, metric), metric.better};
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

// Compares idle runs only. If either result has none, the regression gauge is still written, as 0,
// but the ratio is left out, as it is for a previous median of 0. Medians of 100 and then 90 give
// a ratio of -0.1. The ratio's sign ignores which direction is better, so for a metric where lower
// is better a positive value is the bad one.
void addRegression(Families& out, const Labels& labels, const Digest::Metric& newest,
                   const Digest::Metric& previous) {
    const std::optional<result::Summary>& now = newest.idle;
    const std::optional<result::Summary>& before = previous.idle;
    bool regressed = now && before &&
                     compare::changeOf(*before, *now, newest.better) == compare::Change::worse &&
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

// Needs at least one listed result. The age comes from the very newest, while each metric comes
// from the newest result that has it, so a host whose last run skipped the GPU still reports its
// earlier GPU median.
void addHost(Families& out, const std::string& host, const HostResults& results, std::int64_t now) {
    if (std::optional<double> age = ageOf(*results.listed[0], now)) {
        out.add("quintora_fleet_result_age_seconds",
                "Seconds since the host's newest result started",
                {{"host", host}, {"cpu_model", results.listed[0]->processorModel}}, *age);
    }
    for (const result::MeasurementSpec& spec : result::catalogue()) {
        for (const result::MetricSpec& metricSpec : spec.metrics) {
            const std::string key = result::metricKey(spec.name, metricSpec.name);
            std::optional<Found> latest = results.find(0, key);
            if (!latest) continue;
            // The labels describe the machine as it was in the result the median comes from, which
            // may be older than the one behind the age.
            Labels labels = {{"host", host},
                             {"cpu_model", latest->digest->processorModel},
                             {"measurement", key}};
            if (spec.module == seal::Module::gpu) {
                labels.push_back({"gpu", latest->digest->graphicsDevice});
            }
            out.add(medianName(metricSpec.unit), "Median of the host's newest result with it",
                    labels, latest->metric->median);
            // With the metric in the results at positions 0 and 2 but not 1, latest is 0 and the
            // search from 1 returns 2. A host with a single such result gets no regression sample
            // at all.
            std::optional<Found> previous = results.find(latest->index + 1, key);
            if (previous) addRegression(out, labels, *latest->metric, *previous->metric);
        }
    }
}

}  // namespace

// The listing runs before the lock; everything after it, document loads included, runs under it,
// so a second scrape waits and then finds the digests ready. byHost points into listed, which must
// stay unchanged until the end.
std::vector<MetricFamily> FleetMetrics::collect(store::Store& store, std::int64_t now) {
    const std::vector<result::Listed> listed = newestResults(store);
    std::map<std::string, std::vector<const result::Listed*>> byHost;  // each newest first
    for (const result::Listed& r : listed) {
        // A result imported unchecked proves nothing about its host.
        if (!r.unverified) byHost[r.hostName].push_back(&r);
    }
    std::lock_guard lock(mutex_);
    // Also remembers a null for a result that has gone, so the many metrics that ask for the same
    // id cost one load per scrape.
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
    // A host enters the map only together with a result, so addHost can rely on a first element.
    for (auto& [host, results] : byHost) addHost(out, host, {std::move(results), digest}, now);
    // Only what this scrape used: a deleted result, or one too old to count, goes.
    digests_.clear();
    // The cache is replaced only now, after the last lookup; an exception earlier leaves the
    // previous one intact. Nulls are not carried over.
    for (auto& [id, d] : used) {
        if (d) digests_.emplace(id, std::move(d));
    }
    return out.take();
}

}  // namespace quintora::service

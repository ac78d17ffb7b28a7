#pragma once
// The fleet as Prometheus gauges, read from the stored results at each scrape.
//
// Labels are the host name, its machine id (for results that have one: machines
// of one name are told apart by it), its processor model, the graphics device
// (the gpu measurement only) and the measurement metric (see
// result::metricKey), never a result id: a fleet of H hosts gives at most
// H x 8 series per gauge (the catalogue has eight metrics), plus H for the
// timestamp.
//
//   quintora_fleet_median_<unit>{host[, machine_id], cpu_model, measurement[, gpu]}
//       the median of the host's newest result that has the metric, in base
//       units: points, seconds_per_hash, bytes_per_second or flops
//   quintora_fleet_regression{...}       1 when that result is worse than the host's
//       baseline beyond both sides' spread (the rule of `quintora compare`),
//       counting only runs on a machine others left idle; the baseline is the
//       idle runs of the host's previous few results that have any. Absent
//       when either side has no idle runs:
//   quintora_fleet_regression_unknown{...}  1 then ("cannot tell"), else 0
//   quintora_fleet_change_ratio{...}     newest median / baseline median - 1 over
//       those same runs (negative: lower), present when the regression is
//   quintora_fleet_last_result_timestamp_seconds{host[, machine_id], cpu_model}
//       when the host's newest result started, in Unix seconds

#include <prometheus/metric_family.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "store/store.h"

namespace quintora::service {

// Each host's newest results are read, one indexed query per host: enough to
// find its every metric and a baseline, whatever the fleet's total.
inline constexpr int kHostResults = 50;
// How many of a host's earlier results with idle runs make its baseline: one
// busy or odd result then moves it little and hides nothing.
inline constexpr int kBaselineResults = 3;

// The gauges, with what each stored result contributes kept between scrapes:
// a stored result never changes (it can only be deleted), so each is loaded
// once, not at every scrape. Safe to call from any thread.
class FleetMetrics {
public:
    // The gauges now. Throws store::StoreError.
    std::vector<prometheus::MetricFamily> collect(store::Store& store);

    // What one result adds, in the order of the catalogue's metrics.
    struct Digest;

private:
    std::mutex mutex_;
    std::map<std::int64_t, std::shared_ptr<const Digest>> digests_;
};

}  // namespace quintora::service

#pragma once
// The fleet as Prometheus gauges, read from the stored results at each scrape.
//
// Labels are the host name, its processor model, the graphics device (the gpu
// measurement only) and the measurement metric (see result::metricKey), never
// a result id: a fleet of H hosts gives at most H x 8 series per gauge (the
// catalogue has eight metrics), plus H for the age.
//
//   quintora_fleet_median_<unit>{host, cpu_model, measurement[, gpu]}
//       the median of the host's newest result that has the metric; <unit> is
//       points, centiseconds_per_hash, megabytes_per_second or gigaflops
//   quintora_fleet_regression{...}       1 when that result is worse than the host's
//       previous one with the metric, beyond both results' spread (the rule
//       of `quintora compare`), counting only runs on a machine others left idle
//   quintora_fleet_change_ratio{...}     new median / previous median - 1 over
//       those same runs (negative: lower), present when both sides have such runs
//   quintora_fleet_result_age_seconds{host, cpu_model}  since the host's newest result started

#include <prometheus/metric_family.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "store/store.h"

namespace quintora::service {

// Only the newest results are read, the same bound as the leaderboard's: a
// host whose last result is older than the newest 10,000 drops out.
inline constexpr int kFleetResults = 10'000;

// The gauges, with what each stored result contributes kept between scrapes:
// a stored result never changes (it can only be deleted), so each is loaded
// once, not at every scrape. Safe to call from any thread.
class FleetMetrics {
public:
    // The gauges as of `now` (Unix seconds). Throws store::StoreError.
    std::vector<prometheus::MetricFamily> collect(store::Store& store, std::int64_t now);

    // What one result adds, in the order of the catalogue's metrics.
    struct Digest;

private:
    std::mutex mutex_;
    std::map<std::int64_t, std::shared_ptr<const Digest>> digests_;
};

}  // namespace quintora::service

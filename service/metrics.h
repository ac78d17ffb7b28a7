#pragma once
// What the service counts about itself, for `GET /metrics` in Prometheus's text
// exposition format: an Observer of the service's work. Every label takes
// values from a fixed set (routes, methods, statuses, refusal reasons), so the
// number of series is bounded whatever clients send. Safe to call from any thread.

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/http_server.h"
#include "service/log_queue.h"
#include "service/observer.h"
#include "service/service.h"

namespace quintora::service {

class ServiceMetrics : public Observer {
public:
    // Every database fault is also written to `log` (once: no caller logs
    // one again), with what the database said, through a queue of its own
    // that never waits for the sink.
    explicit ServiceMetrics(LogSink log = {});
    ServiceMetrics(const ServiceMetrics&) = delete;
    ServiceMetrics& operator=(const ServiceMetrics&) = delete;

    // A method outside the few HTTP has counts as "other".
    void requestFinished(std::string_view method, std::string_view route, int status,
                         std::chrono::nanoseconds elapsed) override;
    void connectionOpened() override;
    void connectionClosed() override;
    void connectionRefused(std::string_view why) override;
    void logLinesDropped(std::int64_t count) override;
    // Saved: the result is stored.
    void submissionAccepted() override;
    void submissionRefused(std::string_view reason) override;
    void challenges(ChallengeEvent event, std::int64_t count) override;
    void storeError(bool retried, std::string_view what) override;

    std::vector<prometheus::MetricFamily> collect() const;

private:
    const LogSink log_;
    prometheus::Registry registry_;
    prometheus::Family<prometheus::Counter>& requests_;
    prometheus::Family<prometheus::Histogram>& durations_;
    prometheus::Family<prometheus::Counter>& submissions_;
    prometheus::Family<prometheus::Counter>& challenges_;
    prometheus::Counter& storeErrors_;
    prometheus::Counter& storeRetries_;
    prometheus::Counter& resultsStored_;
    prometheus::Gauge& openConnections_;
    prometheus::Family<prometheus::Counter>& refusedConnections_;
    prometheus::Counter& logLinesDropped_;
    std::once_flag faultsStarted_;
    std::unique_ptr<LogQueue> faults_;  // last: gone before the counters it counts into
};

// The families in the text exposition format (version 0.0.4).
std::string exposition(const std::vector<prometheus::MetricFamily>& families);

// The counters, then the fleet's gauges from `fleet` and quintora_fleet_up 1;
// when `fleet` throws store::StoreError, the counters and quintora_fleet_up 0.
std::vector<prometheus::MetricFamily> scrape(
    const ServiceMetrics& counters,
    const std::function<std::vector<prometheus::MetricFamily>()>& fleet);

// Serves GET /metrics beside the service's routes: the counters, then the
// fleet's gauges read from the service's database.
void addMetricsRoute(ServerOptions& server, Service& service, const ServiceMetrics& counters);

}  // namespace quintora::service

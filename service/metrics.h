#pragma once
// What the service counts about itself, for `GET /metrics` in Prometheus's text
// exposition format. Every label takes values from a fixed set (routes,
// methods, statuses, refusal reasons), so the number of series is bounded
// whatever clients send. Safe to call from any thread.

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quintora::service {

class ServiceMetrics {
public:
    ServiceMetrics();
    ServiceMetrics(const ServiceMetrics&) = delete;
    ServiceMetrics& operator=(const ServiceMetrics&) = delete;

    // One request answered: its method and path (mapped onto the service's
    // routes, "other" for the rest), its status and how long it took.
    void requestFinished(std::string_view method, std::string_view path, int status,
                         double seconds);
    void connectionOpened();
    void connectionClosed();

    void submissionAccepted();
    // reason: the refusal's name ("used_challenge", ...); one not of the protocol counts as
    // "other".
    void submissionRefused(std::string_view reason);

    void challengeIssued();
    void challengeRedeemed();
    void challengeExpired();  // a submission came for a challenge past its time
    void challengesPurged(std::int64_t count);

    void storeError();
    void storeRetry();
    void resultStored();

    std::vector<prometheus::MetricFamily> collect() const;

private:
    prometheus::Registry registry_;
    prometheus::Family<prometheus::Counter>& requests_;
    prometheus::Family<prometheus::Histogram>& durations_;
    prometheus::Family<prometheus::Counter>& submissions_;
    prometheus::Family<prometheus::Counter>& challenges_;
    prometheus::Counter& storeErrors_;
    prometheus::Counter& storeRetries_;
    prometheus::Counter& resultsStored_;
    prometheus::Gauge& openConnections_;
};

// The route a request path belongs to: "/api/v1/results/{id}" for
// "/api/v1/results/42", "other" for a path the service does not serve.
std::string_view routeOf(std::string_view path);

// The families in the text exposition format (version 0.0.4).
std::string exposition(const std::vector<prometheus::MetricFamily>& families);

// The content type of that format.
inline constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace quintora::service

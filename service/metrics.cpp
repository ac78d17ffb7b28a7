/*
 * Turns the events the service reports into Prometheus series and serves them as text on /metrics.
 * The constructor registers the metric families in one registry; the event methods then find or
 * create the series for their labels and move it. A GET of /metrics runs scrape, which joins a
 * snapshot of that registry with gauges read from the database, and exposition writes the result
 * out. Methods, statuses and caps are mapped to fixed sets before they become labels, since each
 * new label value costs a series.
 */
#include "service/metrics.h"

#include <prometheus/text_serializer.h>

#include <array>
#include <sstream>

#include "result/catalogue.h"

namespace quintora::service {
namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::BuildHistogram;

// Methods that keep their own name as a label. methodOf folds the rest into "other", so a client
// cannot create series by inventing methods.
constexpr std::array<std::string_view, 5> kMethods = {"GET", "POST", "DELETE", "HEAD", "PUT"};

// From a fast read of a cached page to a submission waiting on a busy
// database: 1 ms to 10 s.
const prometheus::Histogram::BucketBoundaries kDurationBuckets = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// The caps a connection may be refused over, the values of one label.
constexpr std::string_view kCaps[] = {"total", "per_address"};

// The constructor walks this list to create the series at 0; an event left out would first appear
// with its first count.
constexpr ChallengeEvent kEvents[] = {ChallengeEvent::issued, ChallengeEvent::redeemed,
                                      ChallengeEvent::expired, ChallengeEvent::purged};

// These strings are the values of the "event" label, so changing one starts a new series and
// breaks queries on the old one.
std::string eventName(ChallengeEvent event) {
    switch (event) {
        case ChallengeEvent::issued:
            return "issued";
        case ChallengeEvent::redeemed:
            return "redeemed";
        case ChallengeEvent::expired:
            return "expired";
        case ChallengeEvent::purged:
            return "purged";
    }
    // Reached only by a value that has no case above.
    return "other";
}

// Returns the view held in kMethods, not the caller's, so the result stays valid after the
// request's own bytes are gone. The match is exact: "GET" stays "GET", while "get" and "PATCH"
// become "other".
std::string_view methodOf(std::string_view method) {
    for (std::string_view m : kMethods) {
        if (m == method) return m;
    }
    return "other";
}

// An HTTP status as a label; "other" outside HTTP's range, so that the
// series stay within the few hundred statuses there are.
std::string statusOf(int status) {
    if (status < 100 || status > 599) return "other";
    return std::to_string(status);
}

// Database faults waiting for the log: an outage's worth, each request's fault
// a line, before further ones are only counted.
constexpr std::size_t kFaultLines = 1024;

}  // namespace

// The registry owns what is registered here and the members refer into it, so registry_ has to be
// constructed before them. Families without labels get their single series at once through
// Add({}), which exposes them at 0 from the start; the labelled ones are kept as families and gain
// series as labels turn up.
ServiceMetrics::ServiceMetrics(LogSink log)
    : log_(std::move(log)),
      requests_(BuildCounter()
                    .Name("quintora_http_requests_total")
                    .Help("Requests answered, by method, route and status")
                    .Register(registry_)),
      durations_(BuildHistogram()
                     .Name("quintora_http_request_duration_seconds")
                     .Help("Time from a request's start to its reply, by route")
                     .Register(registry_)),
      submissions_(BuildCounter()
                       .Name("quintora_submissions_total")
                       .Help("Submitted results, by outcome (accepted, refused) and reason")
                       .Register(registry_)),
      challenges_(BuildCounter()
                      .Name("quintora_challenges_total")
                      .Help("Challenges by event: issued, redeemed, expired, purged")
                      .Register(registry_)),
      storeErrors_(BuildCounter()
                       .Name("quintora_store_errors_total")
                       .Help("Database calls that failed")
                       .Register(registry_)
                       .Add({})),
      storeRetries_(BuildCounter()
                        .Name("quintora_store_retries_total")
                        .Help("Database calls tried again after a failure")
                        .Register(registry_)
                        .Add({})),
      resultsStored_(BuildCounter()
                         .Name("quintora_results_stored_total")
                         .Help("Results saved in the database")
                         .Register(registry_)
                         .Add({})),
      openConnections_(BuildGauge()
                           .Name("quintora_open_connections")
                           .Help("Client connections open now")
                           .Register(registry_)
                           .Add({})),
      refusedConnections_(BuildCounter()
                              .Name("quintora_connections_refused_total")
                              .Help("Connections answered 503 and closed, by the cap they were "
                                    "over: total, per_address")
                              .Register(registry_)),
      logLinesDropped_(BuildCounter()
                           .Name("quintora_log_lines_dropped_total")
                           .Help("Log lines dropped because the log was not read fast enough")
                           .Register(registry_)
                           .Add({})) {
    // No member is kept for this gauge: the registry holds it and its value is set just once.
    BuildGauge()
        .Name("quintora_build_info")
        .Help("Always 1; the version of the running quintora as a label")
        .Register(registry_)
        .Add({{"version", std::string(result::toolVersion())}})
        .Set(1);
    // Present from the start at 0, so that rate() sees the first event.
    submissions_.Add({{"outcome", "accepted"}, {"reason", ""}});
    for (ChallengeEvent e : kEvents) challenges_.Add({{"event", eventName(e)}});
    for (std::string_view cap : kCaps) refusedConnections_.Add({{"cap", std::string(cap)}});
}

// Add returns the existing series when the labels are already known, so repeated requests move the
// same counter. The route is used as given, which makes each distinct value a series of its own.
// Durations go in as fractional seconds: 3 ms is observed as 0.003 and falls in the bucket bounded
// by 0.005.
void ServiceMetrics::requestFinished(std::string_view method, std::string_view route, int status,
                                     std::chrono::nanoseconds elapsed) {
    const std::string r(route);
    requests_
        .Add(
            {{"method", std::string(methodOf(method))}, {"route", r}, {"status", statusOf(status)}})
        .Increment();
    durations_.Add({{"route", r}}, kDurationBuckets)
        .Observe(std::chrono::duration<double>(elapsed).count());
}

// Must be paired with one connectionClosed per connection, or the gauge drifts for the rest of the
// process.
void ServiceMetrics::connectionOpened() {
    openConnections_.Increment();
}

void ServiceMetrics::connectionClosed() {
    openConnections_.Decrement();
}

// A cap that is not in kCaps is ignored rather than turned into a new label value.
void ServiceMetrics::connectionRefused(std::string_view why) {
    for (std::string_view cap : kCaps) {
        if (cap == why) refusedConnections_.Add({{"cap", std::string(cap)}}).Increment();
    }
}

// LogQueue::push calls this with its mutex held when this object is its observer, so it must not
// push a line to that queue.
void ServiceMetrics::logLinesDropped(std::int64_t count) {
    logLinesDropped_.Increment(static_cast<double>(count));
}

// The labels must equal those the constructor created, empty reason included, or a second series
// would start beside the one at 0.
void ServiceMetrics::submissionAccepted() {
    submissions_.Add({{"outcome", "accepted"}, {"reason", ""}}).Increment();
    resultsStored_.Increment();
}

// The reason becomes a label value unchanged, so callers need to pass one of a small set of fixed
// reasons, not free text.
void ServiceMetrics::submissionRefused(std::string_view reason) {
    submissions_.Add({{"outcome", "refused"}, {"reason", std::string(reason)}}).Increment();
}

void ServiceMetrics::challenges(ChallengeEvent event, std::int64_t count) {
    challenges_.Add({{"event", eventName(event)}}).Increment(static_cast<double>(count));
}

void ServiceMetrics::storeError(bool retried, std::string_view what) {
    // Without a sink the fault is still counted below, just not logged.
    if (log_) {
        // Started at the first fault: a service that meets none keeps no
        // thread for it.
        std::call_once(faultsStarted_,
                       [this] { faults_ = std::make_unique<LogQueue>(log_, kFaultLines, *this); });
        // The push does not wait for the sink, so a stalled log cannot hold up the failing
        // database call. Lines beyond the queue's capacity are counted through this object, its
        // observer.
        faults_->push(std::string("database error") +
                      (retried ? " (trying a fresh connection)" : "") + ": " + std::string(what));
    }
    storeErrors_.Increment();
    // A retried failure moves both counters, so retries are a subset of errors: three failures
    // with two retried give 3 and 2.
    if (retried) storeRetries_.Increment();
}

std::vector<prometheus::MetricFamily> ServiceMetrics::collect() const {
    return registry_.Collect();
}

std::string exposition(const std::vector<prometheus::MetricFamily>& families) {
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, families);
    return out.str();
}

namespace {

// 1 when the fleet's gauges could be read, 0 (and none of them) when not.
prometheus::MetricFamily fleetUp(bool up) {
    prometheus::MetricFamily f;
    f.name = "quintora_fleet_up";
    f.help = "1 when the fleet's gauges could be read from the database, else 0";
    f.type = prometheus::MetricType::Gauge;
    // One series without labels.
    f.metric.emplace_back().gauge.value = up ? 1 : 0;
    return f;
}

}  // namespace

// The fleet function runs once per scrape, after the process's own counters are collected. Its
// gauges are added only once it has returned, so a StoreError leaves no partial set, just
// quintora_fleet_up at 0. Other exceptions pass through to the caller.
std::vector<prometheus::MetricFamily> scrape(
    const ServiceMetrics& counters,
    const std::function<std::vector<prometheus::MetricFamily>()>& fleet) {
    std::vector<prometheus::MetricFamily> families = counters.collect();
    try {
        std::vector<prometheus::MetricFamily> gauges = fleet();
        families.insert(families.end(), gauges.begin(), gauges.end());
        families.push_back(fleetUp(true));
    } catch (const store::StoreError&) {
        // The process's own counters say most about a database outage.
        families.push_back(fleetUp(false));
    }
    return families;
}

// The handler keeps references to the service and the counters, so both must outlive the server
// that runs it. It gathers everything afresh on each request, including the database read, and
// replaces a /metrics route already in the map.
void addMetricsRoute(ServerOptions& server, Service& service, const ServiceMetrics& counters) {
    server.extraGets.insert_or_assign("/metrics", [&service, &counters] {
        return Reply{200,
                     "text/plain; version=0.0.4; charset=utf-8",
                     exposition(scrape(counters, [&service] { return service.fleetMetrics(); })),
                     {}};
    });
}

}  // namespace quintora::service

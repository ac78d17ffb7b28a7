// The service's counters and the fleet's gauges as Prometheus reads them.
#include "service/metrics.h"

#include <gtest/gtest.h>

#include <optional>

#include "service/fleet_metrics.h"
#include "store/connection.h"
#include "testing/scratch.h"

namespace quintora::service {
namespace {

using Labels = std::vector<prometheus::ClientMetric::Label>;

// The value of the series with exactly these labels, or nullopt.
std::optional<double> valueOf(const std::vector<prometheus::MetricFamily>& families,
                              const std::string& name, Labels labels) {
    std::sort(labels.begin(), labels.end());
    for (const auto& f : families) {
        if (f.name != name) continue;
        for (const auto& m : f.metric) {
            Labels have = m.label;
            std::sort(have.begin(), have.end());
            if (have != labels) continue;
            switch (f.type) {
                case prometheus::MetricType::Counter:
                    return m.counter.value;
                case prometheus::MetricType::Histogram:
                    return static_cast<double>(m.histogram.sample_count);
                default:
                    return m.gauge.value;
            }
        }
    }
    return std::nullopt;
}

TEST(ServiceMetrics, LabelsComeFromFixedSetsWhateverClientsSend) {
    ServiceMetrics m;
    for (int i = 0; i < 50; ++i) {
        m.requestFinished("GET", "/results/ID", 200, std::chrono::milliseconds(10));
    }
    m.requestFinished("BREW", "/results/ID", 404, std::chrono::milliseconds(10));
    m.requestFinished("GET", "unmatched", 1000, std::chrono::seconds(20));
    auto families = m.collect();
    EXPECT_EQ(valueOf(families, "quintora_http_requests_total",
                      {{"method", "GET"}, {"route", "/results/ID"}, {"status", "200"}}),
              50);
    EXPECT_EQ(valueOf(families, "quintora_http_requests_total",
                      {{"method", "other"}, {"route", "/results/ID"}, {"status", "404"}}),
              1);
    EXPECT_EQ(valueOf(families, "quintora_http_requests_total",
                      {{"method", "GET"}, {"route", "unmatched"}, {"status", "other"}}),
              1);
    EXPECT_EQ(
        valueOf(families, "quintora_http_request_duration_seconds", {{"route", "/results/ID"}}),
        51);
}

TEST(ServiceMetrics, SubmissionsByOutcomeChallengesByEventAndStoreFaults) {
    ServiceMetrics m;
    m.submissionRefused("used_challenge");
    m.submissionRefused("used_challenge");
    m.submissionAccepted();
    m.challenges(ChallengeEvent::purged, 7);
    m.storeError(true);
    m.storeError(false);
    m.connectionOpened();
    m.connectionOpened();
    m.connectionClosed();
    auto families = m.collect();
    EXPECT_EQ(valueOf(families, "quintora_submissions_total",
                      {{"outcome", "refused"}, {"reason", "used_challenge"}}),
              2);
    EXPECT_EQ(
        valueOf(families, "quintora_submissions_total", {{"outcome", "accepted"}, {"reason", ""}}),
        1);
    EXPECT_EQ(valueOf(families, "quintora_results_stored_total", {}), 1);
    EXPECT_EQ(valueOf(families, "quintora_challenges_total", {{"event", "purged"}}), 7);
    EXPECT_EQ(valueOf(families, "quintora_challenges_total", {{"event", "issued"}}), 0);
    EXPECT_EQ(valueOf(families, "quintora_store_errors_total", {}), 2);
    EXPECT_EQ(valueOf(families, "quintora_store_retries_total", {}), 1);
    EXPECT_EQ(valueOf(families, "quintora_open_connections", {}), 1);
}

TEST(ServiceMetrics, RefusedConnectionsByCapAndDroppedLogLines) {
    ServiceMetrics m;
    m.connectionRefused("per_address");
    m.connectionRefused("per_address");
    m.connectionRefused("total");
    m.connectionRefused("a cap nobody has");
    m.logLinesDropped(5);
    auto families = m.collect();
    EXPECT_EQ(valueOf(families, "quintora_connections_refused_total", {{"cap", "per_address"}}), 2);
    EXPECT_EQ(valueOf(families, "quintora_connections_refused_total", {{"cap", "total"}}), 1);
    EXPECT_EQ(
        valueOf(families, "quintora_connections_refused_total", {{"cap", "a cap nobody has"}}),
        std::nullopt);
    EXPECT_EQ(valueOf(families, "quintora_log_lines_dropped_total", {}), 5);
}

struct Value {
    double value;
    bool busy = false;
};

result::Measurement measured(const char* name, const std::vector<Value>& values) {
    result::Measurement m = result::emptyMeasurement(*result::findMeasurement(name));
    for (std::size_t i = 0; i < values.size(); ++i) {
        result::Run r;
        r.index = static_cast<int>(i);
        r.verified = true;
        r.busy = values[i].busy;
        r.values = {{"score", values[i].value}};
        m.runs.push_back(r);
    }
    result::summarizeRuns(m);
    return m;
}

result::Document documentOf(const std::string& host, const std::string& started,
                            std::vector<result::Measurement> measurements) {
    result::Document doc;
    doc.toolVersion = "4.0";
    doc.started = started;
    doc.finished = started;
    doc.machine = {{"hostname", host}, {"cpu_model", "Test CPU"}};
    doc.measurements = std::move(measurements);
    return doc;
}

constexpr std::int64_t kNow = 1'797'847'200;  // 2026-12-21T10:00:00Z

class FleetGauges : public ::testing::Test {
protected:
    testkit::ScratchDir dir_{"fleet-metrics"};  // before the store, which lives in it
    store::Store store_{store::openSqlite(dir_ / "results.db")};
    FleetMetrics fleet_;
};

TEST_F(FleetGauges, RegressionByTheRuleOfCompareWithBusyRunsLeftOut) {
    struct Case {
        const char* name;
        const char* measurement;
        std::vector<Value> before, after;
        double regression;
        std::optional<double> ratio;
    } cases[] = {
        {"slower beyond the spread",
         "mem",
         {{100}, {101}, {102}},
         {{90}, {91}, {92}},
         1,
         91.0 / 101 - 1},
        {"slower within the spread",
         "mem",
         {{100}, {101}, {102}},
         {{99}, {100}, {101}},
         0,
         100.0 / 101 - 1},
        {"faster", "mem", {{100}, {101}, {102}}, {{110}, {111}, {112}}, 0, 111.0 / 101 - 1},
        // Counted, the busy run would widen the new range over the old one.
        {"a busy run left out",
         "mem",
         {{100}, {101}, {102}},
         {{90}, {91}, {150, true}},
         1,
         90.5 / 101 - 1},
        {"lower is better",
         "cpu.argon2",
         {{100}, {101}, {102}},
         {{110}, {111}, {112}},
         1,
         111.0 / 101 - 1},
        {"one run shows no spread", "mem", {{100}}, {{50}, {51}}, 0, 50.5 / 100 - 1},
        {"only busy runs", "mem", {{100}, {101}}, {{50, true}, {51, true}}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string host = c.name;
        store_.save(documentOf(host, "2026-12-14T10:00:00Z", {measured(c.measurement, c.before)}));
        store_.save(documentOf(host, "2026-12-21T10:00:00Z", {measured(c.measurement, c.after)}));
    }
    auto families = fleet_.collect(store_, kNow);
    for (const Case& c : cases) {
        Labels labels = {
            {"host", c.name}, {"cpu_model", "Test CPU"}, {"measurement", c.measurement}};
        EXPECT_EQ(valueOf(families, "quintora_fleet_regression", labels), c.regression) << c.name;
        std::optional<double> ratio = valueOf(families, "quintora_fleet_change_ratio", labels);
        ASSERT_EQ(ratio.has_value(), c.ratio.has_value()) << c.name;
        if (ratio) {
            EXPECT_NEAR(*ratio, *c.ratio, 1e-12) << c.name;
        }
    }
}

TEST_F(FleetGauges, NewestMedianOfEachMeasurementAndTheAgeOfTheNewestResult) {
    store_.save(documentOf(
        "a", "2026-12-07T10:00:00Z",
        {measured("mem", {{1000}, {1100}, {1200}}), measured("cpu.int", {{5}, {6}, {7}})}));
    // A scrape between results: what it kept must not hide the newer ones.
    fleet_.collect(store_, kNow);
    store_.save(documentOf("a", "2026-12-14T10:00:00Z", {measured("mem", {{2000}, {2100}})}));
    const std::int64_t b =
        store_.save(documentOf("b", "2026-12-21T09:00:00Z", {measured("mem", {{3000}})}));
    // Imported without its lines checked: it says nothing about host a.
    store_.save(documentOf("a", "2026-12-21T09:30:00Z", {measured("mem", {{1}, {2}})}),
                store::Trust::unverified);
    auto families = fleet_.collect(store_, kNow);

    Labels a = {{"host", "a"}, {"cpu_model", "Test CPU"}};
    auto with = [](Labels labels, const char* measurement) {
        labels.push_back({"measurement", measurement});
        return labels;
    };
    EXPECT_EQ(valueOf(families, "quintora_fleet_median_megabytes_per_second", with(a, "mem")),
              2050);
    // The newer result has no cpu.int: the older one still tells it.
    EXPECT_EQ(valueOf(families, "quintora_fleet_median_points", with(a, "cpu.int")), 6);
    EXPECT_EQ(valueOf(families, "quintora_fleet_result_age_seconds", a), 7 * 86'400);
    EXPECT_EQ(valueOf(families, "quintora_fleet_result_age_seconds",
                      {{"host", "b"}, {"cpu_model", "Test CPU"}}),
              3'600);
    // A host's first result has nothing to regress from.
    EXPECT_EQ(valueOf(families, "quintora_fleet_regression",
                      {{"host", "b"}, {"cpu_model", "Test CPU"}, {"measurement", "mem"}}),
              std::nullopt);

    // A deleted result is gone at the next scrape, and its host with it.
    store_.remove(b);
    families = fleet_.collect(store_, kNow);
    EXPECT_EQ(valueOf(families, "quintora_fleet_median_megabytes_per_second",
                      {{"host", "b"}, {"cpu_model", "Test CPU"}, {"measurement", "mem"}}),
              std::nullopt);
}

TEST_F(FleetGauges, TheGraphicsDeviceLabelsTheGraphicsMeasurementOnly) {
    result::Document doc = documentOf("g", "2026-12-21T10:00:00Z",
                                      {measured("gpu", {{300}}), measured("mem", {{10}})});
    doc.machine["opencl_platforms"] = {
        {{"name", "P"},
         {"version", "3.0"},
         {"devices",
          {{{"name", "Proc"}, {"type", "cpu"}}, {{"name", "Card X"}, {"type", "gpu"}}}}}};
    store_.save(doc);
    // A client's odd machine block names no device, and fails no scrape.
    result::Document odd = documentOf("h", "2026-12-21T10:00:00Z", {measured("gpu", {{1}})});
    odd.machine["opencl_platforms"] = {{{"devices", {7, {{"name", 8}, {"type", "gpu"}}}}}, "x"};
    store_.save(odd);
    auto families = fleet_.collect(store_, kNow);
    EXPECT_EQ(
        valueOf(
            families, "quintora_fleet_median_gigaflops",
            {{"host", "g"}, {"cpu_model", "Test CPU"}, {"measurement", "gpu"}, {"gpu", "Card X"}}),
        300);
    EXPECT_EQ(valueOf(families, "quintora_fleet_median_megabytes_per_second",
                      {{"host", "g"}, {"cpu_model", "Test CPU"}, {"measurement", "mem"}}),
              10);
    EXPECT_EQ(
        valueOf(families, "quintora_fleet_median_gigaflops",
                {{"host", "h"}, {"cpu_model", "Test CPU"}, {"measurement", "gpu"}, {"gpu", ""}}),
        1);
}

}  // namespace
}  // namespace quintora::service

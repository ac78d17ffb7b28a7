// The service's counters and the fleet's gauges as Prometheus reads them.
#include "service/metrics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/process.h"
#include "result/catalogue.h"
#include "service/fleet_metrics.h"
#include "store/connection.h"
#include "testing/scratch.h"

namespace quintora::service {
namespace {

using Labels = std::vector<prometheus::ClientMetric::Label>;

// The value of the series with exactly these labels, or nullopt.
std::optional<double> valueOf(const std::vector<prometheus::MetricFamily>& families,
                              const std::string& name, Labels labels) {
    // Both label lists are sorted before comparing, so callers may name labels in any order. The
    // match is on the whole set: a series with one label more or fewer is passed over, which lets
    // tests prove that a label is absent.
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
                    // A histogram is read by how many observations it took, not by their sum.
                    return static_cast<double>(m.histogram.sample_count);
                default:
                    return m.gauge.value;
            }
        }
    }
    // A missing series is told apart from one whose value is 0; several tests rest on that
    // difference.
    return std::nullopt;
}

TEST(ServiceMetrics, LabelsComeFromFixedSetsWhateverClientsSend) {
    ServiceMetrics m;
    for (int i = 0; i < 50; ++i) {
        m.requestFinished("GET", "/results/ID", 200, std::chrono::milliseconds(10));
    }
    m.requestFinished("BREW", "/results/ID", 404, std::chrono::milliseconds(10));
    // 1000 is no HTTP status, so it must land under "other", as the method BREW does.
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
    // Durations are labelled by route alone, so the 50 GETs and the one BREW share a histogram: 50
    // + 1 = 51. The 20 second request went to "unmatched" and is not among them.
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
    // Both calls are errors but only the first is retried, hence 2 errors and 1 retry below.
    m.storeError(true, "connection lost");
    m.storeError(false, "connection lost");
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
    // No issued event was reported, yet the series must exist with 0 rather than be missing.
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
    // Unlike an odd method or status, an unknown cap gets no series under its own name, so the
    // lookup below must find nothing.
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

// Builds a measurement with one verified run per value, indexed from 0 in the order given, then
// has the summary computed from those runs. The name must be in the catalogue, as the lookup's
// result is dereferenced at once. Values are in the measurement's own unit, before the scaling to
// base units that the gauges show.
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

// The host name and processor model set here are what the gauges carry as the labels host and
// cpu_model. Start and finish are the same moment; tests vary only the start to say which result
// is newer.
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

constexpr std::int64_t kDecember14 = 1'797'242'400;  // 2026-12-14T10:00:00Z

// Each test gets a fresh database and a fresh collector. The collector lives through the whole
// test, so a second collect on it also checks that whatever it kept from the first does not go
// stale.
class FleetGauges : public ::testing::Test {
protected:
    testkit::ScratchDir dir_{"fleet-metrics"};  // before the store, which lives in it
    store::Store store_{store::openSqlite(dir_ / "results.db")};
    FleetMetrics fleet_;
};

// A regression needs the new quiet runs to lie wholly on the worse side of the baseline's range.
// Against 100..102, runs of 90..92 are beyond it and give 1, while 99..101 overlap it and give 0.
// With {50, 51} and three quiet results all counted, the baseline would span 50..102 and swallow
// 90..92, so the last case would wrongly read 0.
TEST_F(FleetGauges, RegressionAgainstTheLastFewQuietResultsWithBusyRunsLeftOut) {
    using History = std::vector<std::vector<Value>>;  // oldest first
    const std::vector<Value> quiet = {{100}, {101}, {102}};
    const std::vector<Value> busy = {{50, true}, {51, true}};
    struct Case {
        const char* name;
        const char* measurement;
        History before;
        std::vector<Value> after;
        std::optional<double> regression;  // nullopt: cannot tell
        // The new quiet median over the baseline's, less one, with its sign left as it falls: 111
        // against 101 is about +0.099 both for "mem", where that is faster, and for "cpu.argon2",
        // where it is a regression.
        std::optional<double> ratio;
    } cases[] = {
        {"slower beyond the spread", "mem", {quiet}, {{90}, {91}, {92}}, 1, 91.0 / 101 - 1},
        {"slower within the spread", "mem", {quiet}, {{99}, {100}, {101}}, 0, 100.0 / 101 - 1},
        {"faster", "mem", {quiet}, {{110}, {111}, {112}}, 0, 111.0 / 101 - 1},
        // Counted, the busy run would widen the new range over the old one.
        {"a busy run left out", "mem", {quiet}, {{90}, {91}, {150, true}}, 1, 90.5 / 101 - 1},
        {"lower is better", "cpu.argon2", {quiet}, {{110}, {111}, {112}}, 1, 111.0 / 101 - 1},
        {"one run shows no spread", "mem", {{{100}}}, {{50}, {51}}, 0, 50.5 / 100 - 1},
        {"only busy runs", "mem", {{{100}, {101}}}, busy, std::nullopt, std::nullopt},
        {"only busy runs before", "mem", {busy}, quiet, std::nullopt, std::nullopt},
        {"a first result", "mem", {}, quiet, std::nullopt, std::nullopt},
        // The busy results in between are passed over for the quiet one before them.
        {"busy results hide nothing",
         "mem",
         {quiet, busy, busy, busy},
         {{90}, {91}, {92}},
         1,
         91.0 / 101 - 1},
        // Only the last three quiet results count: with the fourth, the
        // baseline's range would reach the newest one's.
        {"the last few quiet results",
         "mem",
         {{{50}, {51}}, quiet, quiet, quiet},
         {{90}, {91}, {92}},
         1,
         91.0 / 101 - 1},
    };
    // Each case is a host named after it, so one database and one scrape serve the whole table
    // without the cases touching each other.
    for (const Case& c : cases) {
        std::string host = c.name;
        // The earlier results share one start time, so only the order of saving makes them oldest
        // first.
        for (const std::vector<Value>& values : c.before) {
            store_.save(
                documentOf(host, "2026-12-14T10:00:00Z", {measured(c.measurement, values)}));
        }
        store_.save(documentOf(host, "2026-12-21T10:00:00Z", {measured(c.measurement, c.after)}));
    }
    auto families = fleet_.collect(store_);
    for (const Case& c : cases) {
        Labels labels = {
            {"host", c.name}, {"cpu_model", "Test CPU"}, {"measurement", c.measurement}};
        EXPECT_EQ(valueOf(families, "quintora_fleet_regression", labels), c.regression) << c.name;
        // This tests whether a verdict is expected, not its value: a case with regression 0 still
        // expects unknown 0. The unknown gauge is therefore present for every case, while the
        // regression gauge is missing where there is no verdict.
        EXPECT_EQ(valueOf(families, "quintora_fleet_regression_unknown", labels),
                  c.regression ? 0 : 1)
            << c.name;
        std::optional<double> ratio = valueOf(families, "quintora_fleet_change_ratio", labels);
        // An assertion rather than an expectation, because the comparison below dereferences both
        // optionals.
        ASSERT_EQ(ratio.has_value(), c.ratio.has_value()) << c.name;
        if (ratio) {
            EXPECT_NEAR(*ratio, *c.ratio, 1e-12) << c.name;
        }
    }
}

TEST_F(FleetGauges, NewestMedianOfEachMeasurementAndTheStartOfTheNewestResult) {
    // The medians are 1100 for mem and 6 for cpu.int. The next result of host a has mem only, so
    // afterwards the two measurements must come from different results.
    store_.save(documentOf(
        "a", "2026-12-07T10:00:00Z",
        {measured("mem", {{1000}, {1100}, {1200}}), measured("cpu.int", {{5}, {6}, {7}})}));
    // A scrape between results: what it kept must not hide the newer ones.
    fleet_.collect(store_);
    store_.save(documentOf("a", "2026-12-14T10:00:00Z", {measured("mem", {{2000}, {2100}})}));
    // The id is kept so that this result can be removed at the end.
    const std::int64_t b =
        store_.save(documentOf("b", "2026-12-21T09:00:00Z", {measured("mem", {{3000}})}));
    // Imported without its lines checked: it says nothing about host a.
    store_.save(documentOf("a", "2026-12-21T09:30:00Z", {measured("mem", {{1}, {2}})}),
                store::Trust::unverified);
    store_.save(documentOf("c", "2026-12-21T09:30:00Z", {measured("mem", {{1}, {2}})}),
                store::Trust::unverified);
    auto families = fleet_.collect(store_);

    Labels a = {{"host", "a"}, {"cpu_model", "Test CPU"}};
    // The labels are taken by value, so `a` itself stays without a measurement, as the timestamp
    // series needs it.
    auto with = [](Labels labels, const char* measurement) {
        labels.push_back({"measurement", measurement});
        return labels;
    };
    // The median of 2000 and 2100 is 2050, in millions of bytes per second. Had the unverified
    // result of the 21st counted, it would be 1.5 million.
    EXPECT_EQ(valueOf(families, "quintora_fleet_median_bytes_per_second", with(a, "mem")), 2050e6);
    // The newer result has no cpu.int: the older one still tells it.
    EXPECT_EQ(valueOf(families, "quintora_fleet_median_points", with(a, "cpu.int")), 6);
    // The unverified result is a week newer, yet the timestamp stays at the last verified one.
    EXPECT_EQ(valueOf(families, "quintora_fleet_last_result_timestamp_seconds", a), kDecember14);
    EXPECT_EQ(valueOf(families, "quintora_fleet_last_result_timestamp_seconds",
                      {{"host", "b"}, {"cpu_model", "Test CPU"}}),
              kDecember14 + 7 * 86'400 - 3'600);
    // A host known only from unchecked results is not one of the fleet's.
    EXPECT_EQ(valueOf(families, "quintora_fleet_last_result_timestamp_seconds",
                      {{"host", "c"}, {"cpu_model", "Test CPU"}}),
              std::nullopt);
    // A host's first result has nothing to regress from.
    EXPECT_EQ(valueOf(families, "quintora_fleet_regression",
                      {{"host", "b"}, {"cpu_model", "Test CPU"}, {"measurement", "mem"}}),
              std::nullopt);

    // A deleted result is gone at the next scrape, and its host with it.
    store_.remove(b);
    // The same collector as before, so the removal must show although this host was in its
    // previous scrape.
    families = fleet_.collect(store_);
    EXPECT_EQ(valueOf(families, "quintora_fleet_median_bytes_per_second",
                      {{"host", "b"}, {"cpu_model", "Test CPU"}, {"measurement", "mem"}}),
              std::nullopt);
}

TEST_F(FleetGauges, TheGraphicsDeviceLabelsTheGraphicsMeasurementOnly) {
    result::Document doc = documentOf("g", "2026-12-21T10:00:00Z",
                                      {measured("gpu", {{300}}), measured("mem", {{10}})});
    // The processor is listed first, so taking the first device without looking at its type would
    // label the series "Proc".
    doc.machine["opencl_platforms"] = {
        {{"name", "P"},
         {"version", "3.0"},
         {"devices",
          {{{"name", "Proc"}, {"type", "cpu"}}, {{"name", "Card X"}, {"type", "gpu"}}}}}};
    store_.save(doc);
    // A client's odd machine block names no device, and fails no scrape.
    result::Document odd = documentOf("h", "2026-12-21T10:00:00Z", {measured("gpu", {{1}})});
    // Three oddities at once: a platform that is a string, a device that is a number, and a
    // graphics device whose name is a number. The measurement must still be exported, with an
    // empty gpu label.
    odd.machine["opencl_platforms"] = {{{"devices", {7, {{"name", 8}, {"type", "gpu"}}}}}, "x"};
    store_.save(odd);
    auto families = fleet_.collect(store_);
    EXPECT_EQ(
        valueOf(
            families, "quintora_fleet_median_flops",
            {{"host", "g"}, {"cpu_model", "Test CPU"}, {"measurement", "gpu"}, {"gpu", "Card X"}}),
        300e9);
    // The lookup wants exactly these labels, so it also proves that mem carries no gpu label on a
    // host that has a graphics device.
    EXPECT_EQ(valueOf(families, "quintora_fleet_median_bytes_per_second",
                      {{"host", "g"}, {"cpu_model", "Test CPU"}, {"measurement", "mem"}}),
              10e6);
    EXPECT_EQ(
        valueOf(families, "quintora_fleet_median_flops",
                {{"host", "h"}, {"cpu_model", "Test CPU"}, {"measurement", "gpu"}, {"gpu", ""}}),
        1e9);
}

TEST_F(FleetGauges, AHostStaysWhateverOtherHostsSubmit) {
    store_.save(documentOf("quiet", "2026-12-14T10:00:00Z", {measured("mem", {{7}})}));
    // More newer results than kHostResults, all of another host. If that limit were applied across
    // hosts together, the one older result of "quiet" would be crowded out.
    std::vector<result::Document> others(
        kHostResults + 10, documentOf("busy", "2026-12-21T10:00:00Z", {measured("mem", {{8}})}));
    store_.save(others);
    auto families = fleet_.collect(store_);
    EXPECT_EQ(valueOf(families, "quintora_fleet_median_bytes_per_second",
                      {{"host", "quiet"}, {"cpu_model", "Test CPU"}, {"measurement", "mem"}}),
              7e6);
}

// Three machines all named "vm" are three hosts, by their machine ids; results
// without an id (of older quintoras) keep the series they always had. Each
// host's regression is judged against its own earlier results only.
TEST_F(FleetGauges, MachinesOfOneNameAreApartByTheirId) {
    // The hosts' values lie far apart, so a baseline borrowed from a neighbour would show. The
    // host without an id runs at 9..11; judged against the 299..301 of the third it would count as
    // a regression instead of 0.
    const struct {
        std::optional<std::string> id;
        double before, after;  // one quiet result each, of three runs around it
        std::optional<double> regression;
    } hosts[] = {
        {std::string(64, 'a'), 100, 100, 0},
        {std::string(64, 'b'), 100, 50, 1},
        {std::string(64, 'c'), 300, 310, 0},
        {std::nullopt, 10, 10, 0},
    };
    for (const auto& h : hosts) {
        const std::pair<const char*, double> results[] = {{"2026-12-14T10:00:00Z", h.before},
                                                          {"2026-12-21T10:00:00Z", h.after}};
        for (const auto& [started, median] : results) {
            // Three runs one apart keep the wanted median and give a range: 50 becomes 49..51,
            // wholly below 99..101, so the second host has regressed.
            result::Document doc = documentOf(
                "vm", started, {measured("mem", {{median - 1}, {median}, {median + 1}})});
            if (h.id) doc.machine["machine_id"] = *h.id;
            store_.save(doc);
        }
    }
    auto families = fleet_.collect(store_);
    for (const auto& h : hosts) {
        Labels host = {{"host", "vm"}, {"cpu_model", "Test CPU"}};
        // Without an id the label is left out altogether, not exported empty, and the exact match
        // checks that.
        if (h.id) host.push_back({"machine_id", *h.id});
        Labels mem = host;
        mem.push_back({"measurement", "mem"});
        const std::string which = h.id.value_or("no id");
        EXPECT_EQ(valueOf(families, "quintora_fleet_median_bytes_per_second", mem), h.after * 1e6)
            << which;
        EXPECT_EQ(valueOf(families, "quintora_fleet_regression", mem), h.regression) << which;
        EXPECT_EQ(valueOf(families, "quintora_fleet_last_result_timestamp_seconds", host),
                  kDecember14 + 7 * 86'400)
            << which;
    }
    // The lookups stop at the first series that matches, so a duplicate or a merged extra would
    // pass unseen; the count of four closes that gap.
    for (const auto& f : families) {
        if (f.name == "quintora_fleet_median_bytes_per_second") {
            EXPECT_EQ(f.metric.size(), 4u);
        }
    }
}

// One document per unit family, each median in its base unit, and the whole
// scrape as promtool reads it.
TEST_F(FleetGauges, EveryUnitInItsBaseUnitAsPromtoolAsks) {
    struct Case {
        const char* measurement;
        const char* family;
        double value;
        const char* key;
        // What the gauge must show after scaling: 2000 for mem becomes 2e9, 300 for gpu becomes
        // 3e11, 150 for cpu.argon2 becomes 1.5, and points stay as they are.
        double exported;
    } cases[] = {
        {"cpu.int", "quintora_fleet_median_points", 6, "cpu.int", 6},
        {"cpu.argon2", "quintora_fleet_median_seconds_per_hash", 150, "cpu.argon2", 1.5},
        {"mem", "quintora_fleet_median_bytes_per_second", 2000, "mem", 2e9},
        {"gpu", "quintora_fleet_median_flops", 300, "gpu", 3e11},
    };
    for (const Case& c : cases) {
        store_.save(documentOf(c.measurement, "2026-12-21T10:00:00Z",
                               {measured(c.measurement, {{c.value}})}));
    }
    ServiceMetrics counters;
    auto families = scrape(counters, [this] { return fleet_.collect(store_); });
    for (const Case& c : cases) {
        Labels labels = {
            {"host", c.measurement}, {"cpu_model", "Test CPU"}, {"measurement", c.key}};
        // The graphics measurement has a gpu label even when the document names no device, and
        // then it is empty.
        if (std::string_view(c.measurement) == "gpu") labels.push_back({"gpu", ""});
        EXPECT_EQ(valueOf(families, c.family, labels), c.exported) << c.family;
    }
    // The skip comes after the value checks, so those run on machines without promtool too.
    if (!std::filesystem::exists("/usr/bin/promtool")) {
        GTEST_SKIP() << "promtool is not installed (Debian: prometheus)";
    }
    const std::string text = exposition(families);
    platform::ProcessOptions input;
    input.input = text;
    platform::ProcessResult check =
        platform::runProcess({"/usr/bin/promtool", "check", "metrics"}, input);
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err << text;
    // Any output fails the test, even with exit status 0, so a mere warning about a name or a help
    // text is caught as well.
    EXPECT_EQ(check.out + check.err, "") << text;
}

TEST(MetricsScrape, CountersAlwaysAndTheFleetOnlyWhenTheDatabaseAnswers) {
    ServiceMetrics counters;
    counters.submissionAccepted();
    prometheus::MetricFamily gauge;
    gauge.name = "quintora_fleet_median_points";
    gauge.type = prometheus::MetricType::Gauge;
    // One series without labels and with the default value 0. Finding 0 rather than nothing shows
    // that the fleet's families were passed through.
    gauge.metric.emplace_back();
    auto up = scrape(counters, [&] { return std::vector{gauge}; });
    EXPECT_EQ(valueOf(up, "quintora_fleet_up", {}), 1);
    EXPECT_EQ(valueOf(up, "quintora_fleet_median_points", {}), 0);
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not convert to the function type scrape takes.
    auto down = scrape(counters, []() -> std::vector<prometheus::MetricFamily> {
        throw store::StoreError("the database is unreachable; trying again shortly");
    });
    EXPECT_EQ(valueOf(down, "quintora_fleet_up", {}), 0);
    // During an outage the fleet's families are absent instead of 0, so nobody mistakes it for a
    // median of nothing.
    EXPECT_EQ(valueOf(down, "quintora_fleet_median_points", {}), std::nullopt);
    // The counters and the build information must be in both scrapes, whether the database
    // answered or not.
    for (const auto& families : {up, down}) {
        EXPECT_EQ(valueOf(families, "quintora_results_stored_total", {}), 1);
        EXPECT_EQ(valueOf(families, "quintora_build_info",
                          {{"version", std::string(result::toolVersion())}}),
                  1);
    }
}

}  // namespace
}  // namespace quintora::service

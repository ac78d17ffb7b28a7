// The shipped alert rules through promtool, and a real Prometheus scraping a
// real `quintora serve`: the fleet's series and the regression alert as an
// operator's Prometheus sees them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "result/json.h"
#include "service/protocol.h"
#include "testing/daemon.h"
#include "testing/scratch.h"
#include "testing/service/processes.h"

namespace quintora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kRules = QUINTORA_DEPLOY_DIR "/prometheus/quintora-rules.yml";
const std::string kPromtool = "/usr/bin/promtool";
const std::string kPrometheus = "/usr/bin/prometheus";

platform::ProcessResult promtool(const std::vector<std::string>& args,
                                 const platform::ProcessOptions& options = {}) {
    std::vector<std::string> argv = {kPromtool};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::runProcess(argv, options);
}

TEST(PrometheusRules, PassPromtoolsCheckAndTheirUnitTests) {
    if (!fs::exists(kPromtool)) GTEST_SKIP() << "promtool is not installed (Debian: prometheus)";
    platform::ProcessResult check = promtool({"check", "rules", kRules});
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
    platform::ProcessResult test =
        promtool({"test", "rules", QUINTORA_DEPLOY_DIR "/prometheus/quintora-rules.test.yml"});
    EXPECT_EQ(test.exitStatus, 0) << test.out << test.err;
}

// Prometheus's instant query API: the samples of the expression, or an empty
// array while there are none (or Prometheus does not answer yet).
json query(int port, const std::string& expression) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get("/api/v1/query", httplib::Params{{"query", expression}}, httplib::Headers{});
    if (!r || r->status != 200) return json::array();
    json body = json::parse(r->body, nullptr, false);
    if (!body.is_object() || body.value("status", "") != "success") return json::array();
    return body["data"]["result"];
}

// The value of the expression's only sample, once Prometheus has it.
std::optional<double> valueOf(int port, const std::string& expression) {
    json samples = query(port, expression);
    if (samples.size() != 1) return std::nullopt;
    return std::stod(samples[0]["value"][1].get<std::string>());
}

class PrometheusScrape : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kPrometheus))
            GTEST_SKIP() << "Prometheus is not installed (Debian: prometheus)";
        // As the fleet guide has it: /metrics on a listener of its own.
        service_ = std::make_unique<service::testsupport::ServeProcess>(
            std::vector<std::string>{"--db", "sqlite:" + dir_ / "results.db", "--keys",
                                     QUINTORA_TEST_KEYS, "--metrics-listen", "127.0.0.1:0"},
            dir_.path());
        metricsUrl_ = service_->urlAfter("serving /metrics on ");
        ASSERT_FALSE(metricsUrl_.empty()) << service_->output();
        // Short intervals keep the test in seconds; the rules are the shipped ones.
        testkit::writeFile(dir_ / "prometheus.yml",
                           "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                           "rule_files:\n  - " +
                               kRules +
                               "\n"
                               "scrape_configs:\n  - job_name: quintora\n    static_configs:\n"
                               "      - targets: ['" +
                               metricsUrl_.substr(7) + "']\n");
        prometheus_ = testkit::startOnFreePort(
            [&](int port) {
                return std::vector<std::string>{
                    kPrometheus, "--config.file=" + dir_ / "prometheus.yml",
                    "--storage.tsdb.path=" + dir_ / "data",
                    "--web.listen-address=127.0.0.1:" + std::to_string(port)};
            },
            dir_ / "prometheus.log",
            [](int port) {
                httplib::Client c("127.0.0.1", port);
                auto r = c.Get("/-/ready");
                return r && r->status == 200;
            });
    }

    // Submits a graphics result of three runs whose kernel takes launchMicros;
    // the median the service stored.
    double submit(int launchMicros) {
        httplib::Client c(service_->url());
        auto challenge = c.Post("/api/v1/challenges", "", "application/json");
        EXPECT_TRUE(challenge && challenge->status == 201);
        store::Challenge ch = service::challengeFromJson(json::parse(challenge->body));
        result::Document doc =
            service::testsupport::gpuDocument(ch, 3, "Test CPU 3000", launchMicros);
        auto saved =
            c.Post("/api/v1/results", service::submissionText(ch.id, doc), "application/json");
        EXPECT_TRUE(saved && saved->status == 201) << (saved ? saved->body : "no reply");
        auto stored =
            c.Get(json::parse(saved->body)["path"].get<std::string>().insert(0, "/api/v1"));
        result::Document back = result::fromJson(json::parse(stored->body));
        return back.measurement("gpu")->metrics[0].summary->median;
    }

    // Polls until the expression's value is `expected` (relatively, to a part in a billion).
    void expectSoon(const std::string& expression, double expected) {
        std::optional<double> seen;
        bool found = testkit::waitUntil(
            [&] {
                seen = valueOf(prometheus_.port, expression);
                return seen && std::abs(*seen - expected) <= 1e-9 * std::abs(expected);
            },
            30s);
        EXPECT_TRUE(found) << expression << " is " << (seen ? std::to_string(*seen) : "absent")
                           << ", expected " << expected << "\n"
                           << prometheus_.daemon->log();
    }

    testkit::ScratchDir dir_{"prometheus"};
    std::unique_ptr<service::testsupport::ServeProcess> service_;
    std::string metricsUrl_;  // http://127.0.0.1:PORT of its /metrics
    testkit::Started prometheus_;
};

TEST_F(PrometheusScrape, SeesTheFleetAndARegressionAfterASlowerResult) {
    const std::string host = R"({host="node-1",measurement="gpu"})";
    double fast = submit(100);
    expectSoon("quintora_fleet_median_flops" + host, fast * 1e9);
    expectSoon(R"(quintora_submissions_total{outcome="accepted"})", 1);
    expectSoon(R"(quintora_challenges_total{event="issued"})", 1);
    expectSoon("quintora_fleet_up", 1);
    expectSoon("quintora_fleet_regression_unknown" + host, 1);
    EXPECT_TRUE(query(prometheus_.port, "quintora_fleet_regression").empty());

    // Ten times the kernel time: far outside the first result's spread.
    double slow = submit(1000);
    ASSERT_LT(slow, fast / 2);
    expectSoon("quintora_fleet_median_flops" + host, slow * 1e9);
    expectSoon("quintora_fleet_regression" + host, 1);
    expectSoon("quintora_fleet_regression_unknown" + host, 0);
    expectSoon("quintora_fleet_change_ratio" + host, slow / fast - 1);
    expectSoon(R"(count(ALERTS{alertname="QuintoraHostRegressed",host="node-1"}))", 1);
    expectSoon(R"(quintora_results_stored_total)", 2);

    // What the service exports passes promtool's own reading of the format.
    httplib::Client c(metricsUrl_);
    auto metrics = c.Get("/metrics");
    ASSERT_TRUE(metrics && metrics->status == 200);
    platform::ProcessOptions input;
    input.input = metrics->body;
    platform::ProcessResult check = promtool({"check", "metrics"}, input);
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err << metrics->body;
    EXPECT_EQ(check.out + check.err, "") << metrics->body;
}

}  // namespace
}  // namespace quintora

// The shipped nginx configuration in a real nginx, in front of two real
// `quintora serve` on one throwaway PostgreSQL, with a certificate made here.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/process.h"
#include "service/protocol.h"
#include "testing/daemon.h"
#include "testing/scratch.h"
#include "testing/service/processes.h"
#include "testing/store/postgres_cluster.h"

namespace quintora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using service::testsupport::ServeProcess;

const std::string kNginx = "/usr/sbin/nginx";
const std::string kOpenssl = "/usr/bin/openssl";

// Replaces the one occurrence of `what` in text; fails the test when the
// shipped file no longer has it, so that the test never runs another config.
void replaceOnce(std::string& text, const std::string& what, const std::string& with) {
    std::size_t at = text.find(what);
    ASSERT_NE(at, std::string::npos) << "quintora.conf no longer has: " << what;
    ASSERT_EQ(text.find(what, at + 1), std::string::npos) << "quintora.conf has twice: " << what;
    text.replace(at, what.size(), with);
}

// The test helper that makes genuine lines names its files by a plain counter:
// one thread at a time.
result::Document documentFor(const store::Challenge& challenge) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    return service::testsupport::gpuDocument(challenge, 1);
}

std::string portOf(const std::string& url) {
    return url.substr(url.rfind(':') + 1);
}

class Nginx : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kNginx)) GTEST_SKIP() << "nginx is not installed (Debian: nginx)";
        platform::ProcessResult cert =
            platform::runProcess({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                  "-keyout", dir_ / "key.pem", "-out", dir_ / "cert.pem"});
        ASSERT_EQ(cert.exitStatus, 0) << cert.err;
    }

    // nginx with the shipped file, its upstreams replaced by these ports, and
    // every path it writes in the test's folder.
    void start(const std::string& upstreamA, const std::string& upstreamB) {
        std::string shipped = testkit::contentOf(QUINTORA_DEPLOY_DIR "/nginx/quintora.conf");
        replaceOnce(shipped, "server 127.0.0.1:8081 ", "server 127.0.0.1:" + upstreamA + " ");
        replaceOnce(shipped, "server 127.0.0.1:8082 ", "server 127.0.0.1:" + upstreamB + " ");
        replaceOnce(shipped, "/etc/ssl/quintora/results.pem", dir_ / "cert.pem");
        replaceOnce(shipped, "/etc/ssl/quintora/results.key", dir_ / "key.pem");
        // The test is one address asking as fast as it can; the limit itself is nginx's.
        replaceOnce(shipped, "rate=10r/s", "rate=10000r/s");
        if (HasFatalFailure()) return;
        const std::string d = dir_.path();
        auto argvFor = [=, this](int port) {
            std::string conf = shipped;
            replaceOnce(conf, "listen 443 ssl;",
                        "listen 127.0.0.1:" + std::to_string(port) + " ssl;");
            replaceOnce(conf, "listen 80;",
                        "listen 127.0.0.1:" + std::to_string(testkit::freePort()) + ";");
            testkit::writeFile(d + "/quintora.conf", conf);
            // One process, no daemon: it runs as the test's user and dies with it.
            testkit::writeFile(d + "/nginx.conf", "daemon off;\nmaster_process off;\npid " + d +
                                                      "/nginx.pid;\n"
                                                      "error_log " +
                                                      d +
                                                      "/error.log;\nevents {}\nhttp {\n"
                                                      "  access_log off;\n"
                                                      "  client_body_temp_path " +
                                                      d +
                                                      "/body;\n"
                                                      "  proxy_temp_path " +
                                                      d +
                                                      "/proxy;\n"
                                                      "  fastcgi_temp_path " +
                                                      d +
                                                      "/fastcgi;\n"
                                                      "  uwsgi_temp_path " +
                                                      d +
                                                      "/uwsgi;\n"
                                                      "  scgi_temp_path " +
                                                      d +
                                                      "/scgi;\n"
                                                      "  include " +
                                                      d + "/quintora.conf;\n}\n");
            return std::vector<std::string>{kNginx,          "-p", d, "-c", d + "/nginx.conf", "-e",
                                            d + "/error.log"};
        };
        nginx_ = testkit::startOnFreePort(argvFor, d + "/nginx.log", [this](int port) {
            port_ = port;
            auto r = client()->Get("/healthz");
            return r && r->status != 0;
        });
    }

    // A client that checks nginx's certificate against the one made here.
    std::unique_ptr<httplib::SSLClient> client() const {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
        c->set_ca_cert_path((dir_ / "cert.pem").c_str());
        c->enable_server_certificate_verification(true);
        c->set_connection_timeout(5s);
        c->set_read_timeout(10s);
        return c;
    }

    // A challenge and a one-run graphics result through nginx: the stored
    // result's id, or 0 when the proxy or a service did not acknowledge it
    // (then `failure` says what happened).
    std::int64_t submitThrough(std::string* failure = nullptr) const {
        auto c = client();
        auto fail = [&](const char* step, const httplib::Result& r) -> std::int64_t {
            if (failure) {
                *failure =
                    std::string(step) + ": " +
                    (r ? std::to_string(r->status) + " " + r->body : httplib::to_string(r.error()));
            }
            return 0;
        };
        auto challenge = c->Post("/api/v1/challenges", "", "application/json");
        if (!challenge || challenge->status != 201) return fail("challenge", challenge);
        store::Challenge ch = service::challengeFromJson(json::parse(challenge->body));
        result::Document doc = documentFor(ch);
        auto saved =
            c->Post("/api/v1/results", service::submissionText(ch.id, doc), "application/json");
        if (!saved || saved->status != 201) return fail("submission", saved);
        return json::parse(saved->body)["id"].get<std::int64_t>();
    }

    void expectSubmitted() const {
        std::string failure;
        EXPECT_GT(submitThrough(&failure), 0) << failure << "\n"
                                              << testkit::contentOf(dir_ / "error.log");
    }

    testkit::ScratchDir dir_{"nginx"};
    testkit::Started nginx_;
    int port_ = 0;
};

int acknowledgedBy(const ServeProcess& s) {
    const std::string log = s.output();
    int n = 0;
    for (std::size_t at = 0; (at = log.find("POST /api/v1/results 201", at)) != std::string::npos;
         ++at) {
        ++n;
    }
    return n;
}

TEST_F(Nginx, SpreadsSubmissionsAndLosesNoAcknowledgedOneWhenAServiceIsKilled) {
    if (testkit::postgresBinDir().empty())
        GTEST_SKIP() << "PostgreSQL's server binaries are not installed";
    const std::string db = testkit::sharedCluster().newDatabase();
    std::vector<std::string> args = {"--db", db, "--keys", QUINTORA_TEST_KEYS};
    ServeProcess a(args, dir_.path()), b(args, dir_.path());
    start(portOf(a.url()), portOf(b.url()));
    ASSERT_FALSE(HasFatalFailure());

    for (int i = 0; i < 2; ++i) expectSubmitted();

    // Four clients submit without pause; one service dies among them.
    std::mutex mutex;
    std::set<std::int64_t> acknowledged;
    std::atomic<bool> killed = false, done = false;
    std::atomic<int> afterKill = 0;
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&] {
            while (!done) {
                bool late = killed;
                std::int64_t id = submitThrough();
                if (id == 0) continue;
                std::lock_guard lock(mutex);
                acknowledged.insert(id);
                if (late) ++afterKill;
            }
        });
    }
    // Spread over both: each has acknowledged some before one of them dies.
    bool spread = testkit::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return acknowledged.size() >= 8 && acknowledgedBy(a) > 0 && acknowledgedBy(b) > 0;
        },
        30s);
    EXPECT_TRUE(spread) << a.output() << b.output();
    ::kill(a.pid(), SIGKILL);
    killed = true;
    bool kept = testkit::waitUntil([&] { return afterKill >= 8; }, 30s);
    done = true;
    for (std::thread& t : clients) t.join();
    EXPECT_TRUE(kept) << "after the kill only " << afterKill << " submissions were acknowledged";

    auto c = client();
    for (std::int64_t id : acknowledged) {
        auto r = c->Get("/api/v1/results/" + std::to_string(id));
        ASSERT_TRUE(r) << "no reply for result " << id;
        EXPECT_EQ(r->status, 200) << "acknowledged result " << id << " is lost";
    }
    // The other service answers every request on its own now.
    for (int i = 0; i < 4; ++i) expectSubmitted();
}

// An upstream of the test's own that shows what nginx forwards, or answers
// 503 as a service does while its database is away, and serves /metrics.
class Echo {
public:
    Echo() {
        server_.Post(
            "/api/v1/results", [this](const httplib::Request& req, httplib::Response& res) {
                if (unavailable) {
                    res.status = 503;
                    return;
                }
                res.set_content(json{{"forwarded_for", req.get_header_value("X-Forwarded-For")},
                                     {"bytes", req.body.size()}}
                                    .dump(),
                                "application/json");
            });
        server_.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
            res.status = unavailable ? 503 : 200;
        });
        // As a service without --metrics-listen answers it: a 404 is nginx's own.
        server_.Get("/metrics", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("quintora_fleet_up 1\n", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Echo() {
        server_.stop();
        thread_.join();
    }
    std::string port() const { return std::to_string(port_); }
    std::atomic<bool> unavailable = false;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(Nginx, ForwardsTheClientsAddressAloneAndRefusesBodiesOverTheServicesLimit) {
    Echo echo;
    start(echo.port(), echo.port());
    ASSERT_FALSE(HasFatalFailure());
    auto c = client();
    // A client's own X-Forwarded-For would let it pose as any address.
    auto r = c->Post("/api/v1/results", httplib::Headers{{"X-Forwarded-For", "203.0.113.7"}}, "{}",
                     "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["forwarded_for"], "127.0.0.1") << r->body;

    // The services' default --max-body, 1048576 bytes, and one more.
    auto atLimit = c->Post("/api/v1/results", std::string(1'048'576, ' '), "application/json");
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(json::parse(atLimit->body)["bytes"], 1'048'576);
    auto over = c->Post("/api/v1/results", std::string(1'048'577, ' '), "application/json");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);

    // Prometheus scrapes each service itself, never one picked by the proxy,
    // even one that serves /metrics beside its other routes.
    auto metrics = c->Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 404);
    httplib::Client direct("127.0.0.1", std::stoi(echo.port()));
    auto served = direct.Get("/metrics");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    // Before the upstream, which would wait out nginx's idle connections to it.
    nginx_.daemon.reset();
}

// A service's own 503 (its database is away, and so for every service) goes
// to the client as it is, and leaves the services in use: once the database
// is back, the next request is answered, not refused with 502 as if every
// service had died. A GET, which nginx would try on the next service.
TEST_F(Nginx, PassesAServicesOwn503OnAndKeepsUsingTheService) {
    Echo echo;
    start(echo.port(), echo.port());
    ASSERT_FALSE(HasFatalFailure());
    auto c = client();
    echo.unavailable = true;
    for (int i = 0; i < 3; ++i) {
        auto r = c->Get("/healthz");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 503) << "request " << i;
    }
    echo.unavailable = false;
    auto back = c->Get("/healthz");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 200) << testkit::contentOf(dir_ / "error.log");
    nginx_.daemon.reset();
}

}  // namespace
}  // namespace quintora

// The service without its transport, on a SQLite file and a clock the test
// sets: challenge expiry, the purge, the rate limit, the page cache, the
// connection pool and the routing of faults.
#include "service/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "result/json.h"
#include "result/text.h"
#include "seal/crypto.h"
#include "service/checkpoints.h"
#include "service/group_commit.h"
#include "service/issued_challenges.h"
#include "service/metrics.h"
#include "service/protocol.h"
#include "service/rate_limit.h"
#include "service/router.h"
#include "terminal/visible.h"
#include "testing/scratch.h"
#include "testing/service/documents.h"
#include "testing/store/forwarding_connection.h"
#include "testing/support.h"

namespace quintora::service {
namespace {

using nlohmann::json;

// What the service reported, counted.
class Recorder : public Observer {
public:
    void submissionAccepted() override { count("accepted"); }
    void submissionRefused(std::string_view reason) override { count(std::string(reason)); }
    void challenges(ChallengeEvent e, std::int64_t n) override {
        static const char* names[] = {"issued", "redeemed", "expired", "purged"};
        count(names[static_cast<int>(e)], n);
    }
    void storeError(bool retried, std::string_view) override {
        count(retried ? "retried" : "failed");
    }
    std::int64_t operator[](const std::string& what) {
        std::lock_guard lock(m_);
        return counts_[what];
    }

private:
    // Takes the lock itself, so a caller must not hold m_.
    void count(const std::string& what, std::int64_t n = 1) {
        std::lock_guard lock(m_);
        counts_[what] += n;
    }
    std::mutex m_;
    std::map<std::string, std::int64_t> counts_;
};

TEST(RateLimit, EachClientHasABucketRefilledEvenly) {
    RateLimit limit(2);  // two at once, then one every 30 s
    struct Step {
        double at;
        std::string client;
        double wait;
    } steps[] = {
        {0, "a", 0},   {0, "a", 0},  {0, "a", 30}, {0, "b", 0},   {15, "a", 15}, {30, "a", 0},
        {30, "a", 30}, {90, "a", 0}, {90, "a", 0}, {90, "a", 30}, {60, "a", 30},  // a clock that
                                                                                  // steps back
                                                                                  // refills nothing
    };
    // Two takes empty a's bucket. At 15 it holds half a token, so the other half is 15 s away; at
    // 30 it holds one, which is taken. By 90 it is full again with two. A refused take costs
    // nothing, or the wait at 15 would be longer. The offset of 1e9 puts the steps at the size of
    // real clock readings.
    for (const Step& s : steps) {
        EXPECT_DOUBLE_EQ(limit.take(s.client, 1e9 + s.at), s.wait) << s.client << " at " << s.at;
    }
    // A rate of 0 turns the limit off, however many takes come at one instant.
    RateLimit none(0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(none.take("a", 0), 0);
}

TEST(RateLimit, AnIPv6ClientIsItsSlash64) {
    struct Case {
        std::string address, bucket;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"not an address", "not an address"},
    };
    for (const Case& c : cases) EXPECT_EQ(bucketOf(c.address), c.bucket) << c.address;
    RateLimit limit(1);
    EXPECT_EQ(limit.take("2001:db8::1", 0), 0);
    EXPECT_GT(limit.take("2001:db8::ffff:2", 0), 0) << "another address of the same /64";
    EXPECT_EQ(limit.take("2001:db8:0:1::1", 0), 0);
}

TEST(RateLimit, AClientAwayForLongHasAFullBucketNeverMore) {
    RateLimit limit(2);
    limit.take("a", 0);
    limit.take("a", 0);
    const double later = 3600;  // 120 tokens' worth of refill
    EXPECT_EQ(limit.take("a", later), 0);
    EXPECT_EQ(limit.take("a", later), 0);
    EXPECT_DOUBLE_EQ(limit.take("a", later), 30);
}

TEST(RateLimit, AFloodOfNewAddressesIsBoundedAndFreesNoHeldClient) {
    constexpr std::size_t kMost = 100;
    RateLimit limit(2, kMost);
    limit.take("held", 0);
    limit.take("held", 0);
    for (int i = 0; i < 10 * static_cast<int>(kMost); ++i) {
        limit.take("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), 1);
        ASSERT_LE(limit.clients(), kMost);
    }
    EXPECT_GT(limit.take("held", 1), 0) << "the flood reset a client that was held back";
}

class ServiceTest : public ::testing::Test {
protected:
    std::unique_ptr<Service> make(double perMinute = 0, Observer* observer = nullptr) {
        Settings s;
        s.adminTokenSha256 = seal::sha256(kAdminToken);
        s.database = "sqlite:" + dir_ / "results.db";
        s.keys = {testkit::buildKeys()};
        s.challengeTtlSeconds = kTtl;
        s.challengesPerMinute = perMinute;
        s.clock = [this] { return now_; };
        return std::make_unique<Service>(std::move(s), observer ? *observer : observed_);
    }
    store::Challenge challenge(Service& svc, const std::string& client = "127.0.0.1") {
        return challengeFromJson(json::parse(svc.createChallenge(client).body));
    }
    std::string submission(const store::Challenge& c, std::uint64_t score = 100) {
        return submissionText(c.id,
                              testdoc::document(c, {{"cpu.int", {score}}}, testkit::buildKeys()));
    }
    static Reason refusal(const std::function<void()>& call) {
        try {
            call();
        } catch (const Refused& e) {
            return e.reason();
        }
        ADD_FAILURE() << "not refused";
        return Reason::internalError;
    }

    Routed call(Service& svc, std::string_view method, std::string_view target,
                std::string_view body = "", std::string client = "127.0.0.1") {
        static const std::string bearer = std::string("Bearer ") + kAdminToken;
        Request req{method, target, body, std::move(client), [](std::string_view name) {
                        return name == "Authorization" ? std::string_view(bearer)
                                                       : std::string_view();
                    }};
        return route(svc, options_, req, log_);
    }

    static constexpr std::int64_t kTtl = 600;
    static constexpr const char* kAdminToken = "admin-token";
    ServerOptions options_;
    std::vector<std::string> logged_;
    LogSink log_ = [this](std::string_view line) { logged_.emplace_back(line); };
    testkit::ScratchDir dir_{"service"};
    double now_ = 1'800'000'000;
    Recorder observed_;
};

TEST_F(ServiceTest, AChallengeExpiresByTheServicesClock) {
    auto svc = make();
    store::Challenge early = challenge(*svc), late = challenge(*svc);
    EXPECT_EQ(late.expiresAt, static_cast<std::int64_t>(now_) + kTtl);
    // The last second in which the challenge is good; one second later is the expiry time itself,
    // which is refused.
    now_ += kTtl - 1;
    EXPECT_EQ(svc->submit(submission(early)).status, 201);
    now_ += 1;
    EXPECT_EQ(refusal([&] { svc->submit(submission(late)); }), Reason::expiredChallenge);
    EXPECT_EQ(observed_["issued"], 2);
    EXPECT_EQ(observed_["accepted"], 1);
    EXPECT_EQ(observed_["redeemed"], 1);
    EXPECT_EQ(observed_["expired"], 1);
    // The same refusal as the line above, counted by its reason.
    EXPECT_EQ(observed_["expired_challenge"], 1);
}

TEST_F(ServiceTest, ExpiredChallengesArePurgedAnHourLaterUsedOnesStay) {
    auto svc = make();
    store::Challenge used = challenge(*svc);
    std::vector<store::Challenge> unused = {challenge(*svc), challenge(*svc), challenge(*svc)};
    json saved = json::parse(svc->submit(submission(used)).body);
    // The purge is due and runs, but its cutoff is now less 3'600 seconds, which is start + 599.
    // The challenges expire at start + 600, so it deletes none of them.
    now_ += kTtl + 3600 - 1;  // expired, not an hour ago yet
    challenge(*svc);
    EXPECT_EQ(observed_["purged"], 0);
    // Still stored, so the answer is that it expired and not that it is unknown.
    EXPECT_EQ(refusal([&] { svc->submit(submission(unused[0])); }), Reason::expiredChallenge);
    // The last purge was at start + 4'199, so the next is due at start + 4'259, and now is start +
    // 4'260. The cutoff is start + 660, past the expiry of the first four challenges.
    now_ += 61;  // an hour past expiry, and the purge is due again
    challenge(*svc);
    // Three of those four: the used one stays. The challenge issued a minute ago has not expired.
    EXPECT_EQ(observed_["purged"], 3);
    // Once deleted, a challenge can no longer be told from one that was never issued.
    EXPECT_EQ(refusal([&] { svc->submit(submission(unused[1])); }), Reason::unknownChallenge);
    // The result saved with the used challenge is still there after the purge.
    EXPECT_EQ(svc->get(std::to_string(saved["id"].get<int>())).status, 200);
    challenge(*svc);  // within the interval: no second purge
    EXPECT_EQ(observed_["purged"], 3);
}

// Each purge takes as many as were issued since the one before (twice as
// many, to catch up), not a fixed batch: the table stays bounded at any rate.
TEST_F(ServiceTest, ThePurgeKeepsUpWithTheRateOfIssuing) {
    auto svc = make();
    constexpr int kIssued = 1'200;  // more than the smallest batch
    for (int i = 0; i < kIssued; ++i) challenge(*svc);
    now_ += kTtl + 3600 + 61;
    challenge(*svc);
    EXPECT_EQ(observed_["purged"], kIssued);
}

TEST_F(ServiceTest, ChallengesAreLimitedPerClientAddress) {
    auto svc = make(2);
    challenge(*svc, "10.0.0.1");
    challenge(*svc, "10.0.0.1");
    try {
        svc->createChallenge("10.0.0.1");
        ADD_FAILURE() << "a third challenge at once";
    } catch (const Refused& e) {
        EXPECT_EQ(e.reason(), Reason::tooManyRequests);
        // Two a minute is one every 30 seconds, and the bucket was emptied at this same instant.
        EXPECT_EQ(e.retryAfterSeconds(), 30);
    }
    // Another address has a bucket of its own, so the first one's refusals do not touch it.
    challenge(*svc, "10.0.0.2");
    now_ += 30;
    challenge(*svc, "10.0.0.1");
    // Two, one and one were issued; the refused request is not among them.
    EXPECT_EQ(observed_["issued"], 4);
}

// The first header of exactly this name, or an empty string without one, which is why the test
// first asserts that the ETag is not empty.
std::string header(const Reply& r, const std::string& name) {
    for (const auto& [n, v] : r.headers) {
        if (n == name) return v;
    }
    return "";
}

TEST_F(ServiceTest, TheLeaderboardIsCachedUntilTheNextResultAtMostASecond) {
    auto svc = make();
    Reply first = svc->leaderboard();
    std::string etag = header(first, "ETag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(header(first, "Cache-Control"), "no-cache");
    EXPECT_EQ(svc->leaderboard(etag).status, 304);
    EXPECT_EQ(svc->leaderboard("\"other\"").status, 200);

    // Rebuilt at most once a second, however many results arrive.
    now_ += 0.5;
    EXPECT_EQ(svc->submit(submission(challenge(*svc))).status, 201);
    EXPECT_EQ(svc->leaderboard(etag).status, 304);
    now_ += 0.5;
    Reply second = svc->leaderboard(etag);
    EXPECT_EQ(second.status, 200);
    EXPECT_NE(header(second, "ETag"), etag);
    EXPECT_NE(second.body, first.body);

    // A result saved by another process on the same database shows within seconds.
    etag = header(second, "ETag");
    store::Store other(store::openSqlite(dir_ / "results.db"));
    other.save(testdoc::document(testdoc::challenge(), {{"gpu", {7}}}, testkit::buildKeys()));
    EXPECT_EQ(svc->leaderboard(etag).status, 304);
    now_ += 11;
    EXPECT_EQ(svc->leaderboard(etag).status, 200);
}

// Every view of the service over one verified result, one stored unchecked
// with genuine lines and one stored unchecked after an edit: the unchecked
// ones rank nowhere, count for no host's gauges, and show their runs as not
// verified.
TEST_F(ServiceTest, EveryViewLeavesOutOrMarksWhatWasNeverChecked) {
    auto svc = make();
    auto doc = [](const char* host, double factor) {
        result::Document d = testdoc::document(testdoc::challenge(), {{"cpu.int", {100, 110, 105}}},
                                               testkit::buildKeys());
        d.machine["hostname"] = host;
        for (result::Run& r : d.measurements[0].runs) r.values["score"] *= factor;
        result::summarizeRuns(d.measurements[0]);
        return d;
    };
    {
        store::Store s(store::openSqlite(dir_ / "results.db"));
        ASSERT_EQ(s.save(doc("v", 1)), 1);
        ASSERT_EQ(s.save(doc("u", 1), store::Trust::unverified), 2);
        ASSERT_EQ(s.save(doc("x", 10), store::Trust::unverified), 3);
    }
    const std::string board = svc->leaderboard().body;
    EXPECT_EQ(board.find("1,050"), std::string::npos) << board;
    EXPECT_NE(board.find("among the 1 stored results"), std::string::npos) << board;

    const json listed = json::parse(svc->list({}).body)["results"];
    const struct {
        const char* id;
        bool verified;
    } results[] = {{"1", true}, {"2", false}, {"3", false}};
    for (const auto& r : results) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(board.find(std::string("/results/") + r.id + "\"") != std::string::npos,
                  r.verified)
            << board;
        const std::string page = svc->resultPage(r.id).body;
        EXPECT_NE(page.find(r.verified ? ">3 of 3<" : ">0 of 3<"), std::string::npos) << page;
        const json got = json::parse(svc->get(r.id).body);  // kept: the loop reads inside it
        for (const json& run : got["measurements"][0]["runs"]) {
            EXPECT_EQ(run["verified"], r.verified);
        }
        for (const json& l : listed) {
            if (l["id"] == std::stoi(r.id)) {
                EXPECT_EQ(l.value("unverified", false), !r.verified);
            }
        }
    }
    std::set<std::string> hosts;
    for (const auto& family : svc->fleetMetrics()) {
        for (const auto& metric : family.metric) {
            for (const auto& label : metric.label) {
                if (label.name == "host") hosts.insert(label.value);
            }
        }
    }
    EXPECT_EQ(hosts, std::set<std::string>{"v"});
}

TEST_F(ServiceTest, ExtraRoutesAreServedBesideTheServicesOwn) {
    auto svc = make();
    ServerOptions options;
    options.extraGets["/metrics"] = [] { return Reply{200, "text/plain", "up 1\n", {}}; };
    LogSink log = [](std::string_view) {};
    auto call = [&](std::string_view method, std::string_view target) {
        Request req{method, target, "", "127.0.0.1", [](std::string_view) { return ""; }};
        return route(*svc, options, req, log);
    };
    Routed metrics = call("GET", "/metrics");
    EXPECT_EQ(metrics.reply.body, "up 1\n");
    EXPECT_EQ(metrics.route, "/metrics");
    EXPECT_EQ(call("POST", "/metrics").reply.status, 404);
    Routed result = call("GET", "/results/12?x=1");
    EXPECT_EQ(result.route, "/results/ID");  // the pattern, for few distinct values
    EXPECT_EQ(result.path, "/results/12");
    EXPECT_EQ(result.reply.status, 404);
    // Only an overload or a rate limit tells a client when to come back.
    EXPECT_EQ(header(result.reply, "Retry-After"), "");
}

// With a listener of their own, the extra routes are served there and only
// there, and that listener serves nothing else.
TEST_F(ServiceTest, ExtraRoutesOnAListenerOfTheirOwnAreServedThereAlone) {
    auto svc = make();
    ServerOptions beside, apart;
    for (ServerOptions* o : {&beside, &apart}) {
        o->extraGets["/metrics"] = [] { return Reply{200, "text/plain", "up 1\n", {}}; };
    }
    apart.extraListen = ListenAddress{"127.0.0.1", 0};
    const struct {
        const ServerOptions* options;
        bool onExtraListener;
        const char* method;
        const char* target;
        int status;
    } cases[] = {
        {&beside, false, "GET", "/metrics", 200},
        {&beside, false, "GET", "/healthz", 200},
        {&apart, false, "GET", "/metrics", 404},
        {&apart, false, "HEAD", "/metrics", 404},
        {&apart, false, "GET", "/healthz", 200},
        {&apart, true, "GET", "/metrics", 200},
        {&apart, true, "HEAD", "/metrics", 200},
        {&apart, true, "POST", "/metrics", 404},
        {&apart, true, "GET", "/healthz", 404},
        {&apart, true, "GET", "/", 404},
        {&apart, true, "POST", "/api/v1/challenges", 404},
    };
    LogSink log = [](std::string_view) {};
    for (const auto& c : cases) {
        Request req{
            c.method,         c.target, "", "127.0.0.1", [](std::string_view) { return ""; },
            c.onExtraListener};
        EXPECT_EQ(route(*svc, *c.options, req, log).reply.status, c.status)
            << c.method << " " << c.target << (c.options == &apart ? " apart" : " beside")
            << (c.onExtraListener ? " on its own listener" : "");
    }
}

// Each fault is logged once, by the metrics observer where the store's pool
// met it, with what the database said; the router adds no line of its own.
TEST_F(ServiceTest, ADatabaseFaultIs503AndEachFaultLoggedOnce) {
    std::vector<std::string> logged;
    {
        ServiceMetrics metrics([&](std::string_view line) { logged.emplace_back(line); });
        auto svc = make(0, &metrics);
        store::openSqlite(dir_ / "results.db")->execute("DROP TABLE challenges");
        std::vector<std::string> routerLog;
        LogSink log = [&](std::string_view line) { routerLog.emplace_back(line); };
        Request req{"POST", "/api/v1/challenges", "", "127.0.0.1",
                    [](std::string_view) { return ""; }};
        Routed r = route(*svc, ServerOptions{}, req, log);
        EXPECT_EQ(r.reply.status, 503);
        EXPECT_EQ(json::parse(r.reply.body)["error"], "database_unavailable");
        EXPECT_EQ(r.reply.body.find("challenges"), std::string::npos) << "details stay in the log";
        EXPECT_EQ(routerLog, std::vector<std::string>{});
    }  // the metrics' log queue hands on every line
    // Tried once more on a fresh connection, then given up: two faults, a line each.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].find("database error (trying a fresh connection): "), 0u) << logged[0];
    EXPECT_NE(logged[0].find("challenges"), std::string::npos) << logged[0];
    EXPECT_EQ(logged[1].find("database error: "), 0u) << logged[1];
}

TEST_F(ServiceTest, WithTheDatabaseDownMetricsStillServesTheCounters) {
    auto svc = make();
    ServiceMetrics counters;
    counters.submissionAccepted();
    ServerOptions options;
    addMetricsRoute(options, *svc, counters);
    auto scrape = [&] {
        Request req{"GET", "/metrics", "", "127.0.0.1", [](std::string_view) { return ""; }};
        return route(*svc, options, req, [](std::string_view) {}).reply;
    };
    store::Store(store::openSqlite(dir_ / "results.db"))
        .save(testdoc::document(testdoc::challenge(), {{"gpu", {7}}}, testkit::buildKeys()));
    Reply up = scrape();
    EXPECT_NE(up.body.find("\nquintora_fleet_up 1\n"), std::string::npos) << up.body;
    EXPECT_NE(up.body.find("\nquintora_fleet_last_result"), std::string::npos) << up.body;
    store::openSqlite(dir_ / "results.db")->execute("DROP TABLE results");
    Reply down = scrape();
    EXPECT_EQ(down.status, 200);
    EXPECT_NE(down.body.find("\nquintora_fleet_up 0\n"), std::string::npos) << down.body;
    EXPECT_NE(down.body.find("\nquintora_results_stored_total 1\n"), std::string::npos);
    EXPECT_EQ(down.body.find("quintora_fleet_last"), std::string::npos);
}

// The service's SQLite connections leave copying the log back to a thread of
// the pool's, which does it after their commits: the database file grows
// while the service runs, not only when the last connection closes.
TEST(StorePool, SqliteCommitsLeaveCopyingTheLogBackToAThreadOfItsOwn) {
    testkit::ScratchDir dir("pool");
    const std::filesystem::path db = dir / "r.db";
    StorePool pool("sqlite:" + db.string(), 2);
    auto autoCopy = [](store::Store& s) {
        return std::get<std::int64_t>(
            s.connection().query("PRAGMA wal_autocheckpoint").at(0).at(0));
    };
    EXPECT_EQ(pool.with(autoCopy), 0);
    const auto before = std::filesystem::file_size(db);
    for (int i = 0; i < 300; ++i) {
        pool.write([&](store::Store& s) {
            s.addChallenge(testdoc::challenge());
            return 0;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::filesystem::file_size(db) <= before &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(std::filesystem::file_size(db), before);
    // A pool made for a test of its own keeps SQLite's own copying.
    StorePool own([&] { return std::make_unique<store::Store>(store::openSqlite(db)); }, 1);
    EXPECT_EQ(own.with(autoCopy), 1000);
}

// The log is copied back after commits, at most one copy per pause, and an
// idle service copies nothing. A slow machine can only make fewer copies.
TEST(Checkpoints, CopyOnlyWhatCommitsLeftAtMostOncePerPause) {
    testkit::ScratchDir dir("checkpoints");
    std::atomic<int> copies = 0;
    Checkpoints checkpoints(
        std::make_unique<store::Store>(std::make_unique<testkit::ForwardingConnection>(
            store::openSqlite(dir / "r.db"),
            [&](std::string_view sql) {
                if (sql.starts_with("PRAGMA wal_checkpoint")) ++copies;
            })),
        Observer::none());
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(700)); };
    settle();
    EXPECT_EQ(copies, 0);
    checkpoints.committed();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (copies == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settle();
    EXPECT_EQ(copies, 1);
}

TEST(StorePool, AFailedConnectionIsDroppedAndTheCallTriedOnAFreshOne) {
    testkit::ScratchDir dir("pool");
    int opened = 0;
    Recorder observed;
    StorePool pool(
        [&] {
            ++opened;
            return std::make_unique<store::Store>(store::openSqlite(dir / "r.db"));
        },
        4, observed);
    EXPECT_EQ(opened, 1);
    // Fails on the connection it was given, succeeds on the fresh one.
    int calls = 0;
    EXPECT_EQ(pool.with([&](store::Store&) {
        if (++calls == 1) throw store::StoreError("connection lost");
        return 7;
    }),
              7);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(observed["retried"], 1);
    // The fresh one is kept for the next call.
    pool.with([](store::Store&) { return 0; });
    EXPECT_EQ(opened, 2);
    // A refusal, or a statement's own fault, leaves the connection as good as
    // before, and is not tried again.
    calls = 0;
    EXPECT_THROW(pool.with([&](store::Store&) -> int {
        ++calls;
        throw Refused(Reason::notFound, "x");
    }),
                 Refused);
    EXPECT_THROW(pool.with([&](store::Store&) -> int {
        ++calls;
        throw store::StatementError("a text the database cannot hold");
    }),
                 store::StatementError);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(observed["failed"], 1);
    EXPECT_EQ(observed["retried"], 1);
    pool.with([](store::Store&) { return 0; });
    EXPECT_EQ(opened, 2);
    // A call that fails on a fresh connection too is given up, and neither
    // connection is handed out again.
    EXPECT_THROW(pool.with([](store::Store&) -> int { throw store::StoreError("down"); }),
                 store::StoreError);
    EXPECT_EQ(opened, 3);
    EXPECT_EQ(observed["failed"], 2);
    pool.with([](store::Store&) { return 0; });
    EXPECT_EQ(opened, 4);
}

// A SQLite connection that counts its commits and lets the test act after each
// statement.
class Watched final : public store::Connection {
public:
    // The counter and the callback are held by reference and must outlive the connection.
    Watched(std::unique_ptr<store::Connection> inner, std::atomic<int>& commits,
            const std::function<void(std::string_view)>& after)
        : inner_(std::move(inner)), commits_(commits), after_(after) {}
    // Passed through, because the pool reads the dialect to learn whether it is on SQLite.
    std::string_view dialect() const override { return inner_->dialect(); }
    std::vector<store::Row> query(std::string_view sql,
                                  const std::vector<store::Value>& params) override {
        auto rows = inner_->query(sql, params);
        // Runs after the statement but before its transaction is committed, so a callback that
        // blocks here keeps the transaction open.
        after_(sql);
        return rows;
    }
    std::int64_t execute(std::string_view sql, const std::vector<store::Value>& params) override {
        auto n = inner_->execute(sql, params);
        after_(sql);
        return n;
    }
    void begin() override { inner_->begin(); }
    void commit() override {
        inner_->commit();
        // Counted after the inner commit, so one that throws is not counted.
        ++commits_;
    }
    void rollback() override { inner_->rollback(); }
    int schemaVersion() override { return inner_->schemaVersion(); }
    void setSchemaVersion(int v) override { inner_->setSchemaVersion(v); }

private:
    std::unique_ptr<store::Connection> inner_;
    std::atomic<int>& commits_;
    const std::function<void(std::string_view)>& after_;
};

// One submission holds the write gate until `others` more wait behind it;
// then they are written, as a group. Their outcomes, in order; a null id for
// one that failed.
struct Grouped {
    std::vector<std::optional<std::int64_t>> ids;
    int commits = 0;
};

Grouped redeemBehindOne(const std::vector<result::Document>& docs) {
    testkit::ScratchDir dir("group");
    std::atomic<int> commits = 0;
    std::atomic<bool> holding = false, held = false;
    GroupCommit* gc = nullptr;
    std::function<void(std::string_view)> after = [&](std::string_view sql) {
        if (!sql.starts_with("UPDATE challenges") || held.exchange(true)) return;
        holding = true;
        while (gc->waiting() + 1 < docs.size()) std::this_thread::yield();
    };
    StorePool pool(
        [&] {
            return std::make_unique<store::Store>(
                std::make_unique<Watched>(store::openSqlite(dir / "r.db"), commits, after));
        },
        8);
    GroupCommit commits_(pool);
    gc = &commits_;
    std::vector<store::Challenge> challenges;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        challenges.push_back(testdoc::challenge());
        pool.write([&](store::Store& s) {
            s.addChallenge(challenges.back());
            return 0;
        });
    }
    commits = 0;
    Grouped out;
    out.ids.resize(docs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        threads.emplace_back([&, i] {
            try {
                store::Redeemed r =
                    gc->redeem(challenges[i].id, challenges[i].createdAt, store::prepare(docs[i]));
                if (r.outcome == store::Redeem::saved) out.ids[i] = r.id;
            } catch (const store::StoreError&) {
            }
        });
        if (i == 0) {
            while (!holding) std::this_thread::yield();  // the first holds the gate
        }
    }
    for (auto& t : threads) t.join();
    out.commits = commits;
    return out;
}

// Commits, then once armed loses the acknowledgement of one commit, as when
// the database's reply to COMMIT is cut.
class LosesAnAcknowledgement final : public store::Connection {
public:
    LosesAnAcknowledgement(std::unique_ptr<store::Connection> inner, std::atomic<bool>& armed)
        : inner_(std::move(inner)), armed_(armed) {}
    std::string_view dialect() const override { return inner_->dialect(); }
    std::vector<store::Row> query(std::string_view sql,
                                  const std::vector<store::Value>& params) override {
        return inner_->query(sql, params);
    }
    std::int64_t execute(std::string_view sql, const std::vector<store::Value>& params) override {
        return inner_->execute(sql, params);
    }
    void begin() override { inner_->begin(); }
    void commit() override {
        inner_->commit();
        if (armed_.exchange(false)) throw store::StoreError("server closed the connection");
    }
    void rollback() override { inner_->rollback(); }
    int schemaVersion() override { return inner_->schemaVersion(); }
    void setSchemaVersion(int v) override { inner_->setSchemaVersion(v); }

private:
    std::unique_ptr<store::Connection> inner_;
    std::atomic<bool>& armed_;
};

// The retry on a fresh connection finds the challenge used by the very result
// it saved: that result, not a refusal. Other lines under it are still refused.
TEST(GroupCommit, ASubmissionWhoseCommitWentUnacknowledgedGetsItsResult) {
    testkit::ScratchDir dir("group");
    std::atomic<bool> armed = false;
    Recorder observed;
    StorePool pool(
        [&] {
            return std::make_unique<store::Store>(
                std::make_unique<LosesAnAcknowledgement>(store::openSqlite(dir / "r.db"), armed));
        },
        2, observed);
    GroupCommit commits(pool);
    store::Challenge c = testdoc::challenge();
    pool.write([&](store::Store& s) {
        s.addChallenge(c);
        return 0;
    });
    const result::Document doc = testdoc::document(c, {{"cpu.int", {100}}}, testkit::buildKeys());
    armed = true;
    store::Redeemed r = commits.redeem(c.id, c.createdAt, store::prepare(doc));
    EXPECT_EQ(r.outcome, store::Redeem::savedBefore);
    EXPECT_EQ(observed["retried"], 1);
    pool.with([&](store::Store& s) {
        EXPECT_EQ(s.count(), 1);
        EXPECT_TRUE(s.load(r.id));
        return 0;
    });
    const result::Document other = testdoc::document(c, {{"cpu.int", {200}}}, testkit::buildKeys());
    EXPECT_EQ(commits.redeem(c.id, c.createdAt, store::prepare(other)).outcome,
              store::Redeem::used);
}

TEST(GroupCommit, SubmissionsWaitingTogetherShareOneTransaction) {
    std::vector<result::Document> docs;
    for (std::uint64_t i = 0; i < 9; ++i) {
        docs.push_back(testdoc::document(testdoc::challenge(), {{"cpu.int", {100 + i}}},
                                         testkit::buildKeys()));
    }
    Grouped g = redeemBehindOne(docs);
    EXPECT_EQ(g.commits, 2);  // the first alone, then the eight that waited
    std::set<std::int64_t> ids;
    for (const auto& id : g.ids) {
        ASSERT_TRUE(id);
        ids.insert(*id);
    }
    // The set drops duplicates, so equal sizes prove that no two submissions were given the same
    // id.
    EXPECT_EQ(ids.size(), docs.size());
}

TEST(GroupCommit, ADocumentTheStoreRefusesFailsOnlyItself) {
    std::vector<result::Document> docs;
    for (std::uint64_t i = 0; i < 4; ++i) {
        docs.push_back(testdoc::document(testdoc::challenge(), {{"cpu.int", {100 + i}}},
                                         testkit::buildKeys()));
    }
    // The lines of another in the group: the store keeps them once, under
    // whichever joined the group first.
    docs[2] = docs[1];
    Grouped g = redeemBehindOne(docs);
    EXPECT_TRUE(g.ids[0] && g.ids[3]);
    EXPECT_NE(g.ids[1].has_value(), g.ids[2].has_value());
}

// Bytes a client chooses where it chooses them, in requests of every route:
// each is answered, none with a fault of the service, and every reply is
// UTF-8 (JSON under /api/). Seeded, so that a failure repeats.
TEST_F(ServiceTest, HostileBytesAnywhereInARequestAreRefusedNotFatal) {
    auto svc = make(1);  // a second challenge is refused, naming the client
    options_.trustedProxy = "10.0.0.1";
    std::mt19937 random(20'270'102);
    auto junk = [&] {
        std::string text;
        for (int n = static_cast<int>(random() % 24); n > 0; --n) {
            char byte = static_cast<char>(random() % 256);
            static const char* hex = "0123456789abcdef";
            if (random() % 2 == 0) {
                text += byte;
            } else {
                text += {'%', hex[(byte >> 4) & 15], hex[byte & 15]};
            }
        }
        return text;
    };
    struct Shape {
        const char* method;
        std::string (*target)(const std::string& junk);
        bool junkBody, junkForwardedFor;
    } shapes[] = {
        {"GET", [](const std::string& j) { return "/api/v1/results?measurement=" + j; }, false,
         false},
        {"GET", [](const std::string& j) { return "/api/v1/results?processor_model=" + j; }, false,
         false},
        {"GET", [](const std::string& j) { return "/api/v1/results?" + j + "=" + j; }, false,
         false},
        {"GET", [](const std::string& j) { return "/api/v1/results/" + j; }, false, false},
        {"HEAD", [](const std::string& j) { return "/api/v1/results/" + j; }, false, false},
        {"DELETE", [](const std::string& j) { return "/api/v1/results/" + j; }, false, false},
        {"GET", [](const std::string& j) { return "/results/" + j; }, false, false},
        {"GET", [](const std::string& j) { return "/" + j; }, false, false},
        {"POST", [](const std::string&) { return std::string("/api/v1/results"); }, true, false},
        {"POST", [](const std::string&) { return std::string("/api/v1/challenges"); }, false, true},
    };
    for (const Shape& shape : shapes) {
        for (int i = 0; i < 200; ++i) {
            const std::string target = shape.target(junk()), body = shape.junkBody ? junk() : "";
            const std::string client =
                clientAddress("10.0.0.1", "10.0.0.1", shape.junkForwardedFor ? junk() : "");
            Routed r = call(*svc, shape.method, target, body, client);
            // Shown escaped, as the service would log it.
            const std::string shown = std::string(shape.method) + " " + terminal::visible(target);
            ASSERT_LT(r.reply.status, 500) << shown << " " << terminal::visible(r.reply.body);
            ASSERT_TRUE(result::isUtf8(r.reply.body)) << shown;
            if (r.path.starts_with("/api/")) {
                ASSERT_TRUE(json::accept(r.reply.body)) << shown;
            }
        }
    }
    EXPECT_TRUE(logged_.empty()) << logged_[0];
}

// The requests that ended the process: each is refused before any query, its
// bytes escaped in the message.
TEST_F(ServiceTest, AParameterWithANulOrBytesOutsideUtf8IsABadRequest) {
    auto svc = make();
    struct Case {
        const char *method, *target;
        int status;
        std::string shown;  // in the message
    } cases[] = {
        {"GET", "/api/v1/results?measurement=%ff", 400, "\\\\xff"},
        {"GET", "/api/v1/results?measurement=cpu.int%c3", 400, "cpu.int\\\\xc3"},
        {"GET", "/api/v1/results?processor_model=%ff", 400, "\\\\xff"},
        {"GET", "/api/v1/results?processor_model=Debian%00", 400, "Debian\\\\x00"},
        {"GET", "/api/v1/results?%ff=1", 400, "\\\\xff"},
        {"GET", "/api/v1/results/%ff", 400, "\\\\xff"},
        {"HEAD", "/api/v1/results/%ff", 400, "\\\\xff"},
        {"DELETE", "/api/v1/results/%ff", 400, "\\\\xff"},
        {"GET", "/results/%ff", 400, "\\xff"},
        {"GET", "/api/v1/results/%e2%82%ac%0a", 404, "\u20ac\\\\n"},  // UTF-8, but not an id
        {"GET", "/api/v1/results?processor_model=%e2%82%ac", 200, ""},
    };
    for (const Case& c : cases) {
        Routed r = call(*svc, c.method, c.target);
        EXPECT_EQ(r.reply.status, c.status) << c.target << ": " << r.reply.body;
        EXPECT_NE(r.reply.body.find(c.shown), std::string::npos)
            << c.target << ": " << r.reply.body;
    }
    EXPECT_TRUE(logged_.empty()) << "refused before the database: " << logged_[0];
    EXPECT_EQ(observed_["failed"], 0);
}

// Whatever a route throws, the worker answers 500 and logs it.
TEST_F(ServiceTest, AnyFaultWhileAnsweringIsA500AndLogged) {
    auto svc = make();
    options_.extraGets["/std"] = []() -> Reply { throw std::logic_error("broken \xff"); };
    options_.extraGets["/other"] = []() -> Reply { throw 7; };
    for (const char* path : {"/std", "/other"}) {
        logged_.clear();
        Routed r = call(*svc, "GET", path);
        EXPECT_EQ(r.reply.status, 500) << path;
        EXPECT_EQ(r.reply.body.find("broken"), std::string::npos) << "details stay in the log";
        ASSERT_EQ(logged_.size(), 1u) << path;
        EXPECT_NE(logged_[0].find("internal error"), std::string::npos) << logged_[0];
    }
}

// From the second it expires a challenge is the database's to answer for:
// one another service of the fleet purged is unknown, not expired.
TEST_F(ServiceTest, FromItsExpiryAChallengeIsAnsweredForByTheDatabase) {
    auto svc = make();
    const store::Challenge c = challenge(*svc);
    store::Store db(store::openDatabase("sqlite:" + dir_ / "results.db"));
    db.connection().execute("DELETE FROM challenges WHERE id = $1", {c.id});
    now_ += kTtl;
    EXPECT_EQ(refusal([&] { svc->submit(submission(c)); }), Reason::unknownChallenge);
}

TEST(IssuedChallenges, HoldsTheNewestItIssued) {
    IssuedChallenges issued(3);
    for (const char* id : {"a", "b", "c", "d"}) issued.add({id, std::string("n-") + id, 0, 10, 6});
    EXPECT_FALSE(issued.find("a"));  // the oldest made room
    ASSERT_TRUE(issued.find("b"));
    EXPECT_EQ(issued.find("b")->nonce, "n-b");
    EXPECT_EQ(issued.size(), 3u);
    issued.add({"e", "n-e", 0, 10, 6});
    EXPECT_FALSE(issued.find("b"));
    EXPECT_TRUE(issued.find("c") && issued.find("d") && issued.find("e"));
    IssuedChallenges none(0);
    none.add({"a", "n-a", 0, 10, 6});
    EXPECT_FALSE(none.find("a"));
}

// A submission for a challenge this service issued is checked against what it
// issued, with no query before its write: a nonce changed in the database
// since does not count. One issued by another service of the fleet is read
// from the database.
TEST_F(ServiceTest, AChallengeItIssuedIsKnownWithoutTheDatabaseOneIssuedElsewhereIsReadThere) {
    auto svc = make();
    const store::Challenge mine = challenge(*svc);
    store::Store db(store::openDatabase("sqlite:" + dir_ / "results.db"));
    db.connection().execute("UPDATE challenges SET nonce = 'changed' WHERE id = $1", {mine.id});
    EXPECT_EQ(svc->submit(submission(mine)).status, 201);
    const store::Challenge elsewhere{"another-services-challenge", "n-x",
                                     static_cast<std::int64_t>(now_),
                                     static_cast<std::int64_t>(now_) + kTtl, 6};
    db.addChallenge(elsewhere);
    EXPECT_EQ(svc->submit(submission(elsewhere)).status, 201);
}

TEST_F(ServiceTest, AnExpiredChallengeIs410) {
    auto svc = make();
    std::string body = submission(challenge(*svc));
    now_ += kTtl;
    Routed r = call(*svc, "POST", "/api/v1/results", body);
    EXPECT_EQ(r.reply.status, 410);
    EXPECT_EQ(json::parse(r.reply.body)["error"], "expired_challenge");
}

TEST(Router, QueriesAndClientAddresses) {
    Query q = parseQuery("processor_model=Test%20CPU+3000&limit=5&limit=6&&flag&bad=%zz%4");
    EXPECT_EQ(q.at("processor_model"), "Test CPU 3000");
    EXPECT_EQ(q.at("limit"), "5");  // the first value counts
    EXPECT_EQ(q.at("flag"), "");
    EXPECT_EQ(q.at("bad"), "%zz%4");

    struct Case {
        std::string peer, proxy, forwarded, client;
    } cases[] = {
        {"10.0.0.9", "", "1.2.3.4", "10.0.0.9"},          // no proxy trusted
        {"10.0.0.9", "10.0.0.1", "1.2.3.4", "10.0.0.9"},  // not the trusted proxy
        {"10.0.0.1", "10.0.0.1", "1.2.3.4", "1.2.3.4"},   // the proxy names the client
        {"10.0.0.1", "10.0.0.1", "6.6.6.6, 7.7.7.7,1.2.3.4 ",
         "1.2.3.4"},                                              // a client's own entry is ignored
        {"10.0.0.1", "10.0.0.1", "", "10.0.0.1"},                 // the proxy said nothing
        {"10.0.0.1", "10.0.0.1", "1.2.3.4, \xff", "10.0.0.1"},    // not an address
        {"10.0.0.1", "10.0.0.1", "1.2.3.4, evil-7", "10.0.0.1"},  // nor this
        {"10.0.0.1", "10.0.0.1", "2001:db8::0:1", "2001:db8::1"},  // as the service writes it
        {"::1", "::1", "1.2.3.4, [2001:db8::1]", "::1"},           // no brackets in the header
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clientAddress(c.peer, c.proxy, c.forwarded), c.client) << c.forwarded;
    }
}

}  // namespace
}  // namespace quintora::service

// The service without its transport, on a SQLite file and a clock the test
// sets: challenge expiry, the purge, the rate limit, the page cache, the
// connection pool and the routing of faults.
#include "service/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "result/json.h"
#include "service/group_commit.h"
#include "service/metrics.h"
#include "service/protocol.h"
#include "service/rate_limit.h"
#include "service/router.h"
#include "testing/scratch.h"
#include "testing/service/documents.h"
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
    void storeError(bool retried) override { count(retried ? "retried" : "failed"); }
    std::int64_t operator[](const std::string& what) {
        std::lock_guard lock(m_);
        return counts_[what];
    }

private:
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
    for (const Step& s : steps) {
        EXPECT_DOUBLE_EQ(limit.take(s.client, 1e9 + s.at), s.wait) << s.client << " at " << s.at;
    }
    RateLimit none(0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(none.take("a", 0), 0);
}

class ServiceTest : public ::testing::Test {
protected:
    std::unique_ptr<Service> make(double perMinute = 0) {
        Settings s;
        s.database = "sqlite:" + dir_ / "results.db";
        s.keys = {testkit::buildKeys()};
        s.challengeTtlSeconds = kTtl;
        s.challengesPerMinute = perMinute;
        s.clock = [this] { return now_; };
        return std::make_unique<Service>(std::move(s), observed_);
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

    static constexpr std::int64_t kTtl = 600;
    testkit::ScratchDir dir_{"service"};
    double now_ = 1'800'000'000;
    Recorder observed_;
};

TEST_F(ServiceTest, AChallengeExpiresByTheServicesClock) {
    auto svc = make();
    store::Challenge early = challenge(*svc), late = challenge(*svc);
    EXPECT_EQ(late.expiresAt, static_cast<std::int64_t>(now_) + kTtl);
    now_ += kTtl - 1;
    EXPECT_EQ(svc->submit(submission(early)).status, 201);
    now_ += 1;
    EXPECT_EQ(refusal([&] { svc->submit(submission(late)); }), Reason::expiredChallenge);
    EXPECT_EQ(observed_["issued"], 2);
    EXPECT_EQ(observed_["accepted"], 1);
    EXPECT_EQ(observed_["redeemed"], 1);
    EXPECT_EQ(observed_["expired"], 1);
    EXPECT_EQ(observed_["expired_challenge"], 1);
}

TEST_F(ServiceTest, ExpiredChallengesArePurgedAnHourLaterUsedOnesStay) {
    auto svc = make();
    store::Challenge used = challenge(*svc);
    std::vector<store::Challenge> unused = {challenge(*svc), challenge(*svc), challenge(*svc)};
    json saved = json::parse(svc->submit(submission(used)).body);
    now_ += kTtl + 3600 - 1;  // expired, not an hour ago yet
    challenge(*svc);
    EXPECT_EQ(observed_["purged"], 0);
    EXPECT_EQ(refusal([&] { svc->submit(submission(unused[0])); }), Reason::expiredChallenge);
    now_ += 61;  // an hour past expiry, and the purge is due again
    challenge(*svc);
    EXPECT_EQ(observed_["purged"], 3);
    EXPECT_EQ(refusal([&] { svc->submit(submission(unused[1])); }), Reason::unknownChallenge);
    EXPECT_EQ(svc->get(std::to_string(saved["id"].get<int>())).status, 200);
    challenge(*svc);  // within the interval: no second purge
    EXPECT_EQ(observed_["purged"], 3);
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
        EXPECT_EQ(e.retryAfterSeconds(), 30);
    }
    challenge(*svc, "10.0.0.2");
    now_ += 30;
    challenge(*svc, "10.0.0.1");
    EXPECT_EQ(observed_["issued"], 4);
}

std::string header(const Reply& r, const std::string& name) {
    for (const auto& [n, v] : r.headers) {
        if (n == name) return v;
    }
    return "";
}

TEST_F(ServiceTest, TheLeaderboardIsCachedUntilTheNextResult) {
    auto svc = make();
    Reply first = svc->leaderboard();
    std::string etag = header(first, "ETag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(header(first, "Cache-Control"), "no-cache");
    EXPECT_EQ(svc->leaderboard(etag).status, 304);
    EXPECT_EQ(svc->leaderboard("\"other\"").status, 200);

    EXPECT_EQ(svc->submit(submission(challenge(*svc))).status, 201);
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
}

TEST_F(ServiceTest, ADatabaseFaultIs503AndLogged) {
    auto svc = make();
    store::openSqlite(dir_ / "results.db")->execute("DROP TABLE challenges");
    std::vector<std::string> logged;
    LogSink log = [&](std::string_view line) { logged.emplace_back(line); };
    Request req{"POST", "/api/v1/challenges", "", "127.0.0.1", [](std::string_view) { return ""; }};
    Routed r = route(*svc, ServerOptions{}, req, log);
    EXPECT_EQ(r.reply.status, 503);
    EXPECT_EQ(json::parse(r.reply.body)["error"], "database_unavailable");
    EXPECT_EQ(r.reply.body.find("challenges"), std::string::npos) << "details stay in the log";
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("database error"), std::string::npos);
    // Tried once more on a fresh connection, then given up.
    EXPECT_EQ(observed_["retried"], 1);
    EXPECT_EQ(observed_["failed"], 1);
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
    // A refusal leaves the connection as good as before.
    EXPECT_THROW(pool.with([](store::Store&) -> int { throw Refused(Reason::notFound, "x"); }),
                 Refused);
    pool.with([](store::Store&) { return 0; });
    EXPECT_EQ(opened, 2);
    // A call that fails on a fresh connection too is given up, and neither
    // connection is handed out again.
    EXPECT_THROW(pool.with([](store::Store&) -> int { throw store::StoreError("down"); }),
                 store::StoreError);
    EXPECT_EQ(opened, 3);
    EXPECT_EQ(observed["failed"], 1);
    pool.with([](store::Store&) { return 0; });
    EXPECT_EQ(opened, 4);
}

// A SQLite connection that counts its commits and lets the test act after each
// statement.
class Watched final : public store::Connection {
public:
    Watched(std::unique_ptr<store::Connection> inner, std::atomic<int>& commits,
            const std::function<void(std::string_view)>& after)
        : inner_(std::move(inner)), commits_(commits), after_(after) {}
    std::string_view dialect() const override { return inner_->dialect(); }
    std::vector<store::Row> query(std::string_view sql,
                                  const std::vector<store::Value>& params) override {
        auto rows = inner_->query(sql, params);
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
                store::Redeemed r = gc->redeem(challenges[i].id, challenges[i].createdAt, docs[i]);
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
    EXPECT_EQ(ids.size(), docs.size());
}

TEST(GroupCommit, ADocumentTheStoreRefusesFailsOnlyItself) {
    std::vector<result::Document> docs;
    for (std::uint64_t i = 0; i < 4; ++i) {
        docs.push_back(testdoc::document(testdoc::challenge(), {{"cpu.int", {100 + i}}},
                                         testkit::buildKeys()));
    }
    // Not a number: it would not read back, so the store refuses to save it.
    docs[2].measurements[0].runs[0].durationSeconds = std::nan("");
    Grouped g = redeemBehindOne(docs);
    EXPECT_TRUE(g.ids[0] && g.ids[1] && g.ids[3]);
    EXPECT_FALSE(g.ids[2]);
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
         "1.2.3.4"},                               // a client's own entry is ignored
        {"10.0.0.1", "10.0.0.1", "", "10.0.0.1"},  // the proxy said nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clientAddress(c.peer, c.proxy, c.forwarded), c.client) << c.forwarded;
    }
}

}  // namespace
}  // namespace quintora::service

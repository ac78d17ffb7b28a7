// The service without its transport, on a SQLite file and a clock the test
// sets: challenge expiry, the purge, the rate limit, the page cache, the
// connection pool and the routing of faults.
#include "service/service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "result/json.h"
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
        s.keys = testkit::buildKeys();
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

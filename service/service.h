#pragma once
// The results service without its HTTP transport: each request becomes one
// call that returns the reply or throws Refused. All state is in the database,
// so any number of these, in any number of processes, can share one.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "seal/keyfile.h"
#include "service/clock.h"
#include "service/fleet_metrics.h"
#include "service/group_commit.h"
#include "service/issued_challenges.h"
#include "service/observer.h"
#include "service/rate_limit.h"
#include "service/store_pool.h"

namespace quintora::service {

struct Settings {
    std::string database;  // "sqlite:PATH" or "postgresql://..."
    // What submitted lines are verified with: a result verifies when every line
    // of it does under one of them (the first names what is wrong otherwise).
    std::vector<keys::KeyFile> keys;
    std::int64_t challengeTtlSeconds = 30 * 60;
    int maxRuns = 6;  // per measurement, 1 to kMaxRunsLimit
    // The 32 bytes of SHA-256 of the admin token; empty: DELETE is disabled.
    std::string adminTokenSha256;
    int connections = 16;  // database connections, one per worker thread
    // Challenges each client address may take per minute (a bucket of this
    // many, refilled evenly); 0: no limit.
    double challengesPerMinute = 60;
    Clock clock = systemClock();  // all the service's time, so that tests can set it
};

struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Query parameters by name (the first value of each).
using Query = std::map<std::string, std::string, std::less<>>;

class Service {
public:
    // Opens and migrates the database; throws store::StoreError (NewerSchemaError
    // for a database of a newer quintora), so that a bad --db fails the start.
    // Events go to `observer`, which must outlive the service.
    explicit Service(Settings settings, Observer& observer = Observer::none());

    // POST /api/v1/challenges from `client` (its address, for the rate limit).
    Reply createChallenge(std::string_view client);
    Reply submit(std::string_view body);                                // POST /api/v1/results
    Reply list(const Query& query);                                     // GET /api/v1/results
    Reply get(std::string_view id);                                     // GET /api/v1/results/ID
    Reply remove(std::string_view id, std::string_view authorization);  // DELETE ...
    // GET /: 304 when `ifNoneMatch` is the current page's ETag.
    Reply leaderboard(std::string_view ifNoneMatch = "");
    Reply resultPage(std::string_view id);  // GET /results/ID
    Reply health();                         // GET /healthz

    // The fleet's gauges from the stored results, for GET /metrics.
    std::vector<prometheus::MetricFamily> fleetMetrics();

    Observer& observer() const { return observer_; }

private:
    struct CachedPage {
        std::string body, etag;
        std::uint64_t generation = 0;
        double builtAt = 0;
    };

    bool authorized(std::string_view authorization) const;
    std::int64_t now() const;
    void purgeIfDue(std::int64_t now);
    Reply redeem(std::string_view body);
    std::optional<store::Challenge> challengeFor(const std::string& id, std::int64_t now);
    std::shared_ptr<const CachedPage> currentLeaderboard();
    std::shared_ptr<const CachedPage> cachedLeaderboard();
    std::string buildLeaderboard();

    const Settings settings_;
    Observer& observer_;
    StorePool pool_;
    GroupCommit commits_;
    RateLimit challengeLimit_;
    IssuedChallenges issued_;
    std::atomic<std::int64_t> nextPurge_ = 0;
    std::atomic<std::int64_t> issuedSincePurge_ = 0;  // by this process
    // Counts the changes to the stored results; a cached page of another count is stale.
    std::atomic<std::uint64_t> generation_ = 0;
    std::mutex building_;   // held while one request builds the page
    std::mutex pageMutex_;  // guards leaderboard_
    std::shared_ptr<const CachedPage> leaderboard_;
    FleetMetrics fleet_;
};

}  // namespace quintora::service

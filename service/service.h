#pragma once
// The results service without its HTTP transport: each request becomes one
// call that returns the reply or throws Refused. All state is in the database,
// so any number of these, in any number of processes, can share one.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "seal/keyfile.h"
#include "service/fleet_metrics.h"
#include "service/metrics.h"
#include "service/store_pool.h"

namespace quintora::service {

struct Settings {
    std::string database;  // "sqlite:PATH" or "postgresql://..."
    keys::KeyFile keys;    // what every submitted line is verified with
    std::int64_t challengeTtlSeconds = 30 * 60;
    int maxRuns = 6;  // per measurement, 1 to kMaxRunsLimit
    // The 32 bytes of SHA-256 of the admin token; empty: DELETE is disabled.
    std::string adminTokenSha256;
    int connections = 16;  // database connections, one per worker thread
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
    explicit Service(Settings settings);

    Reply createChallenge();                                            // POST /api/v1/challenges
    Reply submit(std::string_view body);                                // POST /api/v1/results
    Reply list(const Query& query);                                     // GET /api/v1/results
    Reply get(std::string_view id);                                     // GET /api/v1/results/ID
    Reply remove(std::string_view id, std::string_view authorization);  // DELETE ...
    Reply leaderboard();                                                // GET /
    Reply resultPage(std::string_view id);                              // GET /results/ID
    Reply health();                                                     // GET /healthz
    Reply metrics();                                                    // GET /metrics

    // What the transport counts about requests, connections and submissions.
    ServiceMetrics& counters() { return counters_; }

private:
    bool authorized(std::string_view authorization) const;

    const Settings settings_;
    StorePool pool_;
    ServiceMetrics counters_;
    FleetMetrics fleet_;
};

}  // namespace quintora::service

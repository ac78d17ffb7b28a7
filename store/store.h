#pragma once
// Results kept in a database: the local store behind history, show and compare,
// and the service's storage. One schema and one set of forward migrations for
// both dialects, run when the store is opened.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result/model.h"
#include "store/connection.h"

namespace quintora::store {

// One stored result in a listing.
struct Listed {
    std::int64_t id = 0;
    std::string started;  // ISO 8601, UTC
    std::string hostName;
    std::string processorModel;
    // Median per measurement metric: "cpu.int", "mem", "disk.write", "disk.read", ...
    std::map<std::string, double> medians;
};

struct Filter {
    std::optional<std::string> measurement;     // only results that have this measurement
    std::optional<std::string> processorModel;  // exact match
    int limit = 20;
    std::optional<std::int64_t> beforeId;  // paging: ids below this one, newest first
};

// A checksum challenge of the results service.
struct Challenge {
    std::string id;
    std::string nonce;
    std::int64_t createdAt = 0;  // Unix seconds
    std::int64_t expiresAt = 0;  // Unix seconds
    int maxRuns = 0;             // most runs per measurement a result may carry
};

enum class Redeem { saved, unknown, expired, used };

struct Redeemed {
    Redeem outcome = Redeem::unknown;
    std::int64_t id = 0;  // the stored result, when saved
};

class Store {
public:
    // Migrates the database forward in one transaction per version; throws
    // NewerSchemaError (database untouched) for a schema newer than this program's.
    explicit Store(std::unique_ptr<Connection> connection);

    // Saves a result with all its runs in one transaction; returns its id.
    std::int64_t save(const result::Document& doc);
    // The document exactly as saved (the runner's JSON for it), or nullopt.
    std::optional<result::Document> load(std::int64_t id);
    // Newest first.
    std::vector<Listed> list(const Filter& filter);
    // False when there was no such result.
    bool remove(std::int64_t id);

    void addChallenge(const Challenge& challenge);
    // Deletes up to `limit` challenges that expired before `expiredBefore`
    // unused (a used one stays with its result); returns how many.
    std::int64_t purgeChallenges(std::int64_t expiredBefore, int limit);
    std::optional<Challenge> challenge(const std::string& id);
    // Marks the challenge used and saves the result in one transaction: of two
    // racing redeemers of one challenge exactly one saves.
    Redeemed redeemAndSave(const std::string& challengeId, std::int64_t now,
                           const result::Document& doc);

    Connection& connection() { return *connection_; }

private:
    std::unique_ptr<Connection> connection_;
};

// The schema version this program writes.
int currentSchemaVersion();

}  // namespace quintora::store

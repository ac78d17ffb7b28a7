#pragma once
// Results kept in a database: the local store behind history, show and compare,
// and the service's storage. One schema and one set of forward migrations for
// both dialects, run when the store is opened. Each result is kept as its
// document (the JSON text) beside the few columns, medians and tags that
// queries read.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result/listing.h"
#include "result/model.h"
#include "store/connection.h"

namespace quintora::store {

// A tag a listed result must carry: the key with any value, or that value.
struct TagMatch {
    std::string key;
    std::optional<std::string> value;
};

// A machine of the fleet as its results name it: the host name and, in
// documents that carry one, the machine id that tells machines of one name apart.
struct Host {
    std::string name;
    std::optional<std::string> machineId;  // none for results without one
    auto operator<=>(const Host&) const = default;
};

struct Filter {
    std::optional<std::string> measurement;     // only results that have this measurement
    std::optional<std::string> processorModel;  // exact match
    std::optional<Host> host;                   // that name, and that id or none
    bool verifiedOnly = false;                  // leave out results imported unchecked
    std::vector<TagMatch> tags;                 // every one of them
    int limit = 20;
    std::optional<std::int64_t> beforeId;  // paging: ids below this one, newest first
    // Newest start time first (id breaking ties), for a person's listing where
    // an imported older result belongs below a newer one; else newest id first.
    bool byStartTime = false;
};

// Whether a saved result's sealed lines were checked against the keys
// (`import --unverified` stores them unchecked; listings say so).
enum class Trust { verified, unverified };

// A save refused because a stored result holds one of the document's sealed
// lines: each line is stored once verified and once at most unverified.
class AlreadyStored : public StoreError {
public:
    explicit AlreadyStored(std::int64_t holder)
        : StoreError("already stored as result " + std::to_string(holder) +
                     " (the same sealed lines)"),
          holder_(holder) {}
    std::int64_t holder() const { return holder_; }

private:
    std::int64_t holder_;
};

// A processor model's (for the graphics measurement, a graphics device's) best
// median of one metric among the stored results.
struct Best {
    std::string measurement;    // "cpu.int", "disk", ...
    std::string metric;         // "score", "write", ...
    std::string subject;        // the processor model or graphics device
    double median = 0;          // the best, by the metric's better direction
    std::int64_t resultId = 0;  // the result that holds it; of equal ones the older
    int results = 0;            // how many results of the model have the metric
};

// A checksum challenge of the results service.
struct Challenge {
    std::string id;
    std::string nonce;
    std::int64_t createdAt = 0;  // Unix seconds
    std::int64_t expiresAt = 0;  // Unix seconds
    int maxRuns = 0;             // most runs per measurement a result may carry
};

// savedBefore: the challenge was used by a result with the same sealed lines,
// the one this submission repeats (a retry whose acknowledgement was lost).
enum class Redeem { saved, savedBefore, unknown, expired, used };

struct Redeemed {
    Redeem outcome = Redeem::unknown;
    std::int64_t id = 0;  // the stored result, when saved or saved before
};

// A document made ready for the database before any transaction begins: its
// JSON text, checked to read back, and every value the store draws from what
// was read back, so that a writer holding the database's write lock only
// sends them.
struct Prepared {
    struct Median {
        std::string measurement, metric;
        std::string rankedAs;  // the processor model or, for graphics, the device
        std::optional<double> median;
    };
    std::string text;  // the document as stored
    std::string started, hostName, processorModel;
    std::optional<std::string> name, machineId;
    bool interrupted = false;
    bool verifiesNothing = false;          // saved as Trust::unverified, whoever saves it
    std::vector<std::string> lineDigests;  // result::lineDigests
    std::string linesDigest;               // result::linesDigest; "" without lines
    std::vector<Median> medians;
    std::map<std::string, std::string> tags;
};

// StoreError for a document that would not load back (a NaN, which JSON
// would write as null; a measurement this program does not know).
Prepared prepare(const result::Document& doc);
// The same, for a caller that has the document's toJson already.
Prepared prepare(const nlohmann::json& asJson);

// One submission to redeem: the challenge it answers and its document.
struct Redemption {
    std::string challengeId;
    std::int64_t now = 0;  // Unix seconds
    Prepared document;
};

class Store {
public:
    // Migrates the database forward in one transaction per version; throws
    // NewerSchemaError (database untouched) for a schema newer than this program's.
    explicit Store(std::unique_ptr<Connection> connection);

    // Saves a result in one transaction; returns its id. StoreError, with
    // nothing saved, also for a document that would not load back (a NaN);
    // AlreadyStored when a stored result holds one of its sealed lines (for a
    // verified document, a verified result: an unverified copy keeps nothing out).
    // A document without one verified run is saved as Trust::unverified,
    // whatever trust is given.
    std::int64_t save(const result::Document& doc, Trust trust = Trust::verified);
    // Several in one transaction: all of them or none; ids in the given order.
    std::vector<std::int64_t> save(std::span<const result::Document> docs,
                                   Trust trust = Trust::verified);
    // The document as the store vouches for it: as saved, but with every run
    // marked not verified when it was saved unchecked (Trust::unverified);
    // nullopt when there is none. StoreError for a stored text that no longer
    // reads as a document.
    std::optional<result::Document> load(std::int64_t id);
    // The document exactly as saved, runs as they claimed: for checking its
    // lines again, never for showing.
    std::optional<result::Document> loadAsSaved(std::int64_t id);
    // Newest first.
    std::vector<result::Listed> list(const Filter& filter);
    // Of the results the filter selects, those whose stored text no longer
    // reads as JSON: a listing shows only columns, so it names these rather
    // than listing what no other command could show.
    std::vector<std::int64_t> unreadable(const Filter& filter);
    // How the result was saved (Trust::unverified by import --unverified);
    // nullopt when there is no such result.
    std::optional<Trust> trustOf(std::int64_t id);
    // The hosts of the results whose lines were checked, in order (a host
    // without an id before its name's with one).
    std::vector<Host> verifiedHosts();
    // How many results there are, or of them how many were saved with that
    // trust; with a filter, how many it matches, whatever its limit.
    std::int64_t count(std::optional<Trust> only = std::nullopt);
    std::int64_t count(const Filter& filter);
    // The latest started result of that name (the newest of equal starts).
    std::optional<std::int64_t> latestNamed(const std::string& name);
    // The oldest stored result of that trust holding one of the document's
    // sealed lines; nullopt, too, for a document without lines.
    std::optional<std::int64_t> holderOfLines(const result::Document& doc, Trust trust);
    // Per metric and processor model (graphics device for the graphics
    // measurement) the best median, in one query over every verified result
    // (an unchecked one ranks nowhere); ordered by measurement, metric and
    // that subject.
    std::vector<Best> bestByProcessor();

    // Sets (or, with nullopt, clears) a result's name, or replaces its tags, in
    // its document (which becomes schema 2 if it was older). False when there
    // is no such result.
    bool setName(std::int64_t id, const std::optional<std::string>& name);
    bool setTags(std::int64_t id, const std::map<std::string, std::string>& tags);
    // In one transaction, with its medians and tags. False when there was no such result.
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
    // Several in one transaction (a group commit): an outcome for each, in
    // order; a StoreError saves none of them.
    std::vector<Redeemed> redeemAndSave(std::span<const Redemption> redemptions);

    Connection& connection() { return *connection_; }

private:
    template <class Change>
    bool rewrite(std::int64_t id, const Change& change);

    std::unique_ptr<Connection> connection_;
};

// The schema version this program writes.
int currentSchemaVersion();

}  // namespace quintora::store

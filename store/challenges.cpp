// The results service's checksum challenges: issued once, redeemed once.

#include "store/rows.h"
#include "store/store.h"

namespace quintora::store {

using rows::integer;
using rows::text;

// used_at is left out of the insert and so starts as NULL, the mark of a challenge still open that
// redeemOne tests. The id is the primary key, so adding the same id twice fails.
void Store::addChallenge(const Challenge& ch) {
    connection_->execute(
        "INSERT INTO challenges (id, nonce, created_at, expires_at, max_runs)"
        " VALUES ($1, $2, $3, $4, $5)",
        {ch.id, ch.nonce, ch.createdAt, ch.expiresAt, static_cast<std::int64_t>(ch.maxRuns)});
}

// Removes at most limit challenges that expired unused and returns how many went. Used ones stay,
// since a saved result may refer to its challenge. Once purged, an id is reported as unknown
// rather than expired.
std::int64_t Store::purgeChallenges(std::int64_t expiredBefore, int limit) {
    return connection_->execute(
        "DELETE FROM challenges WHERE id IN (SELECT id FROM challenges"
        " WHERE used_at IS NULL AND expires_at < $1 LIMIT $2)",
        {expiredBefore, static_cast<std::int64_t>(limit)});
}

// Finds a challenge whether or not it is used or expired; used_at is not read, so a returned value
// does not mean it can still be redeemed.
std::optional<Challenge> Store::challenge(const std::string& id) {
    auto found = connection_->query(
        "SELECT id, nonce, created_at, expires_at, max_runs FROM challenges WHERE id = $1", {id});
    if (found.empty()) return std::nullopt;
    const Row& r = found[0];
    return Challenge{text(r[0], "id"), text(r[1], "nonce"), integer(r[2], "created_at"),
                     integer(r[3], "expires_at"), static_cast<int>(integer(r[4], "max_runs"))};
}

namespace {

// The result under a used challenge when it has the submission's sealed
// lines: the one a retry repeats after its commit went unacknowledged. A
// result without lines repeats nothing.
std::optional<std::int64_t> repeated(const Row& usedBy, const Prepared& doc) {
    if (std::holds_alternative<std::monostate>(usedBy[1])) return std::nullopt;
    const std::int64_t id = integer(usedBy[1], "id");
    if (doc.linesDigest.empty() ||
        result::linesDigest(rows::documentOf(usedBy[2], id)) != doc.linesDigest) {
        return std::nullopt;
    }
    return id;
}

// Why a redemption's claim marked nothing, inside the caller's transaction:
// a statement of its own, whose snapshot holds a redeemer that committed
// while the claim waited for it (PostgreSQL re-reads only the row it waited
// for), so that a retry racing its own first try finds that result.
Redeemed unclaimed(Connection& c, const Redemption& r) {
    auto found = c.query(
        "SELECT c.used_at, r.id, r.document FROM challenges c"
        " LEFT JOIN results r ON r.challenge_id = c.id WHERE c.id = $1",
        {r.challengeId});
    if (found.empty()) return {Redeem::unknown, 0};
    if (const auto id = repeated(found[0], r.document)) return {Redeem::savedBefore, *id};
    bool used = !std::holds_alternative<std::monostate>(found[0][0]);
    return {used ? Redeem::used : Redeem::expired, 0};
}

}  // namespace

Redeemed Store::redeemAndSave(const std::string& challengeId, std::int64_t now,
                              const result::Document& doc) {
    const Redemption r{challengeId, now, prepare(doc)};
    return redeemAndSave(std::span(&r, 1)).at(0);
}

std::vector<Redeemed> Store::redeemAndSave(std::span<const Redemption> redemptions) {
    // The condition and the mark are one statement: of two redeemers, the
    // second finds used_at set (PostgreSQL re-reads the row it waited for).
    std::vector<rows::Write> writes;
    for (const Redemption& r : redemptions) writes.push_back({&r.document, Trust::verified, &r});
    Transaction t(*connection_);
    const std::vector<std::optional<std::int64_t>> ids = rows::write(*connection_, writes);
    std::vector<Redeemed> out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        out.push_back(ids[i] ? Redeemed{Redeem::saved, *ids[i]}
                             : unclaimed(*connection_, redemptions[i]));
    }
    t.commit();
    return out;
}

}  // namespace quintora::store

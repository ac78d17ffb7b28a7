#pragma once
// Inside the store: reading column values of either dialect, and writing a
// document with the columns, medians and tags that queries read of it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/model.h"
#include "store/store.h"

namespace quintora::store::rows {

// A column as the type the schema gives it. Numbers may also come as text,
// which is how a PostgreSQL driver may hand them over; anything else is a
// StoreError naming the column.
std::int64_t integer(const Value& v, const char* column);
double real(const Value& v, const char* column);
std::optional<double> optionalReal(const Value& v, const char* column);
std::string text(const Value& v, const char* column);

inline std::int64_t flag(bool b) {
    return b ? 1 : 0;
}

// What a measurement's medians rank by on the leaderboard, kept in the medians'
// processor_model column: the graphics device for the graphics measurement,
// the processor model for the others.
std::string rankedAs(const result::Document& doc, const result::Measurement& m);

// The stored document of a `document` column; StoreError for one that does
// not read back.
result::Document documentOf(const Value& v, std::int64_t id);

// The oldest stored result holding one of these line digests, of that trust
// only when one is given.
std::optional<std::int64_t> lineHolder(Connection& c, const std::vector<std::string>& digests,
                                       std::optional<Trust> only);

// The JSON text a document is kept as, and the document read back from it:
// a number JSON cannot hold (NaN, infinity) would be written as null, and the
// result lost, and a measurement this program does not know would not load
// (StoreError). Every column and row beside the text is taken from what was
// read back, so that none holds a byte the text escaped.
struct Stored {
    std::string text;
    result::Document doc;
};
Stored stored(const result::Document& doc);
// The same, for a caller that has the document's toJson already.
Stored stored(const nlohmann::json& asJson);

// A result to write: its document, the trust it is saved with (unverified
// anyway when it verifies nothing) and, for a submission, the challenge it
// must mark used first.
struct Write {
    const Prepared* doc = nullptr;
    Trust trust = Trust::verified;
    const Redemption* claim = nullptr;
};

// What keeps a document's lines out: for a verified one a verified holder (an
// unchecked copy must not keep the genuine lines out), for an unverified one any.
inline std::optional<Trust> blockingTrust(Trust trust) {
    return trust == Trust::verified ? std::optional(Trust::verified) : std::nullopt;
}

// The oldest result holding a line that `matching` selects, as a statement.
// The lines are found by their key first: a MIN the planner may read off the
// result_id index instead walks every stored line in result order until one
// matches, and a new result's lines match none.
std::string oldestHolder(std::string_view matching);

// Marks a challenge used, unless it is used or expired: $1 now, $2 its id.
inline constexpr const char* kClaim =
    "UPDATE challenges SET used_at = $1 WHERE id = $2 AND used_at IS NULL AND expires_at > $1";

// Every write of a new result goes through here, inside the caller's
// transaction, in the given order. For each the new result's id, or nullopt
// when its challenge was not there to claim unused and unexpired (nothing of
// it written). On PostgreSQL each is one statement and all of them one round
// trip. Throws AlreadyStored when one of a document's sealed lines is stored
// verified, or for an unverified document stored at all.
std::vector<std::optional<std::int64_t>> write(Connection& c, std::span<const Write> writes);

// write() on PostgreSQL (rows_postgres.cpp), with every trust settled.
std::vector<std::optional<std::int64_t>> writeInOne(Connection& c, std::span<const Write> writes);

// Replaces a stored result's document and what is drawn from it, inside the
// caller's transaction; its trust, challenge and sealed lines stay (a new
// name or tags change no line).
void rewriteDocument(Connection& c, std::int64_t id, const result::Document& doc);

}  // namespace quintora::store::rows

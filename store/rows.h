#pragma once
// Inside the store: reading column values of either dialect, and writing a
// document with the columns, medians and tags that queries read of it.

#include <cstdint>
#include <optional>
#include <string>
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

// Writes the document's rows inside the caller's transaction; returns its id.
// Throws AlreadyStored, writing nothing more, when one of its sealed lines is
// stored verified, or for an unverified document stored at all.
std::int64_t insertDocument(Connection& c, const result::Document& doc, const Value& challengeId,
                            Trust trust);
// Replaces a stored result's document and what is drawn from it, inside the
// caller's transaction; its trust, challenge and sealed lines stay (a new
// name or tags change no line).
void rewriteDocument(Connection& c, std::int64_t id, const result::Document& doc);

}  // namespace quintora::store::rows

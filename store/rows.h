#pragma once
// Inside the store: reading column values of either dialect, and writing a
// document with the columns, medians and tags that queries read of it.

#include <cstdint>
#include <optional>
#include <string>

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

// Writes the document's rows inside the caller's transaction; returns its id.
std::int64_t insertDocument(Connection& c, const result::Document& doc, const Value& challengeId,
                            Trust trust);
// Replaces a stored result's document and what is drawn from it, inside the
// caller's transaction; its trust and challenge stay.
void rewriteDocument(Connection& c, std::int64_t id, const result::Document& doc);

}  // namespace quintora::store::rows

#pragma once
// Inside the store: reading column values of either dialect, and the insert of
// one document that save and redeemAndSave share.

#include <cstdint>
#include <optional>
#include <string>

#include "result/model.h"
#include "store/connection.h"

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

// Writes the document's rows inside the caller's transaction; returns its id.
std::int64_t insertDocument(Connection& c, const result::Document& doc, const Value& challengeId);

}  // namespace quintora::store::rows

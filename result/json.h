#pragma once
// The result document's JSON form, described by result/schema.json.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "result/model.h"

namespace quintora::result {

// A JSON text that is not a result document; the message names the place
// ("measurements[1].runs[0].checksum: expected a string").
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Deeper than any result document nests (the machine block is free-form, but a
// few levels deep). Copying, printing and freeing JSON recurse, so a text of a
// million "[" would otherwise overflow the stack.
inline constexpr int kMaxNesting = 64;

// A result of thousands of runs stays far below this; /dev/zero does not.
// Every reader of a result file reads at most this much.
inline constexpr std::size_t kLargestDocument = 64 << 20;

// Whether the JSON text nests arrays and objects deeper than the limit.
bool nestsDeeperThan(std::string_view text, int limit);

nlohmann::json toJson(const Document& doc);
std::string toJsonText(const Document& doc);  // indented, ends with a line end

// Strict: every required member with its type, a schema version from
// kOldestSchemaVersion to kSchemaVersion (kept in the document, and no member
// a later version added), known measurement names and metrics, no unknown
// members outside the machine block.
Document fromJson(const nlohmann::json& json);
// FormatError also for malformed JSON and for nesting deeper than kMaxNesting.
// A text from outside is read with result::validatedDocument instead.
Document parseJsonText(std::string_view text);

}  // namespace quintora::result

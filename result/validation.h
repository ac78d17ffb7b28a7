#pragma once
// What a result document may claim beyond the types its reader checks: the
// schema's ranges and patterns, the catalogue's units, each measurement and
// each checksum once, each JSON member once. Every reader of a document from
// outside (import, verify --json, compare and report of files, the service's
// submissions) takes it through these.

#include <string_view>

#include "result/model.h"

namespace quintora::result {

// Throws FormatError naming the first place at fault: a number outside the
// schema's range (a negative duration, busy_processors or CV, a summary of no
// runs), a time not in the schema's form or not a day of its month, no
// measurement, a measurement of no run, runs not numbered 0, 1, ... in order,
// a unit that is not the catalogue's, a measurement given twice, a checksum
// repeated within the result (one sealed line counted as many runs), a name
// or tag `run` would not take (result/bounds.h).
void validateDocument(const Document& doc);
// The same, for a caller that has the document's toJson already.
void validateDocument(const Document& doc, const nlohmann::json& asJson);

// A document from outside: parseJsonText, then both checks below.
Document validatedDocument(std::string_view jsonText);

// Throws FormatError for an object that names a member twice, which JSON
// readers would otherwise take silently as its last value. The text is JSON
// already known to be well-formed.
void refuseRepeatedMembers(std::string_view jsonText);

}  // namespace quintora::result

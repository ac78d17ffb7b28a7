#pragma once
// Re-checking a result document with the keys: what each stored line proves,
// never what the document claims.

#include <optional>
#include <string>

#include "result/model.h"
#include "seal/keyfile.h"

namespace quintora::result {

// Verifies one run's line against its checksum with the measurement's keys:
// the run's verified flag and values become what the line proves. A line that
// fails gives the run the error "rejected: REASON", unless it has one already.
void verifyRun(const MeasurementSpec& spec, Run& run, const keys::KeyFile& keys);

// Verifies every run's line against its checksum with the measurement's keys
// and rebuilds the document from what verifies: each run's verified flag and
// values, and every summary. A run whose line fails keeps its own error text,
// or gets "rejected: REASON". Throws FormatError for a measurement name the
// catalogue does not know.
void reverify(Document& doc, const keys::KeyFile& keys);

// Marks every run as not verified, for a document whose lines were never
// checked against the keys: its claims stay readable, none is vouched for.
void markUnverified(Document& doc);

// Whether no run of the document verified (every line refused, as with keys
// other than the modules', or none printed): it vouches for nothing.
bool verifiesNothing(const Document& doc);

// The first place where the document differs from what its lines prove (a line
// that does not verify where the document says it does, a value or summary
// that is not the line's), as "measurements[1].runs[0]: ..."; nullopt when
// everything agrees.
std::optional<std::string> firstDiscrepancy(const Document& doc, const keys::KeyFile& keys);

}  // namespace quintora::result

#pragma once
// Results as CSV (RFC 4180) for spreadsheets and scripts: one row per run and
// metric, and one per summary, under one header for a result and for a
// comparison alike.
//
// Columns: result (the id or file it came from), measurement, metric, unit,
// better (higher|lower), kind (run|summary); for a run: run (1-based), value,
// verified, busy (true|false), seconds, error; for a summary: median, min,
// max, cv_percent, runs; and in a comparison, for the summaries of every
// result but the first: change_percent, ratio, ratio_low, ratio_high,
// direction (faster|slower|same), significant. A field that does not apply
// is empty.

#include <string>
#include <string_view>
#include <vector>

#include "report/result_set.h"

namespace quintora::formats {

// The field quoted where RFC 4180 asks (a comma, a double quote, CR or LF),
// its quotes doubled. Text that a spreadsheet would run as a formula (it
// starts with =, +, -, @, a tab or a CR) is quoted with a ' in front, so that
// it shows as the text it is; a number such as -5 or -1.5e-07 stays a number.
std::string csvField(std::string_view text);

// The fields joined by commas, ending in CRLF.
std::string csvLine(const std::vector<std::string>& fields);

// The header line's names, in order.
const std::vector<std::string>& csvColumns();

// The header and the rows of every result of the set; from the second result
// on, summaries carry their change against the first.
std::string resultsCsv(const report::ResultSet& results);

}  // namespace quintora::formats

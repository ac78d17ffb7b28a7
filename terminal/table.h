#pragma once
// A result document as a person reads it in a terminal: the machine context
// above an aligned table of measurements.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/history.h"
#include "result/model.h"

namespace quintora::terminal {

// The table's cells before layout: the header, then one row per measurement
// metric, every note whole. For renderings elsewhere (Markdown).
std::vector<std::vector<std::string>> resultTableRows(const result::Document& doc,
                                                      const result::History& history = {});

// The header of the one column that shows min-max and the median interval
// where they are the same numbers (up to eight runs).
inline constexpr const char* kMergedSpread = "min-max=interval";

// Whether the table's column of that header holds numbers (right-aligned).
bool numericColumn(std::string_view header);

// Which stored result this is: its id, name and tags (where it has them) and
// when it ran, as "label: value" lines.
void printResultHeading(std::int64_t id, const result::Document& doc, std::ostream& out);

// The machine block as "label: value" lines; with a width, a long value goes
// on over more lines, below its start.
void printMachineContext(const result::Document& doc, std::ostream& out,
                         std::optional<std::size_t> width = std::nullopt);

// One row per measurement metric: measurement, median, spread (min-max, this
// run's interval and CV), runs, unit, better direction, verified, notes
// (busy runs and what the median rests on, the spread of earlier results
// from history, re-run, failure); min-max and the median interval share one
// column where they agree.
// Columns are aligned for any width of number. Where the table would be wider
// than width, the notes become numbered footnotes under it, then the ranges
// shorten (formatCompact), then one space parts the columns, then the
// min-max column is left out (saying so; the median interval stays), and
// last the rows become records (Columns::fitted); medians and every other
// cell stay whole. Without a width, the full table.
void printResultTable(const result::Document& doc, std::ostream& out,
                      std::optional<std::size_t> width = std::nullopt,
                      const result::History& history = {});

}  // namespace quintora::terminal

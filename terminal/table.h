#pragma once
// A result document as a person reads it in a terminal: the machine context
// above an aligned table of measurements.

#include <iosfwd>

#include "result/model.h"

namespace quintora::terminal {

// The machine block as "label: value" lines.
void printMachineContext(const result::Document& doc, std::ostream& out);

// One row per measurement metric: measurement, median, spread (min-max and
// CV), runs, unit, better direction, verified, notes (busy, re-run, failure).
// Columns are aligned for any width of number.
void printResultTable(const result::Document& doc, std::ostream& out);

}  // namespace quintora::terminal

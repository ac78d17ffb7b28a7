#pragma once
// `quintora compare` as text: who is compared, then one row per measurement metric.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "compare/comparison.h"
#include "report/result_set.h"

namespace quintora::report {

// "+18.2 % better, significant", "-0.4 % worse, within spread", "-" when either
// side has no median.
std::string changeText(const compare::Cell& base, const compare::Cell& cell);

// A comparison as tables of text: the results (label, start, host, processor,
// a mark where the machine differs from the first's), the medians with the
// ratio and change of each against the first, and the notes that explain them.
// Each table is its header row, then its rows.
struct ComparisonTables {
    std::vector<std::vector<std::string>> subjects;
    std::vector<std::vector<std::string>> medians;
    std::vector<std::string> notes;
};
ComparisonTables comparisonTables(const ResultSet& results);

// The tables aligned in columns, then the notes; with a width, each fits it
// as every table does (terminal::Columns::fitted) and the notes wrap to it.
void printComparison(const ResultSet& results, std::ostream& out,
                     std::optional<std::size_t> width = std::nullopt);

}  // namespace quintora::report

#pragma once
// `quintora compare` as text: who is compared, then one row per measurement metric.

#include <iosfwd>
#include <string>

#include "compare/comparison.h"
#include "report/result_set.h"

namespace quintora::report {

// "+18.2 % better, significant", "-0.4 % worse, within spread", "-" when either
// side has no median.
std::string changeText(const compare::Cell& base, const compare::Cell& cell);

// The results (label, start, host, processor, a mark where the machine differs
// from the first's), the table of medians and changes against the first, and
// the rule behind "significant".
void printComparison(const ResultSet& results, std::ostream& out);

}  // namespace quintora::report

#pragma once
// The report file: one self-contained HTML page of one or more results.

#include <string>

#include "report/result_set.h"

namespace quintora::report {

// The page: per measurement metric a bar chart of the medians with min-max
// whiskers (one bar per result), the changes against the first result when
// there are several, and per result its machine context and its table. No
// scripts, fonts, images or links to fetch; a content policy forbids them.
// Every text taken from a document is escaped.
std::string reportHtml(const ResultSet& results);

}  // namespace quintora::report

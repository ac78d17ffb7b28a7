#pragma once
// Results as Markdown, to paste into a README or an issue: the tables the
// terminal shows, as pipe tables with numbers right-aligned.

#include <string>
#include <vector>

#include "report/result_set.h"
#include "result/model.h"

namespace quintora::formats {

// A pipe table of the header row and rows; right[i] aligns column i to the
// right. Cells have line breaks made spaces, every other control shown as
// terminal::visible() shows it ("\e", "\u202e"), and '|' and '\' escaped,
// so that any text stays in its cell and shows as it is.
std::string markdownTable(const std::vector<std::vector<std::string>>& rows,
                          const std::vector<bool>& right);

// The result table of quintora run and show, notes whole.
std::string resultMarkdown(const result::Document& doc);

// The tables of quintora compare, then its notes as paragraphs.
std::string comparisonMarkdown(const report::ResultSet& results);

}  // namespace quintora::formats

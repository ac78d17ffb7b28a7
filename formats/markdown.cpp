/*
 * Turns rows of text into pipe tables and builds the result and comparison reports from them. Both
 * reports take their rows from the terminal and report code, decide which columns are
 * right-aligned, and pass them to one table writer, which cleans each cell as it is written.
 */
#include "formats/markdown.h"

#include "report/comparison_text.h"
#include "terminal/table.h"
#include "terminal/visible.h"

namespace quintora::formats {
namespace {

std::string cellText(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    // Controls as visible escapes first, so that their backslashes are escaped too.
    std::string out;
    // Line breaks are already spaces here; otherwise they would come out as visible escapes.
    for (char c : terminal::visible(text)) {
        if (c == '|' || c == '\\') out += '\\';
        out += c;
    }
    return out.empty() ? " " : out;
}

// The header's width rules: a shorter row is padded with blank cells, and cells beyond it are
// dropped.
std::string lineOf(const std::vector<std::string>& cells, std::size_t columns) {
    std::string line = "|";
    for (std::size_t i = 0; i < columns; ++i) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about " " + text.
        line += ' ';
        line += cellText(i < cells.size() ? cells[i] : "");
        line += " |";
    }
    return line + "\n";
}

}  // namespace

std::string markdownTable(const std::vector<std::vector<std::string>>& rows,
                          const std::vector<bool>& right) {
    if (rows.empty()) return {};
    const std::size_t columns = rows.front().size();
    std::string out = lineOf(rows.front(), columns) + "|";
    for (std::size_t i = 0; i < columns; ++i) {
        // Columns past the end of the alignment list stay at the default.
        out += i < right.size() && right[i] ? " ---: |" : " --- |";
    }
    out += "\n";
    for (std::size_t r = 1; r < rows.size(); ++r) out += lineOf(rows[r], columns);
    return out;
}

std::string resultMarkdown(const result::Document& doc) {
    const auto rows = terminal::resultTableRows(doc);
    std::vector<bool> right;
    for (std::size_t i = 0; i < rows.front().size(); ++i)
        right.push_back(terminal::numericColumn(rows.front()[i]));
    return markdownTable(rows, right);
}

std::string comparisonMarkdown(const report::ResultSet& results) {
    const report::ComparisonTables t = report::comparisonTables(results);
    // The medians are numbers; the rest is text.
    std::vector<bool> right(t.medians.front().size(), false);
    // Result columns start at index 3, so two results align columns 3 and 4. The header must have
    // at least 3 plus the number of results, as the index is unchecked.
    for (std::size_t i = 3; i < 3 + results.documents.size(); ++i) right[i] = true;
    // The blank line keeps the second table from being read as more rows of the first.
    std::string out = markdownTable(t.subjects, {}) + "\n" + markdownTable(t.medians, right);
    for (const std::string& note : t.notes) out += "\n" + note + "\n";
    return out;
}

}  // namespace quintora::formats

/*
 * Rows are stored with their cells already passed through terminal::visible, so print measures
 * exactly the text it writes: one pass over all rows for the widths, then a second for the output.
 */
#include "report/columns.h"

#include <algorithm>
#include <ostream>

#include "report/format.h"
#include "terminal/visible.h"

namespace quintora::report {

void Columns::add(std::vector<std::string> row) {
    for (std::string& cell : row) cell = terminal::visible(cell);
    rows_.push_back(std::move(row));
}

void Columns::print(std::ostream& out) const {
    std::vector<std::size_t> width;
    for (const auto& row : rows_) {
        width.resize(std::max(width.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            width[c] = std::max(width[c], characters(row[c]));
        }
    }
    for (const auto& row : rows_) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) line += "  ";
            line += row[c];
            line.append(width[c] - characters(row[c]), ' ');
        }
        // For a line of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the
        // whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << "\n";
    }
}

}  // namespace quintora::report

/*
 * Collects rows of cells and lays them out as aligned lines in two passes, widths first and text
 * second. Cells go through visible() as they are added, so widths are measured on the text that is
 * shown.
 */
#include "terminal/columns.h"

#include <algorithm>
#include <ostream>

#include "terminal/text.h"
#include "terminal/visible.h"

namespace quintora::terminal {

void Columns::add(std::vector<std::string> row) {
    for (std::string& cell : row) cell = visible(cell);
    rows_.push_back(std::move(row));
}

void Columns::print(std::ostream& out) const {
    for (const std::string& line : lines()) out << line << "\n";
}

std::vector<std::string> Columns::lines(std::string_view gap) const {
    std::vector<std::size_t> width;
    for (const auto& row : rows_) {
        width.resize(std::max(width.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            width[c] = std::max(width[c], characters(row[c]));
        }
    }
    std::vector<std::string> out;
    for (const auto& row : rows_) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) line += gap;
            // Cannot go below zero, since the width is the maximum over these same cells.
            const std::string pad(width[c] - characters(row[c]), ' ');
            const bool right = c < right_.size() && right_[c];
            line += right ? pad + row[c] : row[c] + pad;
        }
        // For a line of blanks find_last_not_of() gives npos, and npos + 1 is 0, so the whole line
        // is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace quintora::terminal

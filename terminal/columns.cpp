/*
 * Lays out rows of text cells as a table, or as label and value lines when the table is too wide.
 * Cells are escaped on entry, so later widths are measured on the text that is printed. lines()
 * measures all rows before it pads them; aligned() tries it with two gaps, and fitted() falls back
 * to records(), which relies on the constructor having added the header as the first row.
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
            // The first pass made width[c] at least this cell's size, so the unsigned difference
            // cannot wrap.
            const std::string pad(width[c] - characters(row[c]), ' ');
            const bool right = c < right_.size() && right_[c];
            line += right ? pad + row[c] : row[c] + pad;
        }
        // For an empty or blank line the search gives npos, and npos + 1 is 0, so the whole line
        // is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace quintora::terminal

namespace quintora::terminal {

bool Columns::fits(const std::vector<std::string>& lines, std::size_t width) {
    return std::all_of(lines.begin(), lines.end(),
                       [width](const std::string& l) { return characters(l) <= width; });
}

std::optional<std::vector<std::string>> Columns::aligned(std::size_t width) const {
    for (std::string_view gap : {"  ", " "}) {
        std::vector<std::string> out = lines(gap);
        if (fits(out, width)) return out;
    }
    return std::nullopt;
}

std::vector<std::string> Columns::fitted(std::size_t width) const {
    std::optional<std::vector<std::string>> out = aligned(width);
    return out ? *out : records(width);
}

std::vector<std::string> Columns::records(std::size_t width) const {
    const std::vector<std::string>& header = rows_.front();
    std::size_t labels = 0;
    for (const std::string& h : header) labels = std::max(labels, characters(h));
    // The labels take at most half the width, so the values keep the rest.
    const std::size_t indent = std::min(labels + 2, width / 2);
    // The indent is at most half the width, so this cannot wrap: labels of 12 characters at width
    // 20 give indent 10 and room 10. Widths 0 and 1 leave room for one character.
    const std::size_t room = std::max<std::size_t>(width - indent, 1);
    std::vector<std::string> out;
    for (std::size_t r = 1; r < rows_.size(); ++r) {
        if (r > 1) out.emplace_back();
        for (std::size_t c = 0; c < rows_[r].size(); ++c) {
            if (rows_[r][c].empty()) continue;
            std::string label = c < header.size() ? header[c] : "";
            // A label too long for its place has a line of its own.
            if (characters(label) + 2 > indent) {
                for (std::string& part : brokenLines(label, std::max<std::size_t>(width, 1))) {
                    out.push_back(std::move(part));
                }
                label.clear();
            }
            // resize counts bytes, the indent characters: "Größe" has 7 bytes but 5 characters, so
            // at indent 8 it grows to 10 bytes, that is by 3 spaces.
            label.resize(label.size() + indent - characters(label), ' ');
            for (const std::string& part : brokenLines(rows_[r][c], room)) {
                std::string line = label + part;
                line.erase(line.find_last_not_of(' ') + 1);
                out.push_back(std::move(line));
                // Further parts of the value start under the first one.
                label.assign(indent, ' ');
            }
        }
    }
    return out;
}

}  // namespace quintora::terminal

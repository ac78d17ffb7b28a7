#pragma once
// Plain-text tables: columns as wide as their widest cell.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintora::terminal {

class Columns {
public:
    // rightAligned[i] puts column i's cells against its right edge (numbers);
    // columns it does not name are left-aligned.
    explicit Columns(std::vector<std::string> header, std::vector<bool> rightAligned = {})
        : right_(std::move(rightAligned)) {
        add(std::move(header));
    }
    // A row shorter than the header leaves the last columns empty. Cells are
    // shown as visible() shows them: a host name cannot move the cursor.
    void add(std::vector<std::string> row);
    // Two spaces between columns, no spaces at line ends. Widths count
    // characters, not bytes, so "–" or a non-ASCII host name align.
    void print(std::ostream& out) const;
    // The lines print writes, without their newlines, the columns parted by gap.
    std::vector<std::string> lines(std::string_view gap = "  ") const;
    // The lines at most width characters wide, by the steps every view
    // takes: two spaces between columns, else one, else, the step that
    // always fits, each row as "header  cell" lines, cells wrapped to the
    // width (a word wider than it broken), a blank line between rows.
    std::vector<std::string> fitted(std::size_t width) const;
    // The first two steps: the aligned lines, parted by two spaces or one,
    // that fit; none when neither does.
    std::optional<std::vector<std::string>> aligned(std::size_t width) const;
    // The last step alone.
    std::vector<std::string> records(std::size_t width) const;
    // Every line fits the width.
    static bool fits(const std::vector<std::string>& lines, std::size_t width);

private:
    std::vector<std::vector<std::string>> rows_;
    std::vector<bool> right_;
};

}  // namespace quintora::terminal

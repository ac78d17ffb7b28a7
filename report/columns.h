#pragma once
// Plain-text tables for the terminal: columns as wide as their widest cell.

#include <iosfwd>
#include <string>
#include <vector>

namespace quintora::report {

class Columns {
public:
    explicit Columns(std::vector<std::string> header) { add(std::move(header)); }
    // A row shorter than the header leaves the last columns empty. Cells are
    // shown as terminal::visible shows them: a host name cannot move the cursor.
    void add(std::vector<std::string> row);
    // Left-aligned, two spaces between columns, no spaces at line ends. Widths
    // count characters, not bytes, so "–" or a non-ASCII host name align.
    void print(std::ostream& out) const;

private:
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace quintora::report

#pragma once
// The frame every page of quintora shares, the report file's and the service's:
// one stylesheet, the page head with its content policy, and table cells.

#include <string>
#include <string_view>
#include <vector>

namespace quintora::report {

// A whole self-contained page: the shared style, a viewport for phones, and a
// content policy that lets nothing but the page's own style and SVG in.
std::string pageHtml(std::string_view title, const std::string& body);

// A table cell with its column's name, which narrow windows show beside the
// value when a row becomes a card. Numbers align right and never wrap.
std::string cellHtml(std::string_view label, std::string_view text, bool number = false);

// The same with markup the caller built (and escaped) itself.
std::string markupCellHtml(std::string_view label, const std::string& markup);

// A time that never wraps at its hyphens.
std::string timeHtml(std::string_view iso);

// <thead> with one <th> per name.
std::string headerHtml(const std::vector<std::string>& names);

// A table whose rows become labelled cards on a phone: the header, then rows.
std::string cardTableHtml(std::string_view className, const std::vector<std::string>& names,
                          const std::string& rows);

}  // namespace quintora::report

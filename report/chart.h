#pragma once
// Pieces of the pages quintora writes (the report file and the service's pages):
// HTML escaping and self-contained SVG bar charts, no scripts, fonts or network.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintora::report {

// Text made safe for HTML element content and quoted attribute values.
std::string escapeHtml(std::string_view text);

struct Bar {
    std::string label;          // shown beside the bar (escaped by the chart)
    double value = 0;           // the bar's length, e.g. a median
    std::optional<double> low;  // whisker from low to high, e.g. min-max
    std::optional<double> high;
};

struct ChartOptions {
    std::string title;  // e.g. "cpu.int (points, higher is better)"
    std::string unit;
};

// An inline <svg> element with one horizontal bar per entry, scaled to the
// largest value or whisker, each bar labelled with its value; it scales with
// the page width (viewBox, width 100%).
std::string barChartSvg(const std::vector<Bar>& bars, const ChartOptions& options);

}  // namespace quintora::report

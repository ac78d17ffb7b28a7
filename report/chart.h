#pragma once
// Pieces of the pages quintora writes (the report file and the service's pages):
// HTML escaping and self-contained charts, no scripts, fonts or network. Text
// is HTML around the graphics, never scaled with them, so a chart's text is the
// page's size at any width and wraps instead of running past the chart.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintora::report {

// Text made safe for HTML element content and quoted attribute values.
std::string escapeHtml(std::string_view text);

// One run of a measurement as a dot of a strip plot.
struct Dot {
    double value = 0;
    bool busy = false;   // others used the machine while it ran
    bool rerun = false;  // taken because the first runs spread too wide
};

struct Bar {
    std::string label;          // shown above the bar (escaped by the chart)
    double value = 0;           // the bar's length, e.g. a median
    std::optional<double> low;  // whisker from low to high, e.g. min-max
    std::optional<double> high;
    std::vector<Dot> runs;  // a dot per run beside the bar; none for a bare bar
};

struct ChartOptions {
    std::string key;    // the chart's data-metric, e.g. "cpu.int"
    std::string title;  // e.g. "cpu.int (points, higher is better)"
    std::string unit;
};

// A <figure class="chart">: per entry its label and value, a horizontal bar
// from 0 on an axis to a round number at or above the largest value, whisker
// or run, the whisker, and below the bar one dot per run (busy runs square,
// re-runs hollow), dots of nearly the same value in lanes of their own; under
// the bars the axis' labelled ticks.
std::string barChartHtml(const std::vector<Bar>& bars, const ChartOptions& options);

// What the bars, whiskers and dots mean, once above charts that have dots.
extern const std::string_view kStripLegend;
// One result on a history chart.
struct Point {
    double seconds = 0;                   // its start, Unix seconds: the x axis
    std::string when;                     // the same as the page prints it
    double value = 0;                     // its median: the y axis
    std::string label;                    // e.g. "#3"
    std::optional<double> low{}, high{};  // the median's interval, drawn as a whisker
};

// A <figure class="chart history">: the points in time order joined by
// lines, each with its interval as a whisker, over a value axis from 0 with
// labelled ticks, and the first and last time under it.
std::string historyChartHtml(std::vector<Point> points, const ChartOptions& options);

}  // namespace quintora::report

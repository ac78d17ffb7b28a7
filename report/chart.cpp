#include "report/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "terminal/format.h"

namespace quintora::report {
namespace {

// Heights in pixels; horizontal positions are percentages of the chart's
// width, so the graphics stretch with the page and the text around them does not.
constexpr double kBarTop = 2;
constexpr double kBarHeight = 10;
constexpr double kDotLane = 21;
constexpr double kLaneHeight = 8;
constexpr double kDotRadius = 3.5;
// Dots closer than this share a place; the later one moves to the next lane.
constexpr double kOverlap = 0.015;
constexpr std::size_t kLanes = 3;
constexpr double kHistoryHeight = 140;
// Ticks on a value axis: 0 and four equal steps. Their labels are HTML of
// this line height (see .yaxis in the page's style), spaced evenly over the
// plot's height, so the gridlines sit at the labels' middles.
constexpr int kSteps = 4;
constexpr double kTickLine = 14;

std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Takes a share of the width, so 0.3333 becomes "33.33%". Shares outside 0 to 1 are held at the
// edge.
std::string percent(double fraction) {
    return num(std::clamp(fraction, 0.0, 1.0) * 100) + "%";
}

// Infinity and NaN would be written into the SVG as words and spoil the scale, so they count as 0
// for drawing. The texts still show the value as it is.
double finiteOrZero(double v) {
    return std::isfinite(v) ? v : 0;
}

std::string valueText(double value, const std::string& unit) {
    return terminal::formatNumber(value) + (unit.empty() ? "" : " " + unit);
}

// The axis' end for values up to most: four steps of a round number (1 to
// 8 times a power of ten, or 2.5), the least that reaches it, so that every
// tick reads at a glance and the bars keep most of the width.
double niceTop(double most) {
    if (!(most > 0)) return kSteps;
    const double rough = most / kSteps;
    const double power = std::pow(10, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
        if (m * power >= rough) return kSteps * m * power;
    }
    return kSteps * 10 * power;
}

double largest(const std::vector<Bar>& bars) {
    double top = 0;
    for (const Bar& b : bars) {
        top = std::max({top, finiteOrZero(b.value), finiteOrZero(b.high.value_or(0))});
        for (const Dot& d : b.runs) top = std::max(top, finiteOrZero(d.value));
    }
    return niceTop(top);
}

std::string tickText(double value) {
    return escapeHtml(terminal::formatCompact(value));
}

// The value axis under bars: a label at 0 and at each step, each starting at
// its tick, the last ending at the axis' end.
std::string valueAxisHtml(double top) {
    std::string out = "<div class=\"ticks\">";
    for (int i = 0; i < kSteps; ++i) {
        out += "<span>" + tickText(top * i / kSteps) + "</span>";
    }
    return out + "<span class=\"end\">" + tickText(top) + "</span></div>";
}

// A circle, square when busy, hollow when a re-run, with its value as a tooltip.
std::string dotSvg(const Dot& d, double at, double y, const std::string& unit) {
    // A re-run's white fill wins over the busy colour, but the outline keeps it: a busy re-run is
    // a hollow square with a coloured edge.
    const std::string fill = d.rerun ? "#fff" : d.busy ? "#c25e00" : "#1b1b1b";
    const std::string stroke = d.busy ? "#c25e00" : "#1b1b1b";
    // Begins with the quote that closes the attribute before it, so both shapes below leave their
    // last attribute open.
    const std::string paint =
        "\" fill=\"" + fill + "\" stroke=\"" + stroke + "\" stroke-width=\"1.5\"><title>" +
        escapeHtml(valueText(d.value, unit) + (d.busy ? ", busy machine" : "") +
                   (d.rerun ? ", re-run" : "")) +
        "</title>";
    const std::string kind =
        std::string("run") + (d.busy ? " busy" : "") + (d.rerun ? " rerun" : "");
    if (d.busy) {
        // x is a percentage and cannot have pixels subtracted from it, so the transform moves the
        // square left by half its width to centre it on the value.
        return "<rect class=\"" + kind + "\" x=\"" + percent(at) + "\" y=\"" + num(y - kDotRadius) +
               "\" width=\"" + num(2 * kDotRadius) + "\" height=\"" + num(2 * kDotRadius) +
               "\" transform=\"translate(" + num(-kDotRadius) + " 0)" + paint + "</rect>";
    }
    return "<circle class=\"" + kind + "\" cx=\"" + percent(at) + "\" cy=\"" + num(y) + "\" r=\"" +
           num(kDotRadius) + paint + "</circle>";
}

// Per dot its lane, so that runs of nearly the same value stay countable: the
// first lane it does not overlap in, else the first.
std::vector<std::size_t> lanesOf(const std::vector<Dot>& dots, double top) {
    std::vector<std::vector<double>> taken(kLanes);
    std::vector<std::size_t> lanes;
    for (const Dot& d : dots) {
        const double at = finiteOrZero(d.value) / top;
        std::size_t lane = 0;
        // Positions are shares of the width. Dots at 0.500, 0.505 and 0.510 take lanes 0, 1 and 2;
        // a fourth at 0.512 finds all three taken and goes back to lane 0.
        while (lane < kLanes && std::any_of(taken[lane].begin(), taken[lane].end(), [&](double x) {
                   return std::abs(x - at) < kOverlap;
               })) {
            ++lane;
        }
        if (lane == kLanes) lane = 0;
        taken[lane].push_back(at);
        lanes.push_back(lane);
    }
    return lanes;
}

std::string stripSvg(const Bar& bar, double top, const std::string& unit) {
    const std::vector<std::size_t> lanes = lanesOf(bar.runs, top);
    const std::size_t used = lanes.empty() ? 0 : *std::max_element(lanes.begin(), lanes.end()) + 1;
    // Room for the lanes in use: 14 without runs, 26.5 with one lane, 42.5 with three. The case
    // without runs is split off because used - 1 would wrap around at 0.
    const double height =
        bar.runs.empty() ? kBarTop * 2 + kBarHeight
                         : kDotLane + kDotRadius + 2 + kLaneHeight * static_cast<double>(used - 1);
    std::string out = "<div class=\"plot\"><svg width=\"100%\" height=\"" + num(height) +
                      "\" aria-hidden=\"true\">";
    out += "<rect class=\"median\" x=\"0\" y=\"" + num(kBarTop) + "\" width=\"" +
           percent(finiteOrZero(bar.value) / top) + "\" height=\"" + num(kBarHeight) +
           "\" rx=\"2\" fill=\"#4a78b5\"/>";
    // The whisker needs both ends; a bar with just one of them gets none.
    if (bar.low && bar.high) {
        const std::string a = percent(finiteOrZero(*bar.low) / top);
        const std::string b = percent(finiteOrZero(*bar.high) / top);
        // The middle of the bar, 7. The end caps run from 2 to 12, exactly the bar's height.
        const double mid = kBarTop + kBarHeight / 2;
        auto line = [](const std::string& x1, const std::string& x2, double y1, double y2) {
            return "<line x1=\"" + x1 + "\" x2=\"" + x2 + "\" y1=\"" + num(y1) + "\" y2=\"" +
                   num(y2) + "\"/>";
        };
        out += "<g class=\"whisker\" stroke=\"#1b1b1b\" stroke-width=\"1.5\">" +
               line(a, b, mid, mid) + line(a, a, mid - 5, mid + 5) + line(b, b, mid - 5, mid + 5) +
               "</g>";
    }
    for (std::size_t i = 0; i < bar.runs.size(); ++i) {
        const Dot& d = bar.runs[i];
        out += dotSvg(d, finiteOrZero(d.value) / top,
                      kDotLane + kLaneHeight * static_cast<double>(lanes[i]), unit);
    }
    return out + "</svg></div>";
}

std::string barHtml(const Bar& bar, double top, const std::string& unit) {
    return "<div class=\"bar\"><div class=\"bar-text\"><span class=\"label\">" +
           escapeHtml(bar.label) + "</span><span class=\"value\">" +
           escapeHtml(valueText(bar.value, unit)) + "</span></div>" + stripSvg(bar, top, unit) +
           "</div>";
}

}  // namespace

const std::string_view kStripLegend =
    "<p class=\"legend\">Bar: the median; whisker: the runs' range; a dot per run "
    "(<span class=\"busy\">&#9632;</span>&nbsp;busy machine, &#9675;&nbsp;re-run).</p>";

namespace {

// The class name goes in unescaped, so it has to be a fixed text from this code; key and title may
// hold anything.
std::string figureOpen(const std::string& className, const ChartOptions& options) {
    return "<figure class=\"" + className + "\" data-metric=\"" + escapeHtml(options.key) +
           "\"><figcaption>" + escapeHtml(options.title) + "</figcaption>";
}

}  // namespace

// The result fits both element text and attributes in either kind of quotes. It works byte by
// byte, and the bytes of multi-byte UTF-8 characters pass unchanged. The cast to unsigned matters
// for them: as negative chars they would look like control characters.
std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Control characters are not allowed in an SVG or XHTML page.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    // The UTF-8 bytes of U+FFFD, the replacement character.
                    out += "\xEF\xBF\xBD";
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string barChartHtml(const std::vector<Bar>& bars, const ChartOptions& options) {
    const double top = largest(bars);
    std::string out = figureOpen("chart", options);
    for (const Bar& b : bars) out += barHtml(b, top, options.unit);
    return out + "<div class=\"plot\">" + valueAxisHtml(top) + "</div></figure>";
}

std::string historyChartHtml(std::vector<Point> points, const ChartOptions& options) {
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& a, const Point& b) { return a.seconds < b.seconds; });
    // From zero: a change of a percent stays a percent of the height, never
    // a climb over all of it.
    double most = 0;
    for (const Point& p : points) {
        most = std::max({most, finiteOrZero(p.value), finiteOrZero(p.high.value_or(0))});
    }
    const double top = niceTop(most);
    const double first = points.empty() ? 0 : points.front().seconds;
    const double length = points.empty() ? 0 : points.back().seconds - first;
    // Equal times spread evenly; otherwise by time.
    auto x = [&](std::size_t i) {
        if (length > 0) return (points[i].seconds - first) / length;
        return points.size() > 1 ? static_cast<double>(i) / static_cast<double>(points.size() - 1)
                                 : 0.5;
    };
    auto y = [&](double v) {
        return kTickLine / 2 + (1 - finiteOrZero(v) / top) * (kHistoryHeight - kTickLine);
    };
    std::string grid, lines, whiskers, dots, labels;
    for (int i = kSteps; i >= 0; --i) {
        const double at = y(top * i / kSteps);
        grid += "<line x1=\"0\" x2=\"100%\" y1=\"" + num(at) + "\" y2=\"" + num(at) + "\"/>";
        labels += "<span>" + tickText(top * i / kSteps) + "</span>";
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        if (i > 0) {
            lines += "<line x1=\"" + percent(x(i - 1)) + "\" y1=\"" + num(y(points[i - 1].value)) +
                     "\" x2=\"" + percent(x(i)) + "\" y2=\"" + num(y(p.value)) + "\"/>";
        }
        if (p.low && p.high) {
            whiskers += "<line x1=\"" + percent(x(i)) + "\" x2=\"" + percent(x(i)) + "\" y1=\"" +
                        num(y(*p.low)) + "\" y2=\"" + num(y(*p.high)) + "\"/>";
        }
        dots += "<circle class=\"point\" cx=\"" + percent(x(i)) + "\" cy=\"" + num(y(p.value)) +
                "\" r=\"" + num(kDotRadius) + "\"><title>" +
                escapeHtml(p.label + ", " + p.when + ": " + valueText(p.value, options.unit)) +
                "</title></circle>";
    }
    std::string out = figureOpen("chart history", options);
    out += "<div class=\"yplot\"><div class=\"yaxis\">" + labels +
           "</div><div class=\"plot\"><svg width=\"100%\" height=\"" + num(kHistoryHeight) +
           "\" aria-hidden=\"true\"><g class=\"grid\" stroke=\"#e0e0e0\">" + grid +
           "</g><g class=\"whisker\" stroke=\"#1b1b1b\" stroke-width=\"1\">" + whiskers +
           "</g><g stroke=\"#4a78b5\" stroke-width=\"1.5\">" + lines + "</g><g fill=\"#1b1b1b\">" +
           dots + "</g></svg>";
    if (!points.empty()) {
        out += "<div class=\"axis\"><span>" + escapeHtml(points.front().when) + "</span><span>" +
               escapeHtml(points.back().when) + "</span></div>";
    }
    return out + "</div></div></figure>";
}

}  // namespace quintora::report

#include "report/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/format.h"

namespace quintora::report {
namespace {

// Chart geometry in viewBox units. 420 wide keeps 13-unit text above 11 pixels
// on a phone's 360-pixel column and scales up on a desktop; the right margin
// holds the value label of the longest bar.
constexpr double kWidth = 420;
constexpr double kLeft = 4;
constexpr double kValueRoom = 124;
constexpr double kBarArea = kWidth - kLeft - kValueRoom;
constexpr double kTitleHeight = 30;
constexpr double kRowHeight = 44;
constexpr double kBarHeight = 16;
// Labels longer than this would run past the chart's right edge.
constexpr std::size_t kMaxLabel = 52;

std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// At most kMaxLabel code points, cut at a code point boundary.
std::string shortened(const std::string& label) {
    std::size_t points = 0;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if ((static_cast<unsigned char>(label[i]) & 0xC0) == 0x80) continue;
        if (++points > kMaxLabel) return label.substr(0, i) + "\xE2\x80\xA6";
    }
    return label;
}

double finiteOrZero(double v) {
    return std::isfinite(v) ? v : 0;
}

double scaleOf(const std::vector<Bar>& bars) {
    double top = 0;
    for (const Bar& b : bars) {
        top = std::max({top, finiteOrZero(b.value), finiteOrZero(b.high.value_or(0))});
    }
    return top > 0 ? top : 1;
}

std::string barSvg(const Bar& bar, double y, double scale, const std::string& unit) {
    auto x = [scale](double v) {
        return kLeft + std::clamp(finiteOrZero(v), 0.0, scale) / scale * kBarArea;
    };
    const double barY = y + 20;
    const double mid = barY + kBarHeight / 2;
    std::string out = "<g class=\"bar\">";
    out += "<text class=\"label\" x=\"" + num(kLeft) + "\" y=\"" + num(y + 14) +
           "\" font-size=\"13\" fill=\"#333\">" + escapeHtml(shortened(bar.label)) + "</text>";
    out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(barY) + "\" width=\"" +
           num(x(bar.value) - kLeft) + "\" height=\"" + num(kBarHeight) +
           "\" rx=\"2\" fill=\"#4a78b5\"/>";
    double end = x(bar.value);
    if (bar.low && bar.high) {
        const double a = x(*bar.low), b = x(*bar.high);
        out += "<path class=\"whisker\" d=\"M" + num(a) + " " + num(mid) + "H" + num(b) + "M" +
               num(a) + " " + num(mid - 5) + "V" + num(mid + 5) + "M" + num(b) + " " +
               num(mid - 5) + "V" + num(mid + 5) +
               "\" stroke=\"#1b1b1b\" stroke-width=\"1.5\" fill=\"none\"/>";
        end = std::max(end, b);
    }
    std::string value = formatNumber(bar.value) + (unit.empty() ? "" : " " + unit);
    out += "<text class=\"value\" x=\"" + num(end + 6) + "\" y=\"" + num(mid + 4) +
           "\" font-size=\"13\" fill=\"#1b1b1b\">" + escapeHtml(value) + "</text>";
    return out + "</g>";
}

}  // namespace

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
                    out += "\xEF\xBF\xBD";
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string barChartSvg(const std::vector<Bar>& bars, const ChartOptions& options) {
    const double scale = scaleOf(bars);
    const double height = kTitleHeight + kRowHeight * static_cast<double>(bars.size()) + 6;
    const std::string title = escapeHtml(options.title);
    std::string out = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      num(kWidth) + " " + num(height) +
                      "\" width=\"100%\" role=\"img\" aria-label=\"" + title +
                      "\" font-family=\"system-ui, sans-serif\">";
    out += "<title>" + title + "</title>";
    out += "<text class=\"title\" x=\"" + num(kLeft) +
           "\" y=\"18\" font-size=\"15\" font-weight=\"600\" fill=\"#1b1b1b\">" + title + "</text>";
    for (std::size_t i = 0; i < bars.size(); ++i) {
        out += barSvg(bars[i], kTitleHeight + kRowHeight * static_cast<double>(i), scale,
                      options.unit);
    }
    return out + "</svg>";
}

}  // namespace quintora::report

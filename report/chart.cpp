#include "report/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/format.h"
#include "terminal/format.h"

namespace quintora::report {
namespace {

// Chart geometry in viewBox units. 420 wide keeps 13-unit text above 11 pixels
// on a phone's 360-pixel column and scales up on a desktop.
constexpr double kWidth = 420;
constexpr double kLeft = 4;
constexpr double kFontSize = 13;
constexpr double kValueGap = 6;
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

std::string valueText(const Bar& bar, const std::string& unit) {
    return terminal::formatNumber(bar.value) + (unit.empty() ? "" : " " + unit);
}

// 0.62 em a character is wider than the digits, separators and lower-case
// letters of the usual sans-serif fonts: the estimate errs towards room.
double estimatedWidth(const std::string& text) {
    return static_cast<double>(characters(text)) * 0.62 * kFontSize;
}

// Bars run from kLeft; the largest value or whisker ends where the widest value
// label still fits after it.
class Axis {
public:
    Axis(const std::vector<Bar>& bars, const std::string& unit) {
        double room = 0;
        for (const Bar& b : bars) {
            top_ = std::max({top_, finiteOrZero(b.value), finiteOrZero(b.high.value_or(0))});
            room = std::max(room, estimatedWidth(valueText(b, unit)));
        }
        if (!(top_ > 0)) top_ = 1;
        length_ = std::max(kWidth / 3, kWidth - 2 * kLeft - kValueGap - room);
    }
    double x(double v) const {
        return kLeft + std::clamp(finiteOrZero(v), 0.0, top_) / top_ * length_;
    }

private:
    double top_ = 0;
    double length_ = 0;
};

std::string barSvg(const Bar& bar, double y, const Axis& axis, const std::string& unit) {
    const double barY = y + 20;
    const double mid = barY + kBarHeight / 2;
    const std::string size = "\" font-size=\"" + num(kFontSize) + "\"";
    std::string out = "<g class=\"bar\">";
    out += "<text class=\"label\" x=\"" + num(kLeft) + "\" y=\"" + num(y + 14) + size +
           " fill=\"#333\">" + escapeHtml(shortened(bar.label)) + "</text>";
    out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(barY) + "\" width=\"" +
           num(axis.x(bar.value) - kLeft) + "\" height=\"" + num(kBarHeight) +
           "\" rx=\"2\" fill=\"#4a78b5\"/>";
    double end = axis.x(bar.value);
    if (bar.low && bar.high) {
        const double a = axis.x(*bar.low), b = axis.x(*bar.high);
        out += "<path class=\"whisker\" d=\"M" + num(a) + " " + num(mid) + "H" + num(b) + "M" +
               num(a) + " " + num(mid - 5) + "V" + num(mid + 5) + "M" + num(b) + " " +
               num(mid - 5) + "V" + num(mid + 5) +
               "\" stroke=\"#1b1b1b\" stroke-width=\"1.5\" fill=\"none\"/>";
        end = std::max(end, b);
    }
    out += "<text class=\"value\" x=\"" + num(end + kValueGap) + "\" y=\"" + num(mid + 4) + size +
           " fill=\"#1b1b1b\">" + escapeHtml(valueText(bar, unit)) + "</text>";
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
    const Axis axis(bars, options.unit);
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
        out +=
            barSvg(bars[i], kTitleHeight + kRowHeight * static_cast<double>(i), axis, options.unit);
    }
    return out + "</svg>";
}

}  // namespace quintora::report

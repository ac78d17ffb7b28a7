/*
 * Builds the page frame and the table pieces as strings, with the one stylesheet that gives them
 * their look. The class names and data-label attributes written by these functions are what the
 * stylesheet's selectors read, so the two must change together. Titles, labels, names and cell
 * text are escaped here, while body, markup and rows are inserted as they are: whoever builds
 * those must escape the text inside them first. Tables are put together from the inside out, cells
 * into rows by the caller, then rows into cardTableHtml, then the whole body into pageHtml.
 */
#include "report/html.h"

#include "report/chart.h"

namespace quintora::report {
namespace {

// Text sizes are pixels, so a chart's text is the size of the page's at any
// width. Words never break inside: only a token too long for a whole line
// (a path, a host name) wraps, and only where it would otherwise overflow.
// Narrow windows get one column of charts and tables whose rows become
// cards, each cell labelled, so nothing needs sideways scrolling on a phone.
constexpr std::string_view kStyle = R"(
:root { font-family: system-ui, sans-serif; font-size: 15px; line-height: 1.45; color: #1b1b1b; background: #fff; }
body { margin: 0 auto; max-width: 72rem; padding: 1rem; }
h1 { font-size: 1.5rem; margin: 0 0 .5rem; }
h2 { font-size: 1.2rem; margin: 2rem 0 .6rem; padding-bottom: .2rem; border-bottom: 1px solid #ddd; }
h3 { font-size: 1rem; margin: 1.2rem 0 .4rem; }
p { margin: .4rem 0; }
a { color: #1f5fa8; }
.muted { color: #555; }
.differs { color: #a40000; font-weight: 600; }
table { border-collapse: collapse; width: 100%; margin: .4rem 0 1rem; }
th, td { text-align: left; padding: .3rem .5rem; border-bottom: 1px solid #e5e5e5; vertical-align: top; }
th { background: #f4f4f4; font-weight: 600; white-space: nowrap; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
code { font-size: 13px; overflow-wrap: anywhere; }
table.machine-differences td { overflow-wrap: anywhere; }
time { white-space: nowrap; }
.charts { display: grid; grid-template-columns: repeat(auto-fill, minmax(min(100%, 28rem), 1fr)); gap: 1.2rem 2rem; }
figure.chart { margin: 0; min-width: 0; font-size: 13px; line-height: 1.3; }
figure.chart figcaption { font-size: 14px; font-weight: 600; margin-bottom: .3rem; }
.bar { margin: .4rem 0; }
.bar-text, .axis { display: flex; flex-wrap: wrap; justify-content: space-between; gap: 0 .8rem; }
.bar-text .label { min-width: 0; overflow-wrap: break-word; }
.bar-text .value { margin-left: auto; }
.bar-text .value, .axis span { font-variant-numeric: tabular-nums; white-space: nowrap; }
.legend .busy { color: #c25e00; }
.plot { padding: 0 6px; min-width: 0; }
.ticks { display: grid; grid-template-columns: repeat(4, minmax(0, 1fr)) 0; color: #555; font-size: 12px; font-variant-numeric: tabular-nums; border-top: 1px solid #999; margin-top: .3rem; }
.ticks span { white-space: nowrap; }
.ticks span.end { justify-self: end; }
.yplot { display: grid; grid-template-columns: max-content minmax(0, 1fr); gap: 0 .3rem; }
.yaxis { display: flex; flex-direction: column; justify-content: space-between; height: 140px; font-size: 12px; line-height: 14px; color: #555; text-align: right; font-variant-numeric: tabular-nums; }
.plot svg { display: block; overflow: visible; }
.legend, .axis { color: #555; font-size: 12px; }
dl.machine { display: grid; grid-template-columns: max-content minmax(0, 1fr); gap: .15rem 1rem; margin: .3rem 0 1rem; }
dl.machine dt { color: #555; }
dl.machine dd { margin: 0; min-width: 0; overflow-wrap: break-word; }
@media (max-width: 40rem) {
  body { padding: .6rem; }
  table.cards thead { display: none; }
  table.cards, table.cards tbody, table.cards tr { display: block; width: auto; }
  table.cards tr { border: 1px solid #ddd; border-radius: 6px; margin: .6rem 0; padding: .3rem .6rem; }
  table.cards td { display: grid; grid-template-columns: 7.5rem minmax(0, 1fr); gap: .5rem; border: 0; padding: .1rem 0; text-align: left; white-space: normal; overflow-wrap: break-word; }
  table.cards td::before { content: attr(data-label); color: #555; }
  dl.machine { grid-template-columns: minmax(0, 1fr); gap: 0; }
  dl.machine dd { margin-bottom: .35rem; }
}
)";

}  // namespace

// The policy starts from default-src 'none', which blocks scripts, images, fonts and requests, and
// then allows inline styles, without which the browser would drop the style element below. A page
// that is to load anything else needs the policy widened here. The charset stands before the
// title, so the title's non-ASCII characters are decoded correctly.
std::string pageHtml(std::string_view title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'\"><title>" +
           escapeHtml(title) + "</title><style>" + std::string(kStyle) + "</style></head><body>" +
           body + "</body></html>\n";
}

// The label is repeated in each cell because windows up to 40rem hide the table head and print
// data-label before the value instead. It stands inside a quoted attribute, so it needs escaping
// as much as the text does. The num class gives right alignment and digits of equal width; in the
// narrow layout the card rules set the text left again and let it wrap.
std::string cellHtml(std::string_view label, std::string_view text, bool number) {
    return std::string(number ? "<td class=\"num\"" : "<td") + " data-label=\"" +
           escapeHtml(label) + "\">" + escapeHtml(text) + "</td>";
}

// Only the label is escaped. Plain text belongs in cellHtml; text passed here unescaped would be
// read as markup.
std::string markupCellHtml(std::string_view label, const std::string& markup) {
    return "<td data-label=\"" + escapeHtml(label) + "\">" + markup + "</td>";
}

// The stylesheet's nowrap rule for time elements keeps it on one line. The text is neither parsed
// nor reformatted, so the page shows it just as the result holds it.
std::string timeHtml(std::string_view iso) {
    return "<time>" + escapeHtml(iso) + "</time>";
}

// The names are matched to cells by position only, so they must be in the order in which the rows
// add their cells.
std::string headerHtml(const std::vector<std::string>& names) {
    std::string out = "<thead><tr>";
    for (const std::string& n : names) out += "<th>" + escapeHtml(n) + "</th>";
    return out + "</tr></thead>";
}

// The cards class is what the narrow layout looks for; className comes after it, so "runs" gives a
// table of the classes cards and runs. The rows must be complete tr elements, one after another.
// With no rows the table still shows its header over an empty body.
std::string cardTableHtml(std::string_view className, const std::vector<std::string>& names,
                          const std::string& rows) {
    return "<table class=\"cards " + escapeHtml(className) + "\">" + headerHtml(names) + "<tbody>" +
           rows + "</tbody></table>";
}

}  // namespace quintora::report

/*
 * Renders a stored result as terminal text: a heading, a block about the machine and a table of
 * measurements. The machine lines come from JSON members that may be absent, so the small line
 * builders return an empty string for what they cannot show, and joined() and the print loops drop
 * it. For the table, tableOf turns each metric into a full and a shortened row of cells, which
 * Columns lays out, and printResultTable tries ever tighter layouts until one fits the width.
 * kHeader, rowOf, eraseColumn and toFootnotes share one assumption about column order, with the
 * notes last.
 */
#include "terminal/table.h"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/columns.h"
#include "terminal/format.h"
#include "terminal/text.h"
#include "terminal/visible.h"

namespace quintora::terminal {
namespace {

using nlohmann::json;

// A member as text whatever its type; "" when absent or null. Documents from
// elsewhere (an import, an older run) may hold less than this build writes.
std::string textOf(const json& object, const char* key) {
    // Callers pass nested values, such as a platform entry or the modules member, without checking
    // their type; one that is not an object reads as having no members.
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "yes" : "no";
    // Integers go through double too, so 4200 comes out as "4,200" with the grouping of
    // formatNumber.
    if (it->is_number()) return formatNumber(it->get<double>());
    // An array or an object has no one-line form here and counts as absent.
    return {};
}

// Chooses the noun by the formatted text: 1 gives "1 socket", 4 gives "4 cores", and 0 takes the
// plural. An absent count stays empty, so joined() drops it together with its comma.
std::string counted(const json& m, const char* key, const char* one, const char* many) {
    std::string n = textOf(m, key);
    if (n.empty()) return {};
    return n + " " + (n == "1" ? one : many);
}

std::string processorLine(const json& m) {
    std::string used = textOf(m, "threads_used");
    std::string available = textOf(m, "threads_available");
    // Either thread count may be missing: 8 and 8 give "8 used of 8 available", while the second
    // alone gives "8 available".
    std::string threads = used.empty() ? "" : used + " used";
    if (!available.empty()) threads += (threads.empty() ? "" : " of ") + available + " available";
    return joined({textOf(m, "cpu_model"),
                   joined({counted(m, "cpu_sockets", "socket", "sockets"),
                           counted(m, "cpu_cores", "core", "cores"),
                           counted(m, "cpu_threads", "thread", "threads")},
                          ", "),
                   threads},
                  "; ");
}

std::string frequencyLine(const json& m) {
    std::string governor = textOf(m, "cpu_governor");
    std::string low = textOf(m, "cpu_min_mhz"), high = textOf(m, "cpu_max_mhz");
    // A range needs both ends; with one missing, neither is shown.
    std::string range = low.empty() || high.empty() ? "" : low + "-" + high + " MHz";
    return joined({governor.empty() ? "" : "governor " + governor, range}, ", ");
}

// Reads the number itself instead of going through textOf, whose grouped digits could not be
// divided. 17179869184 bytes give "16.0 GiB".
std::string memoryLine(const json& m) {
    auto it = m.find("memory_bytes");
    if (it == m.end() || !it->is_number()) return {};
    std::ostringstream text;
    text.precision(1);
    text << std::fixed << it->get<double>() / (1024.0 * 1024 * 1024) << " GiB";
    return text.str();
}

std::string virtualizationLine(const json& m) {
    std::string hypervisor = textOf(m, "hypervisor"), container = textOf(m, "container");
    return joined({hypervisor.empty() ? "" : hypervisor + " guest",
                   container.empty() ? "" : container + " container"},
                  ", ");
}

// Builds the text from the inside out: model and driver in brackets after the device, the
// filesystem in front of that, and the path before a colon, as in "/data: ext4 on nvme0n1p2 (Disk
// 9), not rotational".
std::string diskLine(const json& m) {
    auto it = m.find("disk");
    if (it == m.end() || !it->is_object()) return {};
    const json& d = *it;
    std::string device = textOf(d, "device");
    std::string model = joined({textOf(d, "model"), textOf(d, "driver")}, ", ");
    if (!model.empty()) device += " (" + model + ")";
    auto rotational = d.find("rotational");
    std::string kind;
    // The flag has three outcomes: true, false and unknown. A null or missing one leaves kind
    // empty instead of claiming that the disk does not rotate.
    if (rotational != d.end() && rotational->is_boolean()) {
        kind = rotational->get<bool>() ? "rotational" : "not rotational";
    }
    std::string where =
        joined({textOf(d, "filesystem"), device.empty() ? "" : "on " + device}, " ");
    return joined({textOf(d, "path"), joined({where, kind}, ", ")}, ": ");
}

// Tells three states apart: no member gives no line, a member that is not an array reports a
// failed query, and an empty array says that no platform was found.
std::string openclLine(const json& m) {
    auto it = m.find("opencl_platforms");
    if (it == m.end()) return {};
    if (!it->is_array()) return "the query failed";
    std::vector<std::string> platforms;
    for (const json& p : *it) {
        std::vector<std::string> devices;
        // operator[] on a const json needs the key to exist, so contains() has to come first.
        if (p.contains("devices") && p["devices"].is_array()) {
            for (const json& d : p["devices"]) {
                devices.push_back(textOf(d, "name") + " (" + textOf(d, "type") + ")");
            }
        }
        platforms.push_back(textOf(p, "name") + ": " +
                            (devices.empty() ? "no device" : joined(devices, ", ")));
    }
    return platforms.empty() ? "no platform found" : joined(platforms, "; ");
}

std::string modulesLine(const json& m) {
    auto it = m.find("modules");
    if (it == m.end()) return {};
    return joined({textOf(*it, "version"), textOf(*it, "compiler")}, ", ");
}

std::string keyLine(const json& m) {
    std::string sha = textOf(m, "key_file_sha256");
    return sha.empty() ? "" : "SHA-256 " + sha;
}

// "label:" padded to where the values start.
std::string labelled(const char* label) {
    std::string tag = std::string(label) + ":";
    // The longest label in use, "virtualization:", has 15 characters, so 16 keeps all values in
    // one column. A longer label would push its value right but still get one space.
    tag.resize(std::max<std::size_t>(16, tag.size() + 1), ' ');
    return tag;
}

// One row of the table, before alignment.
using Row = std::vector<std::string>;

// The interval is of this invocation's runs alone: a drifting machine moves
// medians further, which the notes show from earlier results.
const Row kHeader = {"measurement", "median", "min-max", "in-run interval", "CV",
                     "runs",        "unit",   "better",  "verified",        "notes"};
// The numeric columns, right-aligned.
const std::vector<std::string> kNumeric = {"median", "min-max", "in-run interval",
                                           "CV",     "runs",    kMergedSpread};

// "99-101 (75 %)": the interval and the chance that it holds the median, its
// ends written by number.
std::string intervalCell(const result::Summary& s, std::string (*number)(double)) {
    // The number argument is formatNumber for the full row and formatCompact for the shortened
    // one. Coverage is a fraction, so 0.75 prints as "75.0 %".
    const result::MedianInterval i = result::intervalOf(s);
    return number(i.low) + "-" + number(i.high) + " (" + formatOneDecimal(100 * i.coverage) + " %)";
}

// Failed runs count in the total, so two verified runs out of three give "2 of 3". A measurement
// without runs gives "no", because "yes" demands at least one.
std::string verifiedCell(const result::Measurement& m) {
    const auto verified = std::count_if(m.runs.begin(), m.runs.end(),
                                        [](const result::Run& r) { return r.verified; });
    if (!m.runs.empty() && verified == static_cast<long>(m.runs.size())) return "yes";
    if (verified == 0) return "no";
    return std::to_string(verified) + " of " + std::to_string(m.runs.size());
}

// What the median rests on where runs were busy: the quiet ones when enough
// were, else every run, busy ones included.
std::string busyNote(const result::Measurement& m) {
    const auto busy =
        std::count_if(m.runs.begin(), m.runs.end(), [](const result::Run& r) { return r.busy; });
    if (busy == 0) return {};
    // The note follows the runs that summarizedRuns picks instead of repeating its rule for when
    // quiet runs are enough.
    const std::vector<const result::Run*> counted = result::summarizedRuns(m);
    const auto countedBusy =
        std::count_if(counted.begin(), counted.end(), [](const result::Run* r) { return r->busy; });
    if (!counted.empty() && countedBusy == static_cast<long>(counted.size())) {
        return "median of " + std::to_string(counted.size()) +
               (counted.size() == 1 ? " busy run" : " busy runs");
    }
    // With one busy run of four and the three quiet ones counted, countedBusy is 0 and the suffix
    // is added. Where the busy run is among those counted, only the tally is printed.
    return "busy: " + std::to_string(busy) + " of " + std::to_string(m.runs.size()) + " runs" +
           (countedBusy == 0 ? ", left out of the median" : "");
}

// "last 8 results: 1.21M-1.86M", "outside" it when the median is.
std::string historyNote(const result::Measurement& m, const result::Metric& metric,
                        const result::History& history) {
    const auto spread = result::spreadOf(history, result::metricKey(m.name, metric.name));
    if (!spread || !metric.summary) return {};
    return std::string(result::outside(*spread, metric.summary->median) ? "outside " : "") +
           "last " + std::to_string(spread->results) + " results: " + formatCompact(spread->low) +
           "-" + formatCompact(spread->high);
}

// Empty results of busyNote and historyNote are pushed as well, since joined() removes them. Apart
// from the history note, the text depends on the measurement and not on the metric, so the rows of
// one measurement can carry equal notes, which toFootnotes then prints once.
std::string notesOf(const result::Document& doc, const result::Measurement& m,
                    const result::Metric& metric, const result::History& history) {
    std::vector<std::string> notes;
    for (const result::Run& r : m.runs) {
        if (!r.error.empty()) notes.push_back("failed: " + r.error);
    }
    if (m.foundNoGpu()) notes.push_back("no GPU");
    notes.push_back(busyNote(m));
    notes.push_back(historyNote(m, metric, history));
    // The limit is read from the document's own settings; where it is absent, the notes below are
    // worded without a number.
    std::string limit = textOf(doc.settings, "max_cv_percent");
    if (m.reran) {
        notes.push_back(limit.empty() ? "re-run: spread was wide"
                                      : "re-run: CV was above " + limit + " %");
    }
    if (!m.stayedAboveCv.empty()) {
        notes.push_back((limit.empty() ? "CV stayed high: " : "CV stayed above " + limit + " %: ") +
                        m.stayedAboveCv);
    }
    return joined(notes, "; ");
}

// A row, and the same with its range and interval shortened where room is short.
struct TableRow {
    Row cells;
    Row shortCells;
};

// Positions in kHeader and in the cells that rowOf builds. They hold only until eraseColumn has
// removed a column.
constexpr std::size_t kRangeColumn = 2, kIntervalColumn = 3;

// The table's rows before layout, full and shortened, its first the header.
struct Table {
    std::vector<Row> rows, shortRows;
    bool merged = false;  // min-max and the median interval in one column
};

// Up to eight runs the median interval is min-max: the two columns would
// show the same numbers, so one shows both, saying so in its header.
bool sameSpread(const result::Document& doc) {
    // One differing metric keeps both columns for the whole table. Metrics with fewer than two
    // runs show "-" in either column and are passed over, so a table of nothing else is merged
    // too.
    for (const result::Measurement& m : doc.measurements) {
        for (const result::Metric& metric : m.metrics) {
            const auto& s = metric.summary;
            if (!s || s->runs < 2) continue;
            const result::MedianInterval i = result::intervalOf(*s);
            // Both ends must match: the scores 5, 5, 6 up to 12 have the interval 5-11 against a
            // range of 5-12, equal below but not above.
            if (i.low != s->min || i.high != s->max) return false;
        }
    }
    return true;
}

// Takes the cell out of the header row as well, which keeps headers and values in step. Each row
// must be longer than column.
void eraseColumn(std::vector<Row>& rows, std::size_t column) {
    for (Row& row : rows) row.erase(row.begin() + static_cast<long>(column));
}

TableRow rowOf(const result::Document& doc, const result::Measurement& m,
               const result::Metric& metric, const result::History& history) {
    const std::string name = m.metrics.size() > 1 ? m.name + " " + metric.name : m.name;
    const auto& s = metric.summary;
    // A single run has no spread to speak of.
    const bool spread = s && s->runs > 1;
    // The cells must stay in the order of kHeader, because later steps find them by position. The
    // runs column counts all runs, failed ones too, even where the median is "-".
    TableRow row{
        {name, s ? formatNumber(s->median) : "-",
         spread ? formatNumber(s->min) + "-" + formatNumber(s->max) : "-",
         spread ? intervalCell(*s, formatNumber) : "-", spread ? formatPercent(s->cvPercent) : "-",
         std::to_string(m.runs.size()), metric.unit, std::string(result::betterName(metric.better)),
         verifiedCell(m), notesOf(doc, m, metric, history)},
        {}};
    row.shortCells = row.cells;
    // Only the range and the interval get shorter; the median keeps all its digits in both
    // versions.
    if (spread) {
        row.shortCells[kRangeColumn] = formatCompact(s->min) + "-" + formatCompact(s->max);
        row.shortCells[kIntervalColumn] = intervalCell(*s, formatCompact);
    }
    return row;
}

Table tableOf(const result::Document& doc, const result::History& history) {
    Table t{{kHeader}, {kHeader}, sameSpread(doc)};
    for (const result::Measurement& m : doc.measurements) {
        for (const result::Metric& metric : m.metrics) {
            TableRow row = rowOf(doc, m, metric, history);
            t.rows.push_back(std::move(row.cells));
            t.shortRows.push_back(std::move(row.shortCells));
        }
    }
    if (t.merged) {
        // Erasing min-max moves the interval into its place, so kRangeColumn now points at the
        // interval. The new header must therefore be written after the erase, or it would be
        // erased itself.
        for (std::vector<Row>* rows : {&t.rows, &t.shortRows}) {
            eraseColumn(*rows, kRangeColumn);
            rows->front()[kRangeColumn] = kMergedSpread;
        }
    }
    return t;
}

// Looks alignment up by header text and not by position, so it stays right after a column was
// merged or erased. The first row must be the header.
Columns columnsOf(const std::vector<Row>& rows) {
    std::vector<bool> right;
    for (const std::string& header : rows.front()) right.push_back(numericColumn(header));
    Columns table(rows.front(), right);
    for (std::size_t r = 1; r < rows.size(); ++r) table.add(rows[r]);
    return table;
}

std::vector<std::string> linesOf(const std::vector<Row>& rows, std::string_view gap = "  ") {
    return columnsOf(rows).lines(gap);
}

bool fits(const std::vector<std::string>& lines, std::size_t width) {
    return Columns::fits(lines, width);
}

// "[2]". Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
// "[" + std::to_string(n) + "]".
std::string footnoteMark(std::size_t number) {
    std::string mark = "[";
    mark += std::to_string(number);
    mark += ']';
    return mark;
}

// Moves the notes under the table: each distinct text once, numbered, with its
// number in the row.
std::vector<std::string> toFootnotes(std::vector<Row>& rows) {
    std::vector<std::string> notes;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::string& cell = rows[r].back();  // the notes
        if (cell.empty()) continue;
        auto it = std::find(notes.begin(), notes.end(), cell);
        if (it == notes.end()) it = notes.insert(notes.end(), cell);
        // Numbers start at 1 in order of first appearance, and a text seen before gets its earlier
        // number again.
        cell = footnoteMark(static_cast<std::size_t>(it - notes.begin()) + 1);
    }
    return notes;
}

}  // namespace

void printResultHeading(std::int64_t id, const result::Document& doc, std::ostream& out) {
    const std::pair<const char*, std::string> lines[] = {
        {"result", std::to_string(id)},
        {"name", doc.name.value_or("")},
        {"tags", formatTags(doc.tags)},
        {"started", doc.started},
        {"finished", doc.finished + (doc.interrupted ? " (interrupted)" : "")},
    };
    // Name and tags can be empty, and their lines are then left out.
    for (const auto& [label, value] : lines) {
        if (!value.empty()) out << labelled(label) << value << '\n';
    }
}

void printMachineContext(const result::Document& doc, std::ostream& out,
                         std::optional<std::size_t> width) {
    const json& m = doc.machine;
    const std::pair<const char*, std::string> lines[] = {
        {"host", textOf(m, "hostname")},
        {"processor", processorLine(m)},
        {"frequency", frequencyLine(m)},
        {"memory", memoryLine(m)},
        {"system",
         joined({textOf(m, "os"), joined({textOf(m, "kernel"), textOf(m, "architecture")}, " ")},
                "; ")},
        {"virtualization", virtualizationLine(m)},
        {"disk", diskLine(m)},
        {"OpenCL", openclLine(m)},
        {"modules", modulesLine(m)},
        {"key file", keyLine(m)},
    };
    for (const auto& [label, value] : lines) {
        if (value.empty()) continue;
        const std::string tag = labelled(label);
        // Continuation lines are indented by the length of the label, so they start right below
        // the value.
        out << (width ? wrapped(visible(value), *width, tag, std::string(tag.size(), ' '))
                      : tag + visible(value) + '\n');
    }
}

std::vector<Row> resultTableRows(const result::Document& doc, const result::History& history) {
    return tableOf(doc, history).rows;
}

bool numericColumn(std::string_view header) {
    return std::find(kNumeric.begin(), kNumeric.end(), header) != kNumeric.end();
}

void printResultTable(const result::Document& doc, std::ostream& out,
                      std::optional<std::size_t> width, const result::History& history) {
    // Kept whole, because the steps below overwrite notes and erase cells in their copy, while the
    // records at the end need them all.
    const Table whole = tableOf(doc, history);
    Table t = whole;
    std::vector<Row>& rows = t.rows;
    std::vector<std::string> lines = linesOf(rows), footnotes;
    if (width && !fits(lines, *width)) {
        footnotes = toFootnotes(rows);
        // The shortened rows hold the same notes in the same order, so they get the same numbers
        // and the list returned above serves both.
        toFootnotes(t.shortRows);
        lines = linesOf(rows);
    }
    if (width && !fits(lines, *width)) {
        // Reaching this step means that the one before has run, so the shortened rows already
        // carry footnote marks.
        rows = std::move(t.shortRows);
        lines = linesOf(rows);
    }
    if (width && !fits(lines, *width)) lines = linesOf(rows, " ");
    // The in-run interval tells the spread a person reads; min-max stays in
    // a wider terminal and every export.
    bool rangeLeftOut = false;
    // A merged table has no min-max column of its own to drop and goes straight on to records.
    if (width && !fits(lines, *width) && !t.merged) {
        eraseColumn(rows, kRangeColumn);
        // When aligned() finds no layout for this width, the old lines stay. They are still too
        // wide, which sends the next check on to records.
        lines = columnsOf(rows).aligned(*width).value_or(lines);
        rangeLeftOut = true;
    }
    if (width && !fits(lines, *width)) {
        // Records have room for every cell whole: no footnotes, nothing left out.
        lines = columnsOf(whole.rows).records(*width);
        footnotes.clear();
        rangeLeftOut = false;
    }
    for (const std::string& line : lines) out << line << '\n';
    // Footnotes and rangeLeftOut are set only where a width was given, so *width is valid in both
    // blocks below.
    for (std::size_t i = 0; i < footnotes.size(); ++i) {
        const std::string mark = footnoteMark(i + 1) + ' ';
        out << wrapped(footnotes[i], *width, mark, std::string(mark.size(), ' '));
    }
    if (rangeLeftOut) {
        out << wrapped("min-max left out to fit " + std::to_string(*width) +
                           " columns (export --format csv has every run)",
                       *width, "", "");
    }
}

}  // namespace quintora::terminal

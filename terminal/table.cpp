#include "terminal/table.h"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/columns.h"
#include "terminal/format.h"
#include "terminal/text.h"

namespace quintora::terminal {
namespace {

using nlohmann::json;

// A member as text whatever its type; "" when absent or null. Documents from
// elsewhere (an import, an older run) may hold less than this build writes.
std::string textOf(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "yes" : "no";
    if (it->is_number()) return formatNumber(it->get<double>());
    return {};
}

std::string counted(const json& m, const char* key, const char* one, const char* many) {
    std::string n = textOf(m, key);
    if (n.empty()) return {};
    return n + " " + (n == "1" ? one : many);
}

std::string processorLine(const json& m) {
    std::string used = textOf(m, "threads_used");
    std::string available = textOf(m, "threads_available");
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
    std::string range = low.empty() || high.empty() ? "" : low + "-" + high + " MHz";
    return joined({governor.empty() ? "" : "governor " + governor, range}, ", ");
}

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

std::string diskLine(const json& m) {
    auto it = m.find("disk");
    if (it == m.end() || !it->is_object()) return {};
    const json& d = *it;
    std::string device = textOf(d, "device");
    std::string model = joined({textOf(d, "model"), textOf(d, "driver")}, ", ");
    if (!model.empty()) device += " (" + model + ")";
    auto rotational = d.find("rotational");
    std::string kind;
    if (rotational != d.end() && rotational->is_boolean()) {
        kind = rotational->get<bool>() ? "rotational" : "not rotational";
    }
    std::string where =
        joined({textOf(d, "filesystem"), device.empty() ? "" : "on " + device}, " ");
    return joined({textOf(d, "path"), joined({where, kind}, ", ")}, ": ");
}

std::string openclLine(const json& m) {
    auto it = m.find("opencl_platforms");
    if (it == m.end()) return {};
    if (!it->is_array()) return "the query failed";
    std::vector<std::string> platforms;
    for (const json& p : *it) {
        std::vector<std::string> devices;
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

// One row of the table, before alignment.
using Row = std::vector<std::string>;

const Row kHeader = {"measurement", "median", "min-max", "median interval", "CV",
                     "runs",        "unit",   "better",  "verified",        "notes"};
// The numeric columns, right-aligned.
const std::vector<bool> kRight = {false, true, true, true, true, true, false, false, false, false};

// "99-101 (75 %)": the interval and the chance that it holds the median.
std::string intervalCell(const result::Summary& s) {
    const result::MedianInterval i = result::intervalOf(s);
    return formatNumber(i.low) + "-" + formatNumber(i.high) + " (" +
           formatOneDecimal(100 * i.coverage) + " %)";
}

std::string verifiedCell(const result::Measurement& m) {
    const auto verified = std::count_if(m.runs.begin(), m.runs.end(),
                                        [](const result::Run& r) { return r.verified; });
    if (!m.runs.empty() && verified == static_cast<long>(m.runs.size())) return "yes";
    if (verified == 0) return "no";
    return std::to_string(verified) + " of " + std::to_string(m.runs.size());
}

std::string notesOf(const result::Document& doc, const result::Measurement& m,
                    const result::Metric& metric) {
    std::vector<std::string> notes;
    for (const result::Run& r : m.runs) {
        if (!r.error.empty()) notes.push_back("failed: " + r.error);
    }
    // The graphics module seals 0 when the machine has no graphics device; any
    // other failure it reports makes the run fail above.
    if (m.module == "gpu" && metric.summary && metric.summary->max == 0 && m.ok()) {
        notes.push_back("no GPU");
    }
    const auto busy =
        std::count_if(m.runs.begin(), m.runs.end(), [](const result::Run& r) { return r.busy; });
    if (busy > 0) {
        notes.push_back("busy: " + std::to_string(busy) + " of " + std::to_string(m.runs.size()) +
                        " runs");
    }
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

Row rowOf(const result::Document& doc, const result::Measurement& m, const result::Metric& metric) {
    const std::string name = m.metrics.size() > 1 ? m.name + " " + metric.name : m.name;
    const auto& s = metric.summary;
    return {name,
            s ? formatNumber(s->median) : "-",
            s ? formatNumber(s->min) + "-" + formatNumber(s->max) : "-",
            s ? intervalCell(*s) : "-",
            s ? formatPercent(s->cvPercent) : "-",
            std::to_string(m.runs.size()),
            metric.unit,
            std::string(result::betterName(metric.better)),
            verifiedCell(m),
            notesOf(doc, m, metric)};
}

}  // namespace

void printMachineContext(const result::Document& doc, std::ostream& out) {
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
        const std::string tag = std::string(label) + ":";
        out << tag << std::string(16 - tag.size(), ' ') << value << '\n';
    }
}

void printResultTable(const result::Document& doc, std::ostream& out) {
    Columns table(kHeader, kRight);
    for (const result::Measurement& m : doc.measurements) {
        for (const result::Metric& metric : m.metrics) table.add(rowOf(doc, m, metric));
    }
    table.print(out);
}

}  // namespace quintora::terminal

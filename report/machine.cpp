/*
 * Turns the machine block of one or several results from JSON into label and value pairs, and
 * those into HTML. Tables of known keys give each a label and a wording function;
 * machineProperties applies them first and then flattens the keys that remain. For several results
 * its pairs are regrouped per label with one slot per result, so names and machines must come in
 * the same order. Empty text stands for "nothing to say": such a value is dropped from a list and
 * shown as a dash in a table.
 */
#include "report/machine.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "report/chart.h"
#include "report/format.h"
#include "report/html.h"
#include "terminal/format.h"

namespace quintora::report {
namespace {

using nlohmann::json;

// Up to this many results show what differs a column each.
constexpr std::size_t kSideBySide = 4;

// Recurses until it reaches plain values: array elements are joined with "; ", object members as
// key and value with ", ". Parts that come out empty go together with their key, so {"a": null,
// "b": [1, "two", null]} gives "b 1; two". A null matches no branch and ends as empty text.
std::string inlineText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_number()) return terminal::formatNumber(v.get<double>());
    std::vector<std::string> parts;
    if (v.is_array()) {
        for (const json& e : v) {
            if (std::string text = inlineText(e); !text.empty()) parts.push_back(text);
        }
        return joined(parts, "; ");
    }
    if (v.is_object()) {
        for (const auto& [key, member] : v.items()) {
            const std::string text = inlineText(member);
            if (!text.empty()) parts.push_back(key + " " + text);
        }
    }
    return joined(parts, ", ");
}

std::string withUnit(const json& v, const char* unit) {
    return v.is_number() ? terminal::formatNumber(v.get<double>()) + " " + unit : inlineText(v);
}

std::string megahertz(const json& v) {
    return withUnit(v, "MHz");
}

std::string bytes(const json& v) {
    if (!v.is_number()) return inlineText(v);
    const double b = v.get<double>();
    // The unit changes at 2^30 bytes: 17179869184 gives "16.0 GiB", 536870912 gives "512.0 MiB".
    const bool gib = b >= 1024.0 * 1024 * 1024;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", b / (gib ? 1024.0 * 1024 * 1024 : 1024.0 * 1024),
                  gib ? "GiB" : "MiB");
    return text;
}

std::string hypervisor(const json& v) {
    // A json value of another type compares unequal to the text, so no type check has to come
    // first.
    if (v == "unknown") return "a virtual machine; the processor does not name the hypervisor";
    return inlineText(v);
}

std::string rotational(const json& v) {
    if (!v.is_boolean()) return inlineText(v);
    return v.get<bool>() ? "rotational" : "solid state";
}

std::string openCl(const json& v) {
    if (!v.is_array()) return inlineText(v);
    // An empty list needs words of its own: inlineText would make it empty text, and add would
    // then drop the property.
    if (v.empty()) return "no platform found";
    std::vector<std::string> platforms;
    for (const json& p : v) {
        // One element that is no object sends the whole list to inlineText, so the platforms
        // worded so far are discarded and the two forms never mix.
        if (!p.is_object()) return inlineText(v);
        std::vector<std::string> devices;
        for (const json& d : p.value("devices", json::array())) {
            devices.push_back(d.is_object() ? inlineText(d.value("name", json())) + " (" +
                                                  inlineText(d.value("type", json())) + ")"
                                            : inlineText(d));
        }
        platforms.push_back(inlineText(p.value("name", json())) + " " +
                            inlineText(p.value("version", json())) + ": " +
                            (devices.empty() ? "no device" : joined(devices)));
    }
    return joined(platforms, "; ");
}

// "version 4.0, GNU 12.2.0", then any other members.
std::string modules(const json& v) {
    if (!v.is_object() || !v.contains("version") || !v.contains("compiler")) return inlineText(v);
    json rest = v;
    rest.erase("version");
    rest.erase("compiler");
    const std::string more = inlineText(rest);
    return "version " + inlineText(v["version"]) + ", " + inlineText(v["compiler"]) +
           (more.empty() ? "" : ", " + more);
}

// One entry of a table. The order of entries is the order shown, and a key entered in kMachine is
// no longer listed among the other members.
struct Known {
    const char* key;
    const char* label;
    std::string (*format)(const json&);
};

constexpr Known kDisk[] = {
    {"path", "Disk directory", inlineText}, {"filesystem", "Disk file system", inlineText},
    {"device", "Disk device", inlineText},  {"model", "Disk model", inlineText},
    {"driver", "Disk driver", inlineText},  {"rotational", "Disk kind", rotational}};

// The "disk" entry's own function serves only a value that is no object; machineProperties takes
// an object apart with kDisk.
constexpr Known kMachine[] = {{"hostname", "Host", inlineText},
                              {"machine_id", "Machine id", inlineText},
                              {"cpu_model", "Processor", inlineText},
                              {"cpu_sockets", "Sockets", inlineText},
                              {"cpu_cores", "Cores", inlineText},
                              {"cpu_threads", "Threads", inlineText},
                              {"threads_available", "Threads available", inlineText},
                              {"threads_used", "Threads used", inlineText},
                              {"cpu_governor", "Frequency governor", inlineText},
                              {"cpu_min_mhz", "Lowest frequency", megahertz},
                              {"cpu_max_mhz", "Highest frequency", megahertz},
                              {"memory_bytes", "Memory", bytes},
                              {"os", "Operating system", inlineText},
                              {"kernel", "Kernel", inlineText},
                              {"architecture", "Architecture", inlineText},
                              {"hypervisor", "Hypervisor", hypervisor},
                              {"container", "Container", inlineText},
                              {"disk", "Disk", inlineText},
                              {"opencl_platforms", "OpenCL", openCl},
                              {"modules", "Module build", modules},
                              {"key_file_sha256", "Key file SHA-256", inlineText}};

// machineProperties and addOthers both fill their list through here, so a wording function can
// return empty text to have its property left out.
void add(std::vector<MachineProperty>& out, std::string label, std::string value) {
    if (!value.empty()) out.push_back({std::move(label), std::move(value)});
}

// Members outside the schema, nested objects as "outer.inner".
void addOthers(std::vector<MachineProperty>& out, const std::string& label, const json& v) {
    // Descends while the value is an object and lengthens the label on the way: {"fan": {"rpm":
    // 1200}} under "extra" becomes "extra.fan.rpm". An array ends the descent and is worded on one
    // line; an empty object adds nothing.
    if (!v.is_object()) return add(out, label, inlineText(v));
    for (const auto& [key, member] : v.items()) addOthers(out, label + "." + key, member);
}

bool known(const std::string& key) {
    for (const Known& k : kMachine) {
        if (key == k.key) return true;
    }
    return false;
}

std::string propertiesHtml(const std::vector<MachineProperty>& properties) {
    std::string out = "<dl class=\"machine\">";
    for (const MachineProperty& p : properties) {
        // Labels are escaped too, since a label can be a key path taken from the document.
        out += "<dt>" + escapeHtml(p.label) + "</dt><dd>" + escapeHtml(p.value) + "</dd>";
    }
    return out + "</dl>";
}

// Per label, each result's value ("" where it has none), in first-seen order.
struct Table {
    std::vector<std::string> labels;
    // Each vector has a slot per result, at the result's index. The map sorts by label, so labels
    // has to keep the order to show.
    std::map<std::string, std::vector<std::string>> values;
};

Table tableOf(const std::vector<const json*>& machines) {
    Table t;
    for (std::size_t i = 0; i < machines.size(); ++i) {
        for (MachineProperty& p : machineProperties(*machines[i])) {
            // For a new label this makes a vector of as many empty strings as there are machines;
            // for one already present nothing is built. A machine without the property thereby
            // keeps "" in its slot, and if one machine gives a label twice the later value stays.
            auto [at, fresh] = t.values.try_emplace(p.label, machines.size());
            if (fresh) t.labels.push_back(p.label);
            at->second[i] = std::move(p.value);
        }
    }
    return t;
}

std::string sideBySide(const std::vector<std::string>& results, const Table& t,
                       const std::vector<std::string>& differing) {
    std::vector<std::string> header = {"property"};
    header.insert(header.end(), results.begin(), results.end());
    std::string rows;
    for (const std::string& label : differing) {
        rows += "<tr>" + cellHtml("property", label);
        const auto& values = t.values.at(label);
        for (std::size_t i = 0; i < values.size(); ++i) {
            rows += cellHtml(results[i], values[i].empty() ? "-" : values[i]);
        }
        rows += "</tr>";
    }
    return cardTableHtml("machine-differences", header, rows);
}

// One row per property and value, with the results that have it.
std::string byValue(const std::vector<std::string>& results, const Table& t,
                    const std::vector<std::string>& differing) {
    std::string rows;
    for (const std::string& label : differing) {
        const auto& values = t.values.at(label);
        // Keeps the values as first met, where the map would sort them. With 8.0 GiB, 16.0 GiB and
        // 8.0 GiB for #1, #2 and #3 the rows are 8.0 GiB with #1 and #3, then 16.0 GiB with #2;
        // the map alone would put 16.0 GiB first.
        std::vector<std::string> order;
        std::map<std::string, std::vector<std::string>> holders;
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto [at, fresh] = holders.try_emplace(values[i]);
            if (fresh) order.push_back(values[i]);
            at->second.push_back(results[i]);
        }
        for (const std::string& v : order) {
            rows += "<tr>" + cellHtml("property", label) + cellHtml("value", v.empty() ? "-" : v) +
                    cellHtml("results", joined(holders[v])) + "</tr>";
        }
    }
    return cardTableHtml("machine-differences", {"property", "value", "results"}, rows);
}

}  // namespace

std::vector<MachineProperty> machineProperties(const json& machine) {
    std::vector<MachineProperty> out;
    if (!machine.is_object()) return out;
    for (const Known& k : kMachine) {
        auto it = machine.find(k.key);
        if (it == machine.end() || it->is_null()) continue;
        if (std::string_view(k.key) == "disk" && it->is_object()) {
            for (const Known& d : kDisk) {
                auto member = it->find(d.key);
                if (member != it->end() && !member->is_null()) add(out, d.label, d.format(*member));
            }
            continue;
        }
        add(out, k.label, k.format(*it));
    }
    for (const auto& [key, value] : machine.items()) {
        // A known key is passed over even if its value was null or empty above, so it cannot
        // return under its raw name.
        if (!known(key)) addOthers(out, key, value);
    }
    return out;
}

std::string machineHtml(const json& machine) {
    return propertiesHtml(machineProperties(machine));
}

std::string sharedMachineHtml(const std::vector<std::string>& labels,
                              const std::vector<const json*>& machines) {
    const Table t = tableOf(machines);
    std::vector<MachineProperty> shared;
    std::vector<std::string> differing;
    for (const std::string& label : t.labels) {
        const auto& values = t.values.at(label);
        // A label exists only because some machine has it, so values is not empty and front() is
        // valid. Where a machine lacks the property its slot is "", which makes the property count
        // as differing.
        bool same = std::all_of(values.begin(), values.end(),
                                [&](const std::string& v) { return v == values.front(); });
        if (same) {
            shared.push_back({label, values.front()});
        } else {
            differing.push_back(label);
        }
    }
    std::string out = propertiesHtml(shared);
    if (differing.empty()) return out;
    out += "<h3>What differs</h3>";
    return out + (machines.size() <= kSideBySide ? sideBySide(labels, t, differing)
                                                 : byValue(labels, t, differing));
}

}  // namespace quintora::report

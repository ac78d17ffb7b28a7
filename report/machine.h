#pragma once
// The machine block of a result as people read it: named properties with
// their values in words and units, nothing the system could not tell.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quintora::report {

struct MachineProperty {
    std::string label;  // "Processor", "Memory", or an unknown member's key path
    std::string value;  // "Intel(R) Xeon(R) ...", "15.5 GiB"
};

// The documented members in a fixed order, then any others a client sent, as
// text; members that are absent, null or empty are left out.
std::vector<MachineProperty> machineProperties(const nlohmann::json& machine);

// One result's machine as a list of properties.
std::string machineHtml(const nlohmann::json& machine);

// Several results' machines once: what they share as one list, then what
// differs side by side (a column per result, or for many results a row per
// value with the results that have it).
std::string sharedMachineHtml(const std::vector<std::string>& labels,
                              const std::vector<const nlohmann::json*>& machines);

}  // namespace quintora::report

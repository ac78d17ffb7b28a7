#pragma once
// A stored result as listings show it: who ran it where, what the user calls
// it, and the median of each measurement metric. The store fills it; history
// and the service print it.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quintora::result {

struct Listed {
    std::int64_t id = 0;
    std::string started;  // ISO 8601, UTC
    std::string hostName;
    std::string processorModel;
    // Median per metricKey: "cpu.int", "mem", "disk.write", "disk.read", ...
    std::map<std::string, double> medians;
    std::optional<std::string> name;
    std::map<std::string, std::string> tags;
    bool unverified = false;   // stored without its lines checked against the keys
    bool interrupted = false;  // the run was stopped before every measurement finished
};

// {"id", "started", "hostname", "cpu_model", "medians": {"cpu.int": ...}}, with
// "name", "tags", "unverified": true and "interrupted": true only for a result
// that has them, so that a listing of older results reads as it always did.
nlohmann::json listedJson(const Listed& listed);

}  // namespace quintora::result

#pragma once
// The listing of stored results that `quintora history` prints.

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <vector>

#include "store/store.h"

namespace quintora::report {

// One row per result: id, start time, host, processor, then one column per
// measurement metric that any of them has, in the catalogue's order ("-" where
// a result has none).
void printHistory(const std::vector<store::Listed>& listed, std::ostream& out);

// [{"id", "started", "hostname", "cpu_model", "medians": {"cpu.int": ...}}, ...]
nlohmann::json historyJson(const std::vector<store::Listed>& listed);

}  // namespace quintora::report

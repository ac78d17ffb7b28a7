#pragma once
// The listing of stored results that `quintora history` prints.

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <vector>

#include "result/listing.h"

namespace quintora::report {

// One row per result: id, start time, host, processor, then the name, tags and
// an "unverified" mark when any of them has one, then one column per
// measurement metric that any of them has, in the catalogue's order ("-"
// where a result has none).
void printHistory(const std::vector<result::Listed>& listed, std::ostream& out);

// [result::listedJson(...), ...]
nlohmann::json historyJson(const std::vector<result::Listed>& listed);

}  // namespace quintora::report

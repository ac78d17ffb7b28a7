#pragma once
// The listing of stored results that `quintora history` prints.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "result/listing.h"

namespace quintora::report {

// One row per result: id, start time, host, processor, then the name, tags and
// an "unverified" mark when any of them has one, then one column per
// measurement metric that any of them has, in the catalogue's order ("-"
// where a result has none), right-aligned under a row of each one's unit and
// better direction. With a width, a table wider than it shows the start's
// date alone and medians to three digits (formatCompact), then fits as every
// table does (terminal::Columns::fitted). When total is above the number
// listed, a last line says how many of how many are shown.
void printHistory(const std::vector<result::Listed>& listed, std::ostream& out,
                  std::optional<std::size_t> width = std::nullopt, std::int64_t total = 0);

// [result::listedJson(...), ...]
nlohmann::json historyJson(const std::vector<result::Listed>& listed);

}  // namespace quintora::report

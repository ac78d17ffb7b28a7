#pragma once
// A comparison as JSON, for scripts: the results compared, then per
// measurement metric each result's summary and its change against the first.

#include <nlohmann/json.hpp>

#include "report/result_set.h"

namespace quintora::formats {

// {"results": [{"label", "started", "hostname", "cpu_model", "machine":
//   "base"|"same"|"differs", "differs": [keys]}],
//  "rows": [{"measurement": "cpu.int", "unit", "better", "cells": [{"median",
//   "min", "max", "cv_percent", "runs", and from the second result on
//   "change_percent", "change": "better"|"worse"|"same", "significant",
//   "ratio": {"factor", "low", "high", "direction": "faster"|"slower"|"same"}}]}]}
// A result without the metric has null for its cell; absent figures are null.
nlohmann::json comparisonJson(const report::ResultSet& results);

}  // namespace quintora::formats

#pragma once
// The spread of earlier results of the same machine, from the store.

#include <cstdint>
#include <optional>

#include "result/history.h"
#include "result/model.h"
#include "store/store.h"

namespace quintora::store {

// The most earlier results a spread is of: enough to show a drift, recent
// enough to be today's machine.
inline constexpr int kHistoryResults = 8;

// Per metric the range of the medians of the last `results` stored results
// (newest ids) of the document's machine: its host name, processor model,
// threads used and tool version, and no other machine id (result::machineIdsDiffer),
// verified results only, without `excluding`
// (the document's own id when it is stored). Metrics with fewer than
// result::kFewestForSpread such medians are left out. StoreError on a fault.
result::History historyOf(Store& store, const result::Document& doc,
                          std::optional<std::int64_t> excluding = std::nullopt,
                          int results = kHistoryResults);

}  // namespace quintora::store

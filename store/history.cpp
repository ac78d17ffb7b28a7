#include "store/history.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "store/rows.h"

namespace quintora::store {
namespace {

// The machine block's threads_used, or null: with other threads a result
// measures another thing.
nlohmann::json threadsOf(const result::Document& doc) {
    auto it = doc.machine.find("threads_used");
    return it == doc.machine.end() ? nlohmann::json() : *it;
}

bool sameSetUp(const result::Document& a, const result::Document& b) {
    return a.toolVersion == b.toolVersion && threadsOf(a) == threadsOf(b) &&
           !result::machineIdsDiffer(a, b);
}

// The newest results of the same machine, newest first. Host name and
// processor are columns; version, threads and machine id are read from the
// candidates' documents, a page at a time, so that a host with years of results costs only
// the pages it takes to find enough.
std::vector<result::Document> sameMachine(Connection& c, const result::Document& doc,
                                          std::optional<std::int64_t> excluding, int results) {
    const std::int64_t page = std::max(results, 16);
    std::vector<result::Document> found;
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    for (bool more = results > 0; more;) {
        auto rows = c.query(
            "SELECT id, document FROM results WHERE host_name = $1 AND processor_model = $2 AND "
            "unverified = 0 AND id <> $3 AND id < $4 ORDER BY id DESC LIMIT $5",
            {doc.hostName(), doc.processorModel(), excluding.value_or(-1), before, page});
        more = std::ssize(rows) == page;
        for (const Row& row : rows) {
            before = rows::integer(row[0], "id");
            result::Document earlier = rows::documentOf(row[1], before);
            if (sameSetUp(earlier, doc)) found.push_back(std::move(earlier));
            if (std::ssize(found) == results) return found;
        }
    }
    return found;
}

}  // namespace

result::History historyOf(Store& store, const result::Document& doc,
                          std::optional<std::int64_t> excluding, int results) {
    std::map<std::string, std::vector<double>> medians;
    for (const result::Document& earlier :
         sameMachine(store.connection(), doc, excluding, results)) {
        for (const result::Measurement& m : earlier.measurements) {
            for (const result::Metric& metric : m.metrics) {
                if (metric.summary) {
                    medians[result::metricKey(m.name, metric.name)].push_back(
                        metric.summary->median);
                }
            }
        }
    }
    result::History history;
    for (const auto& [key, values] : medians) {
        if (int(values.size()) < result::kFewestForSpread) continue;
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        history[key] = {*low, *high, int(values.size())};
    }
    return history;
}

}  // namespace quintora::store

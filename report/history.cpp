#include "report/history.h"

#include <algorithm>
#include <ostream>

#include "compare/comparison.h"
#include "report/format.h"
#include "terminal/columns.h"
#include "terminal/format.h"

namespace quintora::report {

using terminal::Columns;
namespace {

std::vector<std::string> keysInUse(const std::vector<store::Listed>& listed) {
    std::vector<std::string> keys;
    for (const result::MeasurementSpec& spec : result::catalogue()) {
        for (const result::MetricSpec& metric : spec.metrics) {
            std::string key = compare::metricKey(spec.name, metric.name);
            bool used = std::any_of(listed.begin(), listed.end(),
                                    [&](const store::Listed& l) { return l.medians.count(key); });
            if (used) keys.push_back(key);
        }
    }
    return keys;
}

}  // namespace

void printHistory(const std::vector<store::Listed>& listed, std::ostream& out) {
    const std::vector<std::string> keys = keysInUse(listed);
    std::vector<std::string> header = {"id", "started", "host", "processor"};
    header.insert(header.end(), keys.begin(), keys.end());
    Columns table(header);
    for (const store::Listed& l : listed) {
        std::vector<std::string> row = {std::to_string(l.id), l.started, l.hostName,
                                        l.processorModel};
        for (const std::string& key : keys) {
            auto it = l.medians.find(key);
            row.push_back(it == l.medians.end() ? "-" : terminal::formatNumber(it->second));
        }
        table.add(row);
    }
    table.print(out);
}

nlohmann::json historyJson(const std::vector<store::Listed>& listed) {
    nlohmann::json out = nlohmann::json::array();
    for (const store::Listed& l : listed) {
        out.push_back({{"id", l.id},
                       {"started", l.started},
                       {"hostname", l.hostName},
                       {"cpu_model", l.processorModel},
                       {"medians", l.medians}});
    }
    return out;
}

}  // namespace quintora::report

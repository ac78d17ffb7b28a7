/*
 * Lists stored results as a text table or a JSON array. For the table, keysInUse and Labels first
 * scan all results to settle which optional columns exist; the header and every row are then built
 * from that one decision in the same order, which keeps values under their headers. The JSON form
 * makes no such choice and converts each result on its own.
 */
#include "report/history.h"

#include <algorithm>
#include <ostream>

#include "report/format.h"
#include "result/catalogue.h"
#include "terminal/columns.h"
#include "terminal/format.h"

namespace quintora::report {

using terminal::Columns;
namespace {

using result::Listed;

// Walks the catalogue rather than the results, which fixes the column order; a stored median whose
// key the catalogue lacks gets no column.
std::vector<std::string> keysInUse(const std::vector<Listed>& listed) {
    std::vector<std::string> keys;
    for (const result::MeasurementSpec& spec : result::catalogue()) {
        for (const result::MetricSpec& metric : spec.metrics) {
            std::string key = result::metricKey(spec.name, metric.name);
            bool used = std::any_of(listed.begin(), listed.end(),
                                    [&](const Listed& l) { return l.medians.count(key); });
            if (used) keys.push_back(key);
        }
    }
    return keys;
}

// The columns of what users add to results, each only when a result has it,
// so that a listing without any reads as it did before results had them.
struct Labels {
    bool name = false, tags = false, unverified = false, interrupted = false;

    // Flags only go from false to true, so one result is enough to bring a column in for the whole
    // listing.
    explicit Labels(const std::vector<Listed>& listed) {
        for (const Listed& l : listed) {
            name = name || l.name;
            tags = tags || !l.tags.empty();
            unverified = unverified || l.unverified;
            interrupted = interrupted || l.interrupted;
        }
    }
    void addHeader(std::vector<std::string>& header) const {
        if (name) header.push_back("name");
        if (tags) header.push_back("tags");
        if (unverified) header.push_back("lines");
        if (interrupted) header.push_back("run");
    }
    // Tests the flags in the same order as addHeader and fills every column that exists: if one of
    // three results was interrupted, the other two read "whole".
    void addCells(const Listed& l, std::vector<std::string>& row) const {
        if (name) row.push_back(l.name.value_or("-"));
        if (tags) row.push_back(l.tags.empty() ? "-" : terminal::formatTags(l.tags));
        if (unverified) row.push_back(l.unverified ? "unverified" : "verified");
        if (interrupted) row.push_back(l.interrupted ? "interrupted" : "whole");
    }
};

}  // namespace

void printHistory(const std::vector<Listed>& listed, std::ostream& out) {
    const std::vector<std::string> keys = keysInUse(listed);
    const Labels labels(listed);
    std::vector<std::string> header = {"id", "started", "host", "processor"};
    labels.addHeader(header);
    header.insert(header.end(), keys.begin(), keys.end());
    Columns table(header);
    for (const Listed& l : listed) {
        std::vector<std::string> row = {std::to_string(l.id), l.started, l.hostName,
                                        l.processorModel};
        labels.addCells(l, row);
        for (const std::string& key : keys) {
            auto it = l.medians.find(key);
            // The placeholder keeps the medians after it in their own columns.
            row.push_back(it == l.medians.end() ? "-" : terminal::formatNumber(it->second));
        }
        table.add(row);
    }
    table.print(out);
}

nlohmann::json historyJson(const std::vector<Listed>& listed) {
    // Starting from an explicit array makes an empty listing come out as [] and not as null.
    nlohmann::json out = nlohmann::json::array();
    for (const Listed& l : listed) out.push_back(result::listedJson(l));
    return out;
}

}  // namespace quintora::report

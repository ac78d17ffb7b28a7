#include "compare/comparison.h"

#include <algorithm>

namespace quintora::compare {
namespace {

// What names a machine; the rest of the machine block (load, free memory)
// changes from run to run on the same machine.
constexpr const char* kIdentity[] = {"hostname", "cpu_model"};

std::optional<result::Summary> summaryOf(const result::Document& doc, std::string_view measurement,
                                         std::string_view metric) {
    const result::Measurement* m = doc.measurement(measurement);
    const result::Metric* found = m ? m->metric(metric) : nullptr;
    return found ? found->summary : std::nullopt;
}

Cell cellAgainst(const std::optional<result::Summary>& base,
                 const std::optional<result::Summary>& own, result::Better better) {
    Cell cell{own, std::nullopt, Change::same, false};
    if (!base || !own) return cell;
    if (base->median != 0) cell.changePercent = (own->median - base->median) / base->median * 100;
    cell.change = changeOf(*base, *own, better);
    cell.significant = significant(*base, *own);
    return cell;
}

std::vector<std::string> differences(const result::Document& base, const result::Document& doc) {
    std::vector<std::string> keys;
    for (const char* key : kIdentity) {
        auto a = base.machine.find(key), b = doc.machine.find(key);
        bool same = (a == base.machine.end()) == (b == doc.machine.end()) &&
                    (a == base.machine.end() || *a == *b);
        if (!same) keys.emplace_back(key);
    }
    return keys;
}

}  // namespace

std::string_view changeName(Change change) {
    switch (change) {
        case Change::better:
            return "better";
        case Change::worse:
            return "worse";
        default:
            return "same";
    }
}

Change changeOf(const result::Summary& base, const result::Summary& other, result::Better better) {
    if (other.median == base.median) return Change::same;
    bool higher = other.median > base.median;
    return higher == (better == result::Better::higher) ? Change::better : Change::worse;
}

bool significant(const result::Summary& base, const result::Summary& other) {
    if (base.runs < 2 || other.runs < 2) return false;
    return other.min > base.max || other.max < base.min;
}

bool Comparison::machinesDiffer() const {
    return std::any_of(machineDifferences.begin(), machineDifferences.end(),
                       [](const auto& keys) { return !keys.empty(); });
}

Comparison compareResults(std::span<const result::Document> docs) {
    Comparison out;
    for (const result::Document& doc : docs) {
        out.machineDifferences.push_back(differences(docs.front(), doc));
    }
    for (const result::MeasurementSpec& spec : result::catalogue()) {
        bool present = std::any_of(docs.begin(), docs.end(), [&](const result::Document& d) {
            return d.measurement(spec.name) != nullptr;
        });
        if (!present) continue;
        for (const result::MetricSpec& metric : spec.metrics) {
            Row row{result::metricKey(spec.name, metric.name),
                    std::string(metric.unit),
                    metric.better,
                    {}};
            const auto base = summaryOf(docs.front(), spec.name, metric.name);
            for (std::size_t i = 0; i < docs.size(); ++i) {
                auto own = summaryOf(docs[i], spec.name, metric.name);
                row.cells.push_back(i == 0 ? Cell{own, std::nullopt, Change::same, false}
                                           : cellAgainst(base, own, metric.better));
            }
            out.rows.push_back(std::move(row));
        }
    }
    return out;
}

}  // namespace quintora::compare

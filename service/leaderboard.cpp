#include "service/leaderboard.h"

#include <algorithm>
#include <map>

namespace quintora::service {
namespace {

constexpr std::string_view kDevice = "graphics device";

bool better(result::Better direction, double a, double b) {
    return direction == result::Better::higher ? a > b : a < b;
}

Board boardOf(const result::MeasurementSpec& m, const result::MetricSpec& metric,
              const std::vector<store::Listed>& results) {
    Board board{medianKey(m, metric), &m, &metric, {}};
    const bool byDevice = rankedBy(m) == kDevice;
    std::map<std::string, Entry> best;
    for (const store::Listed& r : results) {
        auto it = r.medians.find(board.key);
        if (it == r.medians.end()) continue;
        const std::string& subject = byDevice ? r.graphicsDevice : r.processorModel;
        auto [slot, fresh] = best.try_emplace(subject, Entry{subject});
        Entry& e = slot->second;
        // Ties go to the older result: it reached the figure first.
        bool wins = fresh || better(metric.better, it->second, e.median) ||
                    (it->second == e.median && r.id < e.resultId);
        if (wins) {
            e.median = it->second;
            e.resultId = r.id;
        }
        ++e.results;
    }
    for (auto& [model, entry] : best) board.entries.push_back(entry);
    std::sort(board.entries.begin(), board.entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.median != b.median) return better(metric.better, a.median, b.median);
        return a.subject < b.subject;
    });
    return board;
}

}  // namespace

std::string_view rankedBy(const result::MeasurementSpec& measurement) {
    return measurement.module == seal::Module::gpu ? kDevice : "processor model";
}

std::string medianKey(const result::MeasurementSpec& measurement,
                      const result::MetricSpec& metric) {
    std::string key(measurement.name);
    if (measurement.metrics.size() > 1) {
        key += '.';
        key += metric.name;
    }
    return key;
}

std::vector<Board> leaderboard(const std::vector<store::Listed>& results) {
    std::vector<Board> boards;
    for (const result::MeasurementSpec& m : result::catalogue()) {
        for (const result::MetricSpec& metric : m.metrics) {
            Board b = boardOf(m, metric, results);
            if (!b.entries.empty()) boards.push_back(std::move(b));
        }
    }
    return boards;
}

}  // namespace quintora::service

/*
 * Turns the store's flat list of best medians into boards. For each metric of each catalogue
 * measurement, boardOf scans the whole list for matching rows and sorts them, and leaderboard
 * drops the boards that got none.
 */
#include "service/leaderboard.h"

#include <algorithm>
#include <map>

namespace quintora::service {
namespace {

// Strict both ways, as std::sort demands of a comparator: equal values are not better.
bool better(result::Better direction, double a, double b) {
    return direction == result::Better::higher ? a > b : a < b;
}

Board boardOf(const result::MeasurementSpec& m, const result::MetricSpec& metric,
              const std::vector<store::Best>& best) {
    // The board keeps pointers to both specs, so they must outlive it.
    Board board{result::metricKey(m.name, metric.name), &m, &metric, {}};
    for (const store::Best& b : best) {
        if (b.measurement == m.name && b.metric == metric.name) {
            board.entries.push_back({b.subject, b.median, b.resultId, b.results});
        }
    }
    std::sort(board.entries.begin(), board.entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.median != b.median) return better(metric.better, a.median, b.median);
        // Equal medians are ordered by name, whatever order the rows came in.
        return a.subject < b.subject;
    });
    return board;
}

}  // namespace

std::string_view rankedBy(const result::MeasurementSpec& measurement) {
    return result::ranksByGraphicsDevice(measurement) ? "graphics device" : "processor model";
}

std::vector<Board> leaderboard(const std::vector<store::Best>& best) {
    std::vector<Board> boards;
    for (const result::MeasurementSpec& m : result::catalogue()) {
        for (const result::MetricSpec& metric : m.metrics) {
            Board b = boardOf(m, metric, best);
            if (!b.entries.empty()) boards.push_back(std::move(b));
        }
    }
    return boards;
}

}  // namespace quintora::service

// Store::list: the newest results first, with the median of each measurement metric.

#include <map>

#include "compare/comparison.h"
#include "store/rows.h"
#include "store/store.h"

namespace quintora::store {
namespace {

using rows::integer;
using rows::optionalReal;
using rows::text;

// Numbers the parameters as they are added, so that the text and the values
// cannot disagree.
class Statement {
public:
    explicit Statement(std::string sql) : sql_(std::move(sql)) {}
    Statement& add(std::string_view sql, Value v) {
        params_.push_back(std::move(v));
        sql_ += std::string(sql) + "$" + std::to_string(params_.size());
        return *this;
    }
    Statement& text(std::string_view sql) {
        sql_ += sql;
        return *this;
    }
    std::vector<Row> run(Connection& c) const { return c.query(sql_, params_); }

private:
    std::string sql_;
    std::vector<Value> params_;
};

std::vector<Listed> listedResults(Connection& c, const Filter& f) {
    Statement s("SELECT id, started, host_name, processor_model FROM results WHERE 1 = 1");
    if (f.measurement) {
        s.add(
             " AND EXISTS (SELECT 1 FROM measurements m WHERE m.result_id = results.id"
             " AND m.name = ",
             *f.measurement)
            .text(")");
    }
    if (f.processorModel) s.add(" AND processor_model = ", *f.processorModel);
    if (f.beforeId) s.add(" AND id < ", *f.beforeId);
    s.text(f.byStartTime ? " ORDER BY started DESC, id DESC" : " ORDER BY id DESC");
    s.add(" LIMIT ", static_cast<std::int64_t>(std::max(f.limit, 0)));
    std::vector<Listed> out;
    for (const Row& r : s.run(c)) {
        out.push_back({integer(r[0], "id"),
                       text(r[1], "started"),
                       text(r[2], "host_name"),
                       text(r[3], "processor_model"),
                       {}});
    }
    return out;
}

void addMedians(Connection& c, std::vector<Listed>& listed) {
    if (listed.empty()) return;
    std::map<std::int64_t, Listed*> byId;
    Statement s(
        "SELECT m.result_id, m.name, mt.name, mt.median FROM measurements m"
        " JOIN metrics mt ON mt.measurement_id = m.id WHERE m.result_id IN (");
    for (std::size_t i = 0; i < listed.size(); ++i) {
        s.add(i == 0 ? "" : ", ", listed[i].id);
        byId[listed[i].id] = &listed[i];
    }
    s.text(")");
    for (const Row& r : s.run(c)) {
        auto median = optionalReal(r[3], "median");
        if (!median) continue;
        std::string key = compare::metricKey(text(r[1], "name"), text(r[2], "name"));
        byId.at(integer(r[0], "result_id"))->medians[key] = *median;
    }
}

}  // namespace

std::vector<Listed> Store::list(const Filter& filter) {
    std::vector<Listed> listed = listedResults(*connection_, filter);
    addMedians(*connection_, listed);
    return listed;
}

}  // namespace quintora::store

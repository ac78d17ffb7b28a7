// Store::list and the leaderboard's query: what is read of many results at once.

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "store/rows.h"
#include "store/store.h"

namespace quintora::store {
namespace {

using rows::integer;
using rows::optionalReal;
using rows::text;

std::optional<std::string> optionalText(const Value& v, const char* column) {
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return text(v, column);
}

// Numbers the parameters as they are added, so that the text and the values
// cannot disagree.
class Statement {
public:
    // The opening text must hold no $n of its own, because add starts numbering at $1.
    explicit Statement(std::string sql) : sql_(std::move(sql)) {}
    // The value is stored first, so the new size is its placeholder's number: the first call
    // appends $1, the second $2.
    Statement& add(std::string_view sql, Value v) {
        params_.push_back(std::move(v));
        sql_ += std::string(sql) + "$" + std::to_string(params_.size());
        return *this;
    }
    // The text goes in as it stands; values belong in add, which binds them.
    Statement& text(std::string_view sql) {
        sql_ += sql;
        return *this;
    }
    std::vector<Row> run(Connection& c) const { return c.query(sql_, params_); }

private:
    std::string sql_;
    std::vector<Value> params_;
};

// Each tag adds its own EXISTS, so a result must match all of them. Without a value, having the
// key is enough. A result has one value per key, so asking for two different values of one key
// finds nothing.
void addTagMatch(Statement& s, const TagMatch& tag) {
    s.add(" AND EXISTS (SELECT 1 FROM tags t WHERE t.result_id = results.id AND t.key = ", tag.key);
    if (tag.value) s.add(" AND t.value = ", *tag.value);
    s.text(")");
}

// The conditions of a filter but its limit, after a WHERE.
void addConditions(Statement& s, const Filter& f) {
    if (f.measurement) {
        s.add(
             " AND EXISTS (SELECT 1 FROM medians m WHERE m.result_id = results.id"
             " AND m.measurement = ",
             *f.measurement)
            .text(")");
    }
    if (f.processorModel) s.add(" AND processor_model = ", *f.processorModel);
    if (f.host) {
        s.add(" AND host_name = ", f.host->name);
        if (f.host->machineId) {
            s.add(" AND machine_id = ", *f.host->machineId);
        } else {
            s.text(" AND machine_id IS NULL");
        }
    }
    if (f.verifiedOnly) s.text(" AND unverified = 0");
    for (const TagMatch& tag : f.tags) addTagMatch(s, tag);
    if (f.beforeId) s.add(" AND id < ", *f.beforeId);
}

// The filter's conditions, order and limit, after "FROM results".
Statement& addFilter(Statement& s, const Filter& f) {
    s.text(" WHERE 1 = 1");
    addConditions(s, f);
    s.text(f.byStartTime ? " ORDER BY started DESC, id DESC" : " ORDER BY id DESC");
    return s.add(" LIMIT ", static_cast<std::int64_t>(std::max(f.limit, 0)));
}

std::vector<result::Listed> listedResults(Connection& c, const Filter& f) {
    // Columns only: a listing reads no document, so one damaged document
    // cannot fail it.
    Statement s(
        "SELECT id, started, host_name, processor_model, name, unverified, interrupted"
        " FROM results");
    std::vector<result::Listed> out;
    for (const Row& r : addFilter(s, f).run(c)) {
        result::Listed l;
        l.id = integer(r[0], "id");
        l.started = text(r[1], "started");
        l.hostName = text(r[2], "host_name");
        l.processorModel = text(r[3], "processor_model");
        l.name = optionalText(r[4], "name");
        l.unverified = integer(r[5], "unverified") != 0;
        l.interrupted = integer(r[6], "interrupted") != 0;
        out.push_back(std::move(l));
    }
    return out;
}

// Rows of one of the listed results' tables, joined to the same selection:
// a list of thousands of ids would be as many parameters.
std::vector<Row> ofListed(Connection& c, std::string_view columns, std::string_view table,
                          const Filter& f) {
    Statement s("SELECT " + std::string(columns) + " FROM " + std::string(table) +
                " x JOIN (SELECT id FROM results");
    return addFilter(s, f).text(") l ON x.result_id = l.id").run(c);
}

void addMediansAndTags(Connection& c, const Filter& f, std::vector<result::Listed>& listed) {
    if (listed.empty()) return;
    std::map<std::int64_t, result::Listed*> byId;
    for (result::Listed& l : listed) byId[l.id] = &l;
    for (const Row& r :
         ofListed(c, "x.result_id, x.measurement, x.metric, x.median", "medians", f)) {
        auto median = optionalReal(r[3], "median");
        if (!median) continue;
        std::string key = result::metricKey(text(r[1], "measurement"), text(r[2], "metric"));
        byId.at(integer(r[0], "result_id"))->medians[key] = *median;
    }
    for (const Row& r : ofListed(c, "x.result_id, x.key, x.value", "tags", f)) {
        byId.at(integer(r[0], "result_id"))->tags[text(r[1], "key")] = text(r[2], "value");
    }
}

// The best of a group's medians: the least for a lower-is-better metric, the
// greatest otherwise.
Statement& addBest(Statement& s) {
    // Both columns tested are in the caller's GROUP BY, so they may stand beside the aggregates. A
    // metric the catalogue does not list falls to MAX. SQL needs at least one WHEN here, so the
    // catalogue must hold a lower-is-better metric.
    s.text("CASE");
    for (const result::MeasurementSpec& m : result::catalogue()) {
        for (const result::MetricSpec& metric : m.metrics) {
            if (metric.better != result::Better::lower) continue;
            s.add(" WHEN measurement = ", std::string(m.name))
                .add(" AND metric = ", std::string(metric.name))
                .text(" THEN MIN(median)");
        }
    }
    return s.text(" ELSE MAX(median) END");
}

}  // namespace

std::vector<result::Listed> Store::list(const Filter& filter) {
    std::vector<result::Listed> listed = listedResults(*connection_, filter);
    addMediansAndTags(*connection_, filter, listed);
    return listed;
}

std::vector<std::int64_t> Store::unreadable(const Filter& filter) {
    // SQLite tells JSON in C, many times faster than a parse here would;
    // PostgreSQL has no such test for a text column.
    const bool sqlite = connection_->dialect() == "sqlite";
    Statement s(sqlite ? "SELECT id, json_valid(document) FROM results"
                       : "SELECT id, document FROM results");
    std::vector<std::int64_t> ids;
    for (const Row& r : addFilter(s, filter).run(*connection_)) {
        const bool reads = sqlite ? integer(r[1], "json_valid") != 0
                                  : nlohmann::json::accept(text(r[1], "document"));
        if (!reads) ids.push_back(integer(r[0], "id"));
    }
    return ids;
}

std::optional<std::int64_t> Store::latestNamed(const std::string& name) {
    const std::vector<Row> found = connection_->query(
        "SELECT id FROM results WHERE name = $1 ORDER BY started DESC, id DESC LIMIT 1", {name});
    if (found.empty()) return std::nullopt;
    return integer(found[0][0], "id");
}

std::int64_t Store::count(const Filter& filter) {
    Statement s("SELECT COUNT(*) FROM results WHERE 1 = 1");
    addConditions(s, filter);
    return integer(s.run(*connection_).at(0).at(0), "count");
}

std::vector<Host> Store::verifiedHosts() {
    std::vector<Host> out;
    for (const Row& r : connection_->query(
             "SELECT DISTINCT host_name, machine_id FROM results WHERE unverified = 0", {})) {
        out.push_back({text(r[0], "host_name"), optionalText(r[1], "machine_id")});
    }
    // Here, not in SQL: the dialects put NULL at opposite ends.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Best> Store::bestByProcessor() {
    // One pass over the medians' index per group; ties go to the older
    // result, which reached the figure first.
    Statement s(
        "SELECT g.measurement, g.metric, g.processor_model, g.best,"
        " (SELECT MIN(o.result_id) FROM medians o WHERE o.measurement = g.measurement"
        " AND o.metric = g.metric AND o.processor_model = g.processor_model"
        " AND o.median = g.best AND o.unverified = 0), g.results"
        " FROM (SELECT measurement, metric, processor_model, ");
    addBest(s).text(
        " AS best, COUNT(*) AS results FROM medians WHERE unverified = 0 AND median IS NOT NULL"
        " GROUP BY measurement, metric, processor_model) g"
        " ORDER BY g.measurement, g.metric, g.processor_model");
    std::vector<Best> out;
    for (const Row& r : s.run(*connection_)) {
        out.push_back({text(r[0], "measurement"), text(r[1], "metric"),
                       text(r[2], "processor_model"), rows::real(r[3], "median"),
                       integer(r[4], "result_id"), static_cast<int>(integer(r[5], "results"))});
    }
    return out;
}

}  // namespace quintora::store

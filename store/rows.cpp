#include "store/rows.h"

#include <charconv>

#include "result/text.h"

namespace quintora::store::rows {
namespace {

template <class T>
T parsed(const std::string& s, const char* column) {
    T out{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc{} || end != s.data() + s.size()) {
        throw StoreError(std::string("column ") + column + ": not a number: " + s);
    }
    return out;
}

[[noreturn]] void wrongType(const char* column, const char* expected) {
    throw StoreError(std::string("column ") + column + ": expected " + expected);
}

}  // namespace

std::int64_t integer(const Value& v, const char* column) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto* s = std::get_if<std::string>(&v)) return parsed<std::int64_t>(*s, column);
    wrongType(column, "an integer");
}

double real(const Value& v, const char* column) {
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto* s = std::get_if<std::string>(&v)) return parsed<double>(*s, column);
    wrongType(column, "a number");
}

std::optional<double> optionalReal(const Value& v, const char* column) {
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return real(v, column);
}

std::string text(const Value& v, const char* column) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    wrongType(column, "a text");
}

namespace {

std::int64_t returnedId(const std::vector<Row>& rows) {
    return integer(rows.at(0).at(0), "id");
}

void insertMetrics(Connection& c, std::int64_t measurementId, const result::Measurement& m) {
    for (std::size_t i = 0; i < m.metrics.size(); ++i) {
        const result::Metric& metric = m.metrics[i];
        // NULL for a metric without a summary: no run verified.
        Value median, min, max, cv, runs;
        if (const auto& s = metric.summary) {
            median = s->median;
            min = s->min;
            max = s->max;
            cv = s->cvPercent;
            runs = static_cast<std::int64_t>(s->runs);
        }
        c.execute(
            "INSERT INTO metrics (measurement_id, ordinal, name, unit, better, median, min_value,"
            " max_value, cv_percent, summary_runs) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
            "$10)",
            {measurementId, static_cast<std::int64_t>(i), metric.name, metric.unit,
             std::string(result::betterName(metric.better)), median, min, max, cv, runs});
    }
}

void insertRuns(Connection& c, std::int64_t measurementId, const result::Measurement& m) {
    for (std::size_t i = 0; i < m.runs.size(); ++i) {
        const result::Run& r = m.runs[i];
        std::int64_t runId = returnedId(c.query(
            "INSERT INTO runs (measurement_id, ordinal, run_index, checksum, line, verified,"
            " duration_seconds, busy, busy_processors, failure)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id",
            {measurementId, static_cast<std::int64_t>(i), static_cast<std::int64_t>(r.index),
             r.checksum, r.line, flag(r.verified), r.durationSeconds, flag(r.busy),
             r.busyProcessors, r.error}));
        for (const auto& [metric, amount] : r.values) {
            c.execute("INSERT INTO run_values (run_id, metric, amount) VALUES ($1, $2, $3)",
                      {runId, metric, amount});
        }
    }
}

}  // namespace

std::int64_t insertDocument(Connection& c, const result::Document& doc, const Value& challengeId) {
    std::int64_t id = returnedId(
        c.query("INSERT INTO results (document_schema, tool_name, tool_version, started, finished,"
                " interrupted, machine, settings, host_name, processor_model, challenge_id)"
                " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) RETURNING id",
                {static_cast<std::int64_t>(doc.schema), doc.toolName, doc.toolVersion, doc.started,
                 doc.finished, flag(doc.interrupted), result::withUtf8Texts(doc.machine).dump(),
                 result::withUtf8Texts(doc.settings).dump(), doc.hostName(), doc.processorModel(),
                 challengeId}));
    for (std::size_t i = 0; i < doc.measurements.size(); ++i) {
        const result::Measurement& m = doc.measurements[i];
        std::int64_t measurementId = returnedId(
            c.query("INSERT INTO measurements (result_id, ordinal, name, module, title, reran)"
                    " VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                    {id, static_cast<std::int64_t>(i), m.name, m.module, m.title, flag(m.reran)}));
        insertMetrics(c, measurementId, m);
        insertRuns(c, measurementId, m);
    }
    return id;
}

}  // namespace quintora::store::rows

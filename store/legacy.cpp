/*
 * Turns results spread over the rows of five tables back into whole documents, then writes each
 * one to its row in results and its medians to their own table. For each result the head is read
 * first, then its measurements, which yield a map from row id to position in the document. Metrics
 * and runs are placed through that map, so they can only be loaded after the measurements. The
 * queries name columns that migration 3 drops right after this step, so the code works only at
 * that point of the sequence.
 */
#include "store/legacy.h"

#include <map>

#include "store/rows.h"

namespace quintora::store::legacy {
namespace {

using rows::integer;
using rows::optionalReal;
using rows::real;
using rows::text;

bool truth(const Value& v, const char* column) {
    return integer(v, column) != 0;
}

// Parses with exceptions turned off, so that malformed text comes back as a discarded value and
// leaves here as a StoreError. A parse exception of the JSON library would slip past the handler
// in carryResultsOver, and the message would not name the result.
nlohmann::json jsonColumn(const Value& v, const char* column) {
    nlohmann::json j = nlohmann::json::parse(text(v, column), nullptr, false);
    if (j.is_discarded()) throw StoreError(std::string("column ") + column + ": not JSON");
    return j;
}

// Fields are taken by position, so the order of the selected columns and the indexes 0 to 7 must
// change together. The id has to be that of an existing row: at(0) throws std::out_of_range on an
// empty answer, which is no StoreError.
result::Document loadHead(Connection& c, std::int64_t id) {
    const Row r = c.query(
                       "SELECT document_schema, tool_name, tool_version, started, finished,"
                       " interrupted, machine, settings FROM results WHERE id = $1",
                       {id})
                      .at(0);
    result::Document doc;
    doc.schema = static_cast<int>(integer(r[0], "document_schema"));
    doc.toolName = text(r[1], "tool_name");
    doc.toolVersion = text(r[2], "tool_version");
    doc.started = text(r[3], "started");
    doc.finished = text(r[4], "finished");
    doc.interrupted = truth(r[5], "interrupted");
    doc.machine = jsonColumn(r[6], "machine");
    doc.settings = jsonColumn(r[7], "settings");
    return doc;
}

// Measurement row id -> its index in doc.measurements.
std::map<std::int64_t, std::size_t> loadMeasurements(Connection& c, std::int64_t id,
                                                     result::Document& doc) {
    std::map<std::int64_t, std::size_t> index;
    for (const Row& r : c.query("SELECT id, name, module, title, reran FROM measurements"
                                " WHERE result_id = $1 ORDER BY ordinal",
                                {id})) {
        result::Measurement m;
        m.name = text(r[1], "name");
        m.module = text(r[2], "module");
        m.title = text(r[3], "title");
        m.reran = truth(r[4], "reran");
        // Taken before the push, when the size is still the position the new measurement will get:
        // row ids 17 and 21 of one result map to 0 and 1.
        index[integer(r[0], "id")] = doc.measurements.size();
        doc.measurements.push_back(std::move(m));
    }
    return index;
}

void loadMetrics(Connection& c, std::int64_t id, const std::map<std::int64_t, std::size_t>& index,
                 result::Document& doc) {
    for (const Row& r :
         c.query("SELECT mt.measurement_id, mt.name, mt.unit, mt.better, mt.median, mt.min_value,"
                 " mt.max_value, mt.cv_percent, mt.summary_runs FROM metrics mt"
                 " JOIN measurements m ON m.id = mt.measurement_id"
                 " WHERE m.result_id = $1 ORDER BY m.ordinal, mt.ordinal",
                 {id})) {
        result::Metric metric;
        metric.name = text(r[1], "name");
        metric.unit = text(r[2], "unit");
        auto better = result::betterByName(text(r[3], "better"));
        if (!better) throw StoreError("column better: neither higher nor lower");
        metric.better = *better;
        // A NULL median means the metric has no summary. The other four summary columns may be
        // NULL as well, so they are read only once a median is there.
        if (auto median = optionalReal(r[4], "median")) {
            metric.summary = result::Summary{*median, real(r[5], "min_value"),
                                             real(r[6], "max_value"), real(r[7], "cv_percent"),
                                             static_cast<int>(integer(r[8], "summary_runs"))};
        }
        // The join selects by the same result id as loadMeasurements, so each measurement_id met
        // here is already in the index.
        doc.measurements.at(index.at(integer(r[0], "measurement_id")))
            .metrics.push_back(std::move(metric));
    }
}

void loadRuns(Connection& c, std::int64_t id, const std::map<std::int64_t, std::size_t>& index,
              result::Document& doc) {
    // Run row id -> its measurement's index and its own; positions rather than
    // pointers, as the vectors grow.
    std::map<std::int64_t, std::pair<std::size_t, std::size_t>> where;
    for (const Row& r :
         c.query("SELECT r.id, r.measurement_id, r.run_index, r.checksum, r.line, r.verified,"
                 " r.duration_seconds, r.busy, r.busy_processors, r.failure FROM runs r"
                 " JOIN measurements m ON m.id = r.measurement_id"
                 " WHERE m.result_id = $1 ORDER BY m.ordinal, r.ordinal",
                 {id})) {
        result::Run run;
        run.index = static_cast<int>(integer(r[2], "run_index"));
        run.checksum = text(r[3], "checksum");
        run.line = text(r[4], "line");
        run.verified = truth(r[5], "verified");
        run.durationSeconds = real(r[6], "duration_seconds");
        run.busy = truth(r[7], "busy");
        run.busyProcessors = real(r[8], "busy_processors");
        run.error = text(r[9], "failure");
        // Both positions are noted before the run is pushed: a run of measurement 1 that already
        // has two runs is recorded as {1, 2}.
        std::size_t m = index.at(integer(r[1], "measurement_id"));
        where[integer(r[0], "id")] = {m, doc.measurements[m].runs.size()};
        doc.measurements[m].runs.push_back(std::move(run));
    }
    // No order is asked for, because values are stored by metric name and the key (run_id, metric)
    // allows one row for each.
    for (const Row& r :
         c.query("SELECT v.run_id, v.metric, v.amount FROM run_values v"
                 " JOIN runs r ON r.id = v.run_id JOIN measurements m ON m.id = r.measurement_id"
                 " WHERE m.result_id = $1",
                 {id})) {
        auto [m, k] = where.at(integer(r[0], "run_id"));
        doc.measurements[m].runs[k].values[text(r[1], "metric")] = real(r[2], "amount");
    }
}

// The result as version 3 keeps it, in that version's own statements: a later
// version's columns do not exist yet while this one runs. Results of these
// versions had no names or tags.
void writeAsVersion3(Connection& c, std::int64_t id, const result::Document& doc) {
    // NULL rather than the digest of nothing: results without lines are not
    // duplicates of each other.
    const std::string digest = result::linesDigest(doc);
    c.execute(
        "UPDATE results SET document = $1, started = $2, host_name = $3, processor_model = $4,"
        " lines_digest = $5 WHERE id = $6",
        {rows::stored(doc).text, doc.started, doc.hostName(), doc.processorModel(),
         digest.empty() ? Value() : Value(digest), id});
    // A metric without a summary still gets its row, with a NULL median. Every row carries the
    // result's processor model here; migration 4 later replaces it with what the measurement
    // ranks. The table's key is (result_id, measurement, metric), so a document that repeats a
    // measurement name with the same metric would break it.
    for (const result::Measurement& m : doc.measurements) {
        for (const result::Metric& metric : m.metrics) {
            c.execute(
                "INSERT INTO medians (result_id, measurement, metric, processor_model, median)"
                " VALUES ($1, $2, $3, $4, $5)",
                {id, m.name, metric.name, doc.processorModel(),
                 metric.summary ? Value(metric.summary->median) : Value()});
        }
    }
}

}  // namespace

void carryResultsOver(Connection& c) {
    // One result at a time: a large database need not fit in memory.
    for (const Row& row : c.query("SELECT id FROM results ORDER BY id")) {
        const std::int64_t id = integer(row[0], "id");
        try {
            result::Document doc = loadHead(c, id);
            auto index = loadMeasurements(c, id, doc);
            loadMetrics(c, id, index, doc);
            loadRuns(c, id, index, doc);
            writeAsVersion3(c, id, doc);
        } catch (const StoreError& e) {
            // Rethrown so that migrate is left before it sets the schema version and commits. Only
            // StoreError gains the result's id this way; other exceptions pass through unchanged.
            throw StoreError("result " + std::to_string(id) +
                             " cannot be carried over to this quintora's store (nothing was "
                             "changed): " +
                             e.what());
        }
    }
}

}  // namespace quintora::store::legacy

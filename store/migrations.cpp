#include "store/migrations.h"

#include <array>
#include <optional>
#include <variant>
#include <vector>

#include "store/legacy.h"
#include "store/rows.h"
#include "store/store.h"

namespace quintora::store {
namespace {

// Version 3 ranked every measurement by the processor model.
void rankByWhatEachMeasurementRanks(Connection& c) {
    for (const Row& r : c.query("SELECT id, document FROM results")) {
        const std::int64_t id = rows::integer(r[0], "id");
        const result::Document doc = rows::documentOf(r[1], id);
        for (const result::Measurement& m : doc.measurements) {
            c.execute(
                "UPDATE medians SET processor_model = $1 WHERE result_id = $2 AND measurement = $3",
                {rows::rankedAs(doc, m), id, m.name});
        }
    }
}

// Version 5 keeps each sealed line's digest and whether a result was
// interrupted in columns. Read from the document's JSON as it stands, not
// through the live loader, so that a later change of the model cannot break
// this step; a document that does not read as JSON holds no line. Of results
// already stored twice the oldest holds the lines.
void holdLinesOf(Connection& c, const Value& id, const Value& unverified,
                 const nlohmann::json& doc) {
    if (doc.value("interrupted", false)) {
        c.execute("UPDATE results SET interrupted = 1 WHERE id = $1", {id});
    }
    for (const nlohmann::json& m : doc.value("measurements", nlohmann::json::array())) {
        for (const nlohmann::json& run : m.value("runs", nlohmann::json::array())) {
            const std::string line = run.value("line", "");
            if (line.empty()) continue;
            c.execute(
                "INSERT INTO sealed_lines (digest, unverified, result_id) VALUES ($1, $2, $3)"
                " ON CONFLICT DO NOTHING",
                {result::lineDigest(line), unverified, id});
        }
    }
}

void holdEveryStoredLine(Connection& c) {
    for (const Row& r : c.query("SELECT id, unverified, document FROM results ORDER BY id")) {
        const nlohmann::json doc =
            nlohmann::json::parse(rows::text(r[2], "document"), nullptr, false);
        try {
            if (doc.is_object()) {
                holdLinesOf(c, rows::integer(r[0], "id"), rows::integer(r[1], "unverified"), doc);
            }
        } catch (const nlohmann::json::exception&) {
            // A damaged document: it holds no line, and the listing names it.
        }
    }
}

// Version 7 keeps the machine id of a result's document in a column: results
// that clients of a newer quintora sent before this one knew of ids hold it in
// their documents already. Read from the JSON as it stands, as version 5 reads
// the lines; a document that does not read as JSON has none.
std::optional<std::string> machineIdIn(const std::string& text) {
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    const nlohmann::json::json_pointer at("/machine/machine_id");
    if (!doc.is_object() || !doc.contains(at) || !doc[at].is_string()) return std::nullopt;
    std::string id = doc[at];
    return id.empty() ? std::nullopt : std::optional(id);
}

void takeMachineIds(Connection& c) {
    for (const Row& r : c.query("SELECT id, document FROM results")) {
        if (auto id = machineIdIn(rows::text(r[1], "document"))) {
            c.execute("UPDATE results SET machine_id = $1 WHERE id = $2", {*id, r[0]});
        }
    }
}

// A statement, or code for what SQL cannot do (re-encoding results).
using Step = std::variant<std::string_view, void (*)(Connection&)>;

struct Migration {
    int version;
    std::vector<Step> steps;
};

// Never edit a released version: databases in the wild were made by it. A
// change is a new version that alters what the previous ones made.
const std::array<Migration, 7> kMigrations = {{
    // The local store: a result, its measurements, their metrics and summaries,
    // every run with its sealed line and checksum, and the values each run proved.
    {1,
     {
         "CREATE TABLE results ("
         " id {id},"
         " document_schema INTEGER NOT NULL,"
         " tool_name TEXT NOT NULL,"
         " tool_version TEXT NOT NULL,"
         " started TEXT NOT NULL,"
         " finished TEXT NOT NULL,"
         " interrupted INTEGER NOT NULL,"
         " machine TEXT NOT NULL,"
         " settings TEXT NOT NULL,"
         " host_name TEXT NOT NULL,"
         " processor_model TEXT NOT NULL)",
         "CREATE TABLE measurements ("
         " id {id},"
         " result_id BIGINT NOT NULL REFERENCES results (id) ON DELETE CASCADE,"
         " ordinal INTEGER NOT NULL,"
         " name TEXT NOT NULL,"
         " module TEXT NOT NULL,"
         " title TEXT NOT NULL,"
         " reran INTEGER NOT NULL,"
         " UNIQUE (result_id, ordinal))",
         "CREATE TABLE metrics ("
         " measurement_id BIGINT NOT NULL REFERENCES measurements (id) ON DELETE CASCADE,"
         " ordinal INTEGER NOT NULL,"
         " name TEXT NOT NULL,"
         " unit TEXT NOT NULL,"
         " better TEXT NOT NULL,"
         " median {real},"
         " min_value {real},"
         " max_value {real},"
         " cv_percent {real},"
         " summary_runs INTEGER,"
         " PRIMARY KEY (measurement_id, ordinal))",
         "CREATE TABLE runs ("
         " id {id},"
         " measurement_id BIGINT NOT NULL REFERENCES measurements (id) ON DELETE CASCADE,"
         " ordinal INTEGER NOT NULL,"
         " run_index INTEGER NOT NULL,"
         " checksum TEXT NOT NULL,"
         " line TEXT NOT NULL,"
         " verified INTEGER NOT NULL,"
         " duration_seconds {real} NOT NULL,"
         " busy INTEGER NOT NULL,"
         " busy_processors {real} NOT NULL,"
         " failure TEXT NOT NULL,"
         " UNIQUE (measurement_id, ordinal))",
         "CREATE TABLE run_values ("
         " run_id BIGINT NOT NULL REFERENCES runs (id) ON DELETE CASCADE,"
         " metric TEXT NOT NULL,"
         " amount {real} NOT NULL,"
         " PRIMARY KEY (run_id, metric))",
     }},
    // The results service: checksum challenges, the challenge a submitted
    // result redeemed, and indexes for its listings by processor and measurement.
    {2,
     {
         "CREATE TABLE challenges ("
         " id TEXT PRIMARY KEY,"
         " nonce TEXT NOT NULL,"
         " created_at BIGINT NOT NULL,"
         " expires_at BIGINT NOT NULL,"
         " max_runs INTEGER NOT NULL,"
         " used_at BIGINT)",
         "ALTER TABLE results ADD COLUMN challenge_id TEXT REFERENCES challenges (id)",
         "CREATE INDEX results_by_processor ON results (processor_model, id)",
         "CREATE INDEX measurements_by_name ON measurements (name, result_id)",
     }},
    // The document kept whole as its JSON text, beside the columns queries
    // need, the median of every metric and the user's tags; the tables that
    // spread a result over rows go, once their results are carried over.
    {3,
     {
         "ALTER TABLE results ADD COLUMN document TEXT NOT NULL DEFAULT ''",
         "ALTER TABLE results ADD COLUMN name TEXT",
         "ALTER TABLE results ADD COLUMN unverified INTEGER NOT NULL DEFAULT 0",
         "ALTER TABLE results ADD COLUMN lines_digest TEXT",
         "CREATE INDEX results_by_lines ON results (lines_digest)",
         // A NULL median: the metric was measured, but no run verified. The
         // processor model is the result's, kept here too so that the
         // leaderboard reads this index alone, not every result's row.
         "CREATE TABLE medians ("
         " result_id BIGINT NOT NULL REFERENCES results (id) ON DELETE CASCADE,"
         " measurement TEXT NOT NULL,"
         " metric TEXT NOT NULL,"
         " processor_model TEXT NOT NULL,"
         " median {real},"
         " PRIMARY KEY (result_id, measurement, metric))",
         "CREATE INDEX medians_by_processor ON medians"
         " (measurement, metric, processor_model, median, result_id)",
         "CREATE TABLE tags ("
         " result_id BIGINT NOT NULL REFERENCES results (id) ON DELETE CASCADE,"
         " key TEXT NOT NULL,"
         " value TEXT NOT NULL,"
         " PRIMARY KEY (result_id, key))",
         "CREATE INDEX tags_by_key ON tags (key, value, result_id)",
         &legacy::carryResultsOver,
         "DROP TABLE run_values",
         "DROP TABLE runs",
         "DROP TABLE metrics",
         "DROP TABLE measurements",
         "ALTER TABLE results DROP COLUMN document_schema",
         "ALTER TABLE results DROP COLUMN tool_name",
         "ALTER TABLE results DROP COLUMN tool_version",
         "ALTER TABLE results DROP COLUMN finished",
         "ALTER TABLE results DROP COLUMN interrupted",
         "ALTER TABLE results DROP COLUMN machine",
         "ALTER TABLE results DROP COLUMN settings",
     }},
    // A median's processor_model is what its measurement ranks: the graphics
    // device for the graphics measurement, which the processor does not decide.
    {4,
     {
         &rankByWhatEachMeasurementRanks,
     }},
    // Each sealed line stored once per trust (a key, not a lookup before the
    // save); medians that carry their result's trust, so that the ranking
    // leaves unchecked results out; whether a run was interrupted as a column,
    // so that a listing reads no document; a result found by its name, and
    // the latest started listed, without reading every row.
    {5,
     {
         "CREATE INDEX results_by_name ON results (name, started, id)",
         "CREATE INDEX results_by_start ON results (started, id)",
         "CREATE TABLE sealed_lines ("
         " digest TEXT NOT NULL,"
         " unverified INTEGER NOT NULL,"
         " result_id BIGINT NOT NULL REFERENCES results (id) ON DELETE CASCADE,"
         " PRIMARY KEY (digest, unverified))",
         "CREATE INDEX sealed_lines_by_result ON sealed_lines (result_id)",
         "ALTER TABLE results ADD COLUMN interrupted INTEGER NOT NULL DEFAULT 0",
         "ALTER TABLE medians ADD COLUMN unverified INTEGER NOT NULL DEFAULT 0",
         "UPDATE medians SET unverified = 1"
         " WHERE result_id IN (SELECT id FROM results WHERE unverified = 1)",
         "DROP INDEX medians_by_processor",
         "CREATE INDEX medians_by_processor ON medians"
         " (unverified, measurement, metric, processor_model, median, result_id)",
         &holdEveryStoredLine,
         "DROP INDEX results_by_lines",
         "ALTER TABLE results DROP COLUMN lines_digest",
     }},
    // The fleet's gauges read each host's newest results, whatever the total.
    {6,
     {
         "CREATE INDEX results_by_host ON results (host_name, id)",
     }},
    // Hosts told apart by their machine id as well as their name: three
    // machines all called "vm" are three hosts of the fleet's gauges.
    {7,
     {
         "ALTER TABLE results ADD COLUMN machine_id TEXT",
         &takeMachineIds,
         "DROP INDEX results_by_host",
         "CREATE INDEX results_by_host ON results (host_name, machine_id, id)",
     }},
}};

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

NewerSchemaError newer(int found) {
    return NewerSchemaError("the database was written by a newer quintora (schema version " +
                            std::to_string(found) + "; this one knows up to " +
                            std::to_string(currentSchemaVersion()) +
                            "); it was left as it is: use a newer quintora, or another database");
}

}  // namespace

int currentSchemaVersion() {
    return kMigrations.back().version;
}

std::string inDialect(std::string_view sql, std::string_view dialect) {
    const bool postgres = dialect == "postgresql";
    std::string out(sql);
    // AUTOINCREMENT so that the id of a removed result is never given to another.
    replaceAll(out, "{id}",
               postgres ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT");
    replaceAll(out, "{real}", postgres ? "DOUBLE PRECISION" : "REAL");
    return out;
}

void migrate(Connection& c, int upTo) {
    const int found = c.schemaVersion();
    if (found > currentSchemaVersion()) throw newer(found);
    for (const Migration& m : kMigrations) {
        if (m.version <= found || m.version > upTo) continue;
        Transaction t(c);
        // Another process may have migrated while this one waited for the lock.
        const int now = c.schemaVersion();
        if (now > currentSchemaVersion()) throw newer(now);
        if (now >= m.version) continue;
        for (const Step& step : m.steps) {
            if (const auto* sql = std::get_if<std::string_view>(&step)) {
                c.execute(inDialect(*sql, c.dialect()));
            } else {
                std::get<void (*)(Connection&)>(step)(c);
            }
        }
        c.setSchemaVersion(m.version);
        t.commit();
    }
}

void migrate(Connection& c) {
    migrate(c, currentSchemaVersion());
}

}  // namespace quintora::store

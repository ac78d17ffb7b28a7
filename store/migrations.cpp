#include "store/migrations.h"

#include <array>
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

// A statement, or code for what SQL cannot do (re-encoding results).
using Step = std::variant<std::string_view, void (*)(Connection&)>;

struct Migration {
    int version;
    std::vector<Step> steps;
};

// Never edit a released version: databases in the wild were made by it. A
// change is a new version that alters what the previous ones made.
const std::array<Migration, 6> kMigrations = {{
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
    // A result is found by its name, and the latest started listed, without
    // reading every row.
    {5,
     {
         "CREATE INDEX results_by_name ON results (name, started, id)",
         "CREATE INDEX results_by_start ON results (started, id)",
     }},
    // The fleet's gauges read each host's newest results, whatever the total.
    {6,
     {
         "CREATE INDEX results_by_host ON results (host_name, id)",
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

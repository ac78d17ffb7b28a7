// A result written to PostgreSQL in one statement: the challenge's claim, the
// result, its sealed lines, medians and tags, so that a submission costs one
// round trip, and a group of them one pipeline, before the commit.

#include <nlohmann/json.hpp>
#include <string>

#include "store/rows.h"

namespace quintora::store::rows {
namespace {

// $1 now, $2 the challenge (NULL for a save without one), $3-$9 the result's
// columns, $10 its line digests as an array (= ANY reads the key's index, where
// a join with a set the planner cannot see into scanned the table), $11 and
// $12 its medians and tags as JSON. With a challenge, `source` holds it only if
// the claim marked it; without one, a single NULL. The lines are kept out as
// on SQLite: a verified result's by the key its inserts find taken, seen as
// fewer lines written; an unverified one's by a holder of either trust, which
// `held` looks up in the statement's snapshot (it holds the transaction's
// earlier statements), and the key then settles a race with a writer that
// committed meanwhile.
const std::string kWriteResult =
    std::string("WITH claimed AS (") + kClaim +
    " RETURNING id),"
    " source AS (SELECT id FROM claimed UNION ALL SELECT NULL WHERE $2::text IS NULL),"
    " saved AS (INSERT INTO results (document, started, host_name, processor_model,"
    " challenge_id, name, unverified, interrupted, machine_id) SELECT $3::text, $4::text,"
    " $5::text, $6::text, source.id, $7::text, $8, $9, $13::text FROM source RETURNING id),"
    " held AS (" +
    oldestHolder("$8 = 1 AND digest = ANY ($10::text[])") +
    "),"
    " lines AS (INSERT INTO sealed_lines (digest, unverified, result_id) SELECT d, $8, saved.id"
    " FROM saved, unnest($10::text[]) AS d ON CONFLICT DO NOTHING RETURNING 1),"
    " medians AS (INSERT INTO medians (result_id, measurement, metric, processor_model, median,"
    " unverified) SELECT saved.id, m.measurement, m.metric, m.processor_model, m.median, $8"
    " FROM saved, json_to_recordset($11::json) AS m(measurement text, metric text,"
    " processor_model text, median float8)),"
    " tags AS (INSERT INTO tags (result_id, key, value) SELECT saved.id, t.key, t.value"
    " FROM saved, json_to_recordset($12::json) AS t(key text, value text))"
    " SELECT (SELECT id FROM saved), (SELECT * FROM held), (SELECT count(*) FROM lines)";

// Hex digits need no quotes in an array's text.
std::string digestArray(const Prepared& doc) {
    std::string out = "{";
    for (const std::string& d : doc.lineDigests) out += (out.size() == 1 ? "" : ",") + d;
    return out + "}";
}

std::string mediansJson(const Prepared& doc) {
    nlohmann::json out = nlohmann::json::array();
    for (const Prepared::Median& m : doc.medians) {
        out.push_back({{"measurement", m.measurement},
                       {"metric", m.metric},
                       {"processor_model", m.rankedAs},
                       {"median", m.median ? nlohmann::json(*m.median) : nlohmann::json()}});
    }
    return out.dump();
}

std::string tagsJson(const Prepared& doc) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [key, value] : doc.tags) out.push_back({{"key", key}, {"value", value}});
    return out.dump();
}

BoundStatement statementOf(const Write& w) {
    const Prepared& doc = *w.doc;
    const Value unverified = flag(w.trust == Trust::unverified);
    return {kWriteResult,
            {w.claim ? w.claim->now : 0, w.claim ? Value(w.claim->challengeId) : Value(), doc.text,
             doc.started, doc.hostName, doc.processorModel, doc.name ? Value(*doc.name) : Value(),
             unverified, flag(doc.interrupted), digestArray(doc), mediansJson(doc), tagsJson(doc),
             doc.machineId ? Value(*doc.machineId) : Value()}};
}

}  // namespace

std::vector<std::optional<std::int64_t>> writeInOne(Connection& c, std::span<const Write> writes) {
    std::vector<BoundStatement> statements;
    for (const Write& w : writes) statements.push_back(statementOf(w));
    const std::vector<std::vector<Row>> replies = c.queryAll(statements);
    std::vector<std::optional<std::int64_t>> ids;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const Row& r = replies.at(i).at(0);
        if (std::holds_alternative<std::monostate>(r[0])) {
            ids.emplace_back();
            continue;
        }
        if (!std::holds_alternative<std::monostate>(r[1])) {
            throw AlreadyStored(integer(r[1], "holder"));
        }
        const std::vector<std::string>& digests = writes[i].doc->lineDigests;
        if (integer(r[2], "count") < static_cast<std::int64_t>(digests.size())) {
            throw AlreadyStored(lineHolder(c, digests, blockingTrust(writes[i].trust)).value_or(0));
        }
        ids.push_back(integer(r[0], "id"));
    }
    return ids;
}

}  // namespace quintora::store::rows

#include "store/rows.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "result/json.h"
#include "result/verification.h"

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

std::string rankedAs(const result::Document& doc, const result::Measurement& m) {
    const result::MeasurementSpec* spec = result::findMeasurement(m.name);
    return spec && result::ranksByGraphicsDevice(*spec) ? doc.graphicsDevice()
                                                        : doc.processorModel();
}

Stored stored(const result::Document& doc) {
    try {
        return stored(result::toJson(doc));
    } catch (const result::FormatError& e) {
        throw StoreError(std::string("the result cannot be stored: ") + e.what());
    }
}

Stored stored(const nlohmann::json& asJson) {
    try {
        std::string text = asJson.dump();
        result::Document back = result::parseJsonText(text);
        return {std::move(text), std::move(back)};
    } catch (const result::FormatError& e) {
        throw StoreError(std::string("the result cannot be stored: ") + e.what());
    } catch (const nlohmann::json::exception& e) {
        throw StoreError(std::string("the result cannot be stored: ") + e.what());
    }
}

namespace {

Value optionalText(const std::optional<std::string>& s) {
    return s ? Value(*s) : Value();
}

// Rows of `width` values each, in as few statements as keep the parameters
// within what both databases take: on a server every statement is a round trip.
// Returns how many rows were written: fewer than given when `then` (an ON
// CONFLICT clause) skipped some.
std::int64_t insertRows(Connection& c, std::string_view into, std::size_t width,
                        const std::vector<Value>& values, std::string_view then = "") {
    constexpr std::size_t kRowsPerStatement = 100;
    const std::size_t total = values.size() / width;
    std::int64_t written = 0;
    for (std::size_t first = 0; first < total; first += kRowsPerStatement) {
        const std::size_t rows = std::min(kRowsPerStatement, total - first);
        std::string sql = std::string(into) + " VALUES ";
        for (std::size_t r = 0; r < rows; ++r) {
            sql += r == 0 ? "(" : ", (";
            for (std::size_t k = 0; k < width; ++k) {
                sql += (k == 0 ? "$" : ", $") + std::to_string(r * width + k + 1);
            }
            sql += ')';
        }
        sql += then;
        auto begin = values.begin() + static_cast<std::ptrdiff_t>(first * width);
        written += c.execute(
            sql, std::vector<Value>(begin, begin + static_cast<std::ptrdiff_t>(rows * width)));
    }
    return written;
}

// The medians carry their result's trust, so that a ranking over them alone
// can leave out what was never checked.
void insertDerived(Connection& c, std::int64_t id, const Prepared& doc, Trust trust) {
    std::vector<Value> medians;
    for (const Prepared::Median& m : doc.medians) {
        medians.insert(medians.end(),
                       {id, m.measurement, m.metric, m.rankedAs,
                        m.median ? Value(*m.median) : Value(), flag(trust == Trust::unverified)});
    }
    insertRows(c,
               "INSERT INTO medians (result_id, measurement, metric, processor_model, median,"
               " unverified)",
               6, medians);
    std::vector<Value> tags;
    for (const auto& [key, value] : doc.tags) tags.insert(tags.end(), {id, key, value});
    insertRows(c, "INSERT INTO tags (result_id, key, value)", 3, tags);
}

}  // namespace

result::Document documentOf(const Value& v, std::int64_t id) {
    try {
        return result::parseJsonText(text(v, "document"));
    } catch (const result::FormatError& e) {
        throw StoreError("stored result " + std::to_string(id) + " is damaged: " + e.what());
    }
}

std::string oldestHolder(std::string_view matching) {
    return "WITH found AS MATERIALIZED (SELECT result_id FROM sealed_lines WHERE " +
           std::string(matching) + ") SELECT MIN(result_id) FROM found";
}

std::optional<std::int64_t> lineHolder(Connection& c, const std::vector<std::string>& digests,
                                       std::optional<Trust> only) {
    if (digests.empty()) return std::nullopt;
    std::string matching = "digest IN (";
    for (std::size_t i = 0; i < digests.size(); ++i) {
        matching += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
    }
    matching += ")";
    if (only) matching += " AND unverified = " + std::to_string(flag(*only == Trust::unverified));
    std::vector<Value> params(digests.begin(), digests.end());
    const Value holder = c.query(oldestHolder(matching), params).at(0).at(0);
    if (std::holds_alternative<std::monostate>(holder)) return std::nullopt;
    return integer(holder, "result_id");
}

namespace {

// Each line once per trust, by the table's key. A verified line is kept out
// by a verified holder alone, whose key the insert finds taken: the holder is
// looked up only then (the oldest of its lines' results, never this newest
// one). An unverified line is kept out by a holder of either trust, which
// its key cannot see, so it is looked up first; the key then settles a race
// the lookup could not see (a PostgreSQL importer that committed meanwhile).
void holdLines(Connection& c, std::int64_t id, const Prepared& doc, Trust trust) {
    if (trust == Trust::unverified) {
        if (auto holder = lineHolder(c, doc.lineDigests, blockingTrust(trust))) {
            throw AlreadyStored(*holder);
        }
    }
    std::vector<Value> rows;
    for (const std::string& d : doc.lineDigests)
        rows.insert(rows.end(), {d, flag(trust == Trust::unverified), id});
    const std::int64_t written =
        insertRows(c, "INSERT INTO sealed_lines (digest, unverified, result_id)", 3, rows,
                   " ON CONFLICT DO NOTHING");
    if (written < static_cast<std::int64_t>(doc.lineDigests.size())) {
        throw AlreadyStored(lineHolder(c, doc.lineDigests, blockingTrust(trust)).value_or(0));
    }
}

// SQLite runs in the process: a statement costs no round trip.
std::optional<std::int64_t> writeEach(Connection& c, const Write& w) {
    if (w.claim && c.execute(kClaim, {w.claim->now, w.claim->challengeId}) == 0) {
        return std::nullopt;
    }
    const Prepared& doc = *w.doc;
    std::int64_t id = integer(
        c.query("INSERT INTO results (document, started, host_name, processor_model, challenge_id,"
                " name, unverified, interrupted, machine_id)"
                " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id",
                {doc.text, doc.started, doc.hostName, doc.processorModel,
                 w.claim ? Value(w.claim->challengeId) : Value(), optionalText(doc.name),
                 flag(w.trust == Trust::unverified), flag(doc.interrupted),
                 optionalText(doc.machineId)})
            .at(0)
            .at(0),
        "id");
    holdLines(c, id, doc, w.trust);
    insertDerived(c, id, doc, w.trust);
    return id;
}

}  // namespace

std::vector<std::optional<std::int64_t>> write(Connection& c, std::span<const Write> given) {
    // Whoever saves it, a result with not one verified run (run with another
    // --keys than the modules') is listed as unverified, not as verified.
    std::vector<Write> writes(given.begin(), given.end());
    for (Write& w : writes) {
        if (w.doc->verifiesNothing) w.trust = Trust::unverified;
    }
    if (c.dialect() == "postgresql") return writeInOne(c, writes);
    std::vector<std::optional<std::int64_t>> ids;
    for (const Write& w : writes) ids.push_back(writeEach(c, w));
    return ids;
}

void rewriteDocument(Connection& c, std::int64_t id, const result::Document& given) {
    const Prepared doc = prepare(given);
    const Trust trust =
        integer(c.query("SELECT unverified FROM results WHERE id = $1", {id}).at(0).at(0),
                "unverified") != 0
            ? Trust::unverified
            : Trust::verified;
    c.execute(
        "UPDATE results SET document = $1, started = $2, host_name = $3, processor_model = $4,"
        " name = $5, interrupted = $6, machine_id = $7 WHERE id = $8",
        {doc.text, doc.started, doc.hostName, doc.processorModel, optionalText(doc.name),
         flag(doc.interrupted), optionalText(doc.machineId), id});
    c.execute("DELETE FROM medians WHERE result_id = $1", {id});
    c.execute("DELETE FROM tags WHERE result_id = $1", {id});
    insertDerived(c, id, doc, trust);
}

}  // namespace quintora::store::rows

namespace quintora::store {
namespace {

// Every value beside the text is drawn from what was read back.
Prepared prepared(rows::Stored stored) {
    auto& [text, doc] = stored;
    Prepared p;
    p.text = std::move(text);
    p.started = doc.started;
    p.hostName = doc.hostName();
    p.processorModel = doc.processorModel();
    p.name = doc.name;
    p.machineId = doc.machineId();
    p.interrupted = doc.interrupted;
    p.verifiesNothing = result::verifiesNothing(doc);
    p.lineDigests = result::lineDigests(doc);
    p.linesDigest = result::linesDigest(doc);
    for (const result::Measurement& m : doc.measurements) {
        for (const result::Metric& metric : m.metrics) {
            p.medians.push_back(
                {m.name, metric.name, rows::rankedAs(doc, m),
                 metric.summary ? std::optional(metric.summary->median) : std::nullopt});
        }
    }
    p.tags = doc.tags;
    return p;
}

}  // namespace

Prepared prepare(const result::Document& doc) {
    return prepared(rows::stored(doc));
}

Prepared prepare(const nlohmann::json& asJson) {
    return prepared(rows::stored(asJson));
}

}  // namespace quintora::store

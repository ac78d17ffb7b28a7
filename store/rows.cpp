#include "store/rows.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "result/json.h"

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

namespace {

// The JSON text a document is kept as, and the document read back from it:
// a number JSON cannot hold (NaN, infinity) would be written as null, and the
// result lost. Every column and row beside the text is taken from what was
// read back, so that none holds a byte the text escaped.
struct Stored {
    std::string text;
    result::Document doc;
};

Stored stored(const result::Document& doc) {
    try {
        std::string text = result::toJson(doc).dump();
        result::Document back = result::parseJsonText(text);
        return {std::move(text), std::move(back)};
    } catch (const result::FormatError& e) {
        throw StoreError(std::string("the result cannot be stored: ") + e.what());
    } catch (const nlohmann::json::exception& e) {
        throw StoreError(std::string("the result cannot be stored: ") + e.what());
    }
}

Value optionalText(const std::optional<std::string>& s) {
    return s ? Value(*s) : Value();
}

// NULL rather than the digest of nothing: results without lines are not
// duplicates of each other.
Value digestOf(const result::Document& doc) {
    std::string digest = result::linesDigest(doc);
    return digest.empty() ? Value() : Value(digest);
}

// Rows of `width` values each, in as few statements as keep the parameters
// within what both databases take: on a server every statement is a round trip.
void insertRows(Connection& c, std::string_view into, std::size_t width,
                const std::vector<Value>& values) {
    constexpr std::size_t kRowsPerStatement = 100;
    const std::size_t total = values.size() / width;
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
        auto begin = values.begin() + static_cast<std::ptrdiff_t>(first * width);
        c.execute(sql,
                  std::vector<Value>(begin, begin + static_cast<std::ptrdiff_t>(rows * width)));
    }
}

void insertDerived(Connection& c, std::int64_t id, const result::Document& doc) {
    std::vector<Value> medians;
    for (const result::Measurement& m : doc.measurements) {
        for (const result::Metric& metric : m.metrics) {
            medians.insert(medians.end(),
                           {id, m.name, metric.name, rankedAs(doc, m),
                            metric.summary ? Value(metric.summary->median) : Value()});
        }
    }
    insertRows(c, "INSERT INTO medians (result_id, measurement, metric, processor_model, median)",
               5, medians);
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

std::int64_t insertDocument(Connection& c, const result::Document& given, const Value& challengeId,
                            Trust trust) {
    const auto [text, doc] = stored(given);
    std::int64_t id = integer(
        c.query("INSERT INTO results (document, started, host_name, processor_model, challenge_id,"
                " name, unverified, lines_digest) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)"
                " RETURNING id",
                {text, doc.started, doc.hostName(), doc.processorModel(), challengeId,
                 optionalText(doc.name), flag(trust == Trust::unverified), digestOf(doc)})
            .at(0)
            .at(0),
        "id");
    insertDerived(c, id, doc);
    return id;
}

void rewriteDocument(Connection& c, std::int64_t id, const result::Document& given) {
    const auto [text, doc] = stored(given);
    c.execute(
        "UPDATE results SET document = $1, started = $2, host_name = $3, processor_model = $4,"
        " name = $5, lines_digest = $6 WHERE id = $7",
        {text, doc.started, doc.hostName(), doc.processorModel(), optionalText(doc.name),
         digestOf(doc), id});
    c.execute("DELETE FROM medians WHERE result_id = $1", {id});
    c.execute("DELETE FROM tags WHERE result_id = $1", {id});
    insertDerived(c, id, doc);
}

}  // namespace quintora::store::rows

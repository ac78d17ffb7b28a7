/*
 * Turns a result document into JSON and back, refusing what departs from the form. Going out,
 * toJson assembles the measurements, metrics and runs, and passes the whole through withUtf8Texts
 * last. Coming in, parseJsonText checks the nesting, parses and hands over to fromJson, which
 * descends with one Reader per object; each knows its place, so the first fault throws a
 * FormatError that names it. The schema version travels both ways and decides which members are
 * written and which accepted, so a new member needs the writer, the reader and its only() list
 * changed together.
 */
#include "result/json.h"

#include <initializer_list>
#include <set>

#include "result/bounds.h"
#include "result/text.h"

namespace quintora::result {
namespace {

using nlohmann::json;

// Schema 1 has none of the members version 2 added: a result of an older
// quintora is written back as it came.
json summaryJson(const std::optional<Summary>& s, int schema) {
    // A missing summary is written as null rather than left out, because metricFrom requires the
    // member; summaryFrom turns the null back into nullopt.
    if (!s) return nullptr;
    json j = {{"median", s->median},
              {"min", s->min},
              {"max", s->max},
              {"cv_percent", s->cvPercent},
              {"runs", s->runs}};
    if (s->interval && schema >= 2) {
        j["interval"] = {{"low", s->interval->low},
                         {"high", s->interval->high},
                         {"coverage", s->interval->coverage}};
    }
    return j;
}

// Writes each member even when it is empty or false, since runFrom treats none of them as
// optional.
json runJson(const Run& r) {
    return {{"index", r.index},   {"checksum", r.checksum},
            {"line", r.line},     {"verified", r.verified},
            {"values", r.values}, {"duration_seconds", r.durationSeconds},
            {"busy", r.busy},     {"busy_processors", r.busyProcessors},
            {"error", r.error}};
}

json measurementJson(const Measurement& m, int schema) {
    json metrics = json::array();
    for (const Metric& metric : m.metrics) {
        metrics.push_back({{"name", metric.name},
                           {"unit", metric.unit},
                           {"better", betterName(metric.better)},
                           {"summary", summaryJson(metric.summary, schema)}});
    }
    json runs = json::array();
    for (const Run& r : m.runs) runs.push_back(runJson(r));
    json j = {{"name", m.name},   {"module", m.module}, {"title", m.title},
              {"reran", m.reran}, {"metrics", metrics}, {"runs", runs}};
    // Both labels are written only when set. Their absence stands for empty and false, so
    // measurementFrom has to treat them as optional.
    if (schema >= 2 && !m.stayedAboveCv.empty()) j["stayed_above_cv"] = m.stayedAboveCv;
    if (schema >= 2 && m.quietMedian) j["quiet_median"] = true;
    return j;
}

// Reads one object member by member, naming the place of the first fault.
class Reader {
public:
    Reader(const json& object, std::string path) : object_(object), path_(std::move(path)) {
        if (!object_.is_object()) fail("expected an object");
    }

    // Fails for members outside the given names.
    void only(std::initializer_list<const char*> names) const {
        // Looks for surplus members only; a missing one shows when it is read. A member added to
        // the form but not to the caller's list is refused here.
        std::set<std::string> known(names.begin(), names.end());
        for (const auto& [key, value] : object_.items()) {
            if (!known.count(key)) throw FormatError(at(key) + ": unknown member");
        }
    }

    bool has(const char* key) const { return object_.contains(key); }

    // Returns a reference into the object, not a copy, so it lives no longer than the JSON being
    // read.
    const json& member(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end()) throw FormatError(at(key) + ": missing");
        return *it;
    }

    std::string text(const char* key) const {
        const json& v = member(key);
        if (!v.is_string()) throw FormatError(at(key) + ": expected a string");
        return v.get<std::string>();
    }

    bool flag(const char* key) const {
        const json& v = member(key);
        if (!v.is_boolean()) throw FormatError(at(key) + ": expected true or false");
        return v.get<bool>();
    }

    double number(const char* key) const {
        const json& v = member(key);
        // Whole numbers pass too: 100 and 100.0 both read as the double 100.
        if (!v.is_number()) throw FormatError(at(key) + ": expected a number");
        return v.get<double>();
    }

    int count(const char* key) const {
        const json& v = member(key);
        // The ceiling of a million keeps the narrowing to int exact. An unsigned value past the
        // 64-bit signed range wraps and is caught as negative: 18446744073709551615 becomes -1. A
        // 3.0 is refused, since the parser stores it as a floating point number.
        if (!v.is_number_integer() || v.get<std::int64_t>() < 0 ||
            v.get<std::int64_t>() > 1'000'000) {
            throw FormatError(at(key) + ": expected a whole number from 0");
        }
        return v.get<int>();
    }

    const json& array(const char* key) const {
        const json& v = member(key);
        if (!v.is_array()) throw FormatError(at(key) + ": expected an array");
        return v;
    }

    // The top-level Reader has an empty path, so its members are named "schema", not ".schema";
    // deeper ones join up, as in "measurements[0].runs[1]" and "checksum".
    std::string at(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
    [[noreturn]] void fail(const std::string& what) const {
        throw FormatError((path_.empty() ? std::string("document") : path_) + ": " + what);
    }

private:
    // Held by reference: the JSON must outlive the Reader, so never build one on a temporary.
    // Those made here point into the value given to fromJson.
    const json& object_;
    std::string path_;
};

// Names an array element, counting from 0: ("measurements", 1) gives "measurements[1]".
std::string item(const std::string& path, std::size_t i) {
    return path + "[" + std::to_string(i) + "]";
}

std::optional<Summary> summaryFrom(const json& j, const std::string& path, int schema) {
    if (j.is_null()) return std::nullopt;
    Reader r(j, path);
    // An interval in a schema 1 document is refused here, which is why the later test for the
    // member need not look at the version.
    if (schema == 1) {
        r.only({"median", "min", "max", "cv_percent", "runs"});
    } else {
        r.only({"median", "min", "max", "cv_percent", "runs", "interval"});
    }
    // Braces evaluate their items from left to right, so with several faulty members the first in
    // this order is the one reported.
    Summary s{r.number("median"),     r.number("min"), r.number("max"),
              r.number("cv_percent"), r.count("runs"), std::nullopt};
    // Absent from schema 1 documents (their readers take min-max instead), and
    // optional in 2, where it only adds to min-max.
    if (r.has("interval")) {
        Reader i(r.member("interval"), r.at("interval"));
        i.only({"low", "high", "coverage"});
        s.interval = MedianInterval{i.number("low"), i.number("high"), i.number("coverage")};
    }
    return s;
}

Metric metricFrom(const json& j, const std::string& path, int schema) {
    Reader r(j, path);
    r.only({"name", "unit", "better", "summary"});
    // The direction is turned into its enum before the rest is read, so an unknown word is
    // reported ahead of faults in the name, unit or summary.
    std::optional<Better> better = betterByName(r.text("better"));
    if (!better) throw FormatError(r.at("better") + ": expected \"higher\" or \"lower\"");
    return {r.text("name"), r.text("unit"), *better,
            summaryFrom(r.member("summary"), r.at("summary"), schema)};
}

Run runFrom(const json& j, const std::string& path) {
    Reader r(j, path);
    r.only({"index", "checksum", "line", "verified", "values", "duration_seconds", "busy",
            "busy_processors", "error"});
    Run run;
    run.index = r.count("index");
    run.checksum = r.text("checksum");
    run.line = r.text("line");
    run.verified = r.flag("verified");
    // The value names are free, so they cannot be listed for only(); each entry is checked by hand
    // instead, and a fault is placed as "values.score". An empty object is accepted and gives a
    // run without values.
    const json& values = r.member("values");
    if (!values.is_object()) throw FormatError(r.at("values") + ": expected an object");
    for (const auto& [name, value] : values.items()) {
        if (!value.is_number())
            throw FormatError(r.at("values") + "." + name + ": expected a number");
        run.values[name] = value.get<double>();
    }
    run.durationSeconds = r.number("duration_seconds");
    run.busy = r.flag("busy");
    run.busyProcessors = r.number("busy_processors");
    run.error = r.text("error");
    return run;
}

// The metrics must be the catalogue's, in its order, so that every reader can
// rely on the names and directions a measurement has.
void checkAgainstCatalogue(const Measurement& m, const std::string& path) {
    const MeasurementSpec* spec = findMeasurement(m.name);
    if (!spec) throw FormatError(path + ".name: unknown measurement '" + m.name + "'");
    if (m.module != seal::moduleName(spec->module)) {
        throw FormatError(path + ".module: expected '" +
                          std::string(seal::moduleName(spec->module)) + "'");
    }
    // Comparing the sizes first keeps the loop from indexing past the catalogue's metrics, and the
    // loop ends at the first difference. Name and direction must agree position by position; units
    // and titles are not compared.
    bool same = m.metrics.size() == spec->metrics.size();
    for (std::size_t i = 0; same && i < m.metrics.size(); ++i) {
        same = m.metrics[i].name == spec->metrics[i].name &&
               m.metrics[i].better == spec->metrics[i].better;
    }
    if (!same) throw FormatError(path + ".metrics: not the metrics of " + m.name);
}

Measurement measurementFrom(const json& j, const std::string& path, int schema) {
    Reader r(j, path);
    if (schema == 1) {
        r.only({"name", "module", "title", "reran", "metrics", "runs"});
    } else {
        r.only({"name", "module", "title", "reran", "metrics", "runs", "stayed_above_cv",
                "quiet_median"});
    }
    Measurement m;
    m.name = r.text("name");
    m.module = r.text("module");
    m.title = r.text("title");
    m.reran = r.flag("reran");
    // No version test is needed: for schema 1 the list above has already refused both labels. When
    // absent, they keep the values a new Measurement has.
    if (r.has("stayed_above_cv")) m.stayedAboveCv = r.text("stayed_above_cv");
    if (r.has("quiet_median")) m.quietMedian = r.flag("quiet_median");
    const json& metrics = r.array("metrics");
    for (std::size_t i = 0; i < metrics.size(); ++i) {
        m.metrics.push_back(metricFrom(metrics[i], item(r.at("metrics"), i), schema));
    }
    const json& runs = r.array("runs");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        m.runs.push_back(runFrom(runs[i], item(r.at("runs"), i)));
    }
    // Comes last because it needs the name, the module and all the metrics in place.
    checkAgainstCatalogue(m, path);
    return m;
}

// The members schema 2 added.
void readLabels(const Reader& r, Document& doc) {
    if (r.has("name")) doc.name = r.text("name");
    if (!r.has("tags")) return;
    const json& tags = r.member("tags");
    if (!tags.is_object()) throw FormatError("tags: expected an object");
    for (const auto& [key, value] : tags.items()) {
        // A tag needs a key, but its value may be empty.
        if (key.empty()) throw FormatError("tags: a tag without a key");
        if (!value.is_string()) throw FormatError("tags." + key + ": expected a string");
        doc.tags[key] = value.get<std::string>();
    }
}

}  // namespace

// Counts brackets in one pass over the raw text, without recursion, so the depth is known before
// any tree exists. Brackets inside strings do not count, and a backslash makes the next character
// plain, so an escaped quote does not end the string. With a limit of 2, "[[" passes and the third
// "[" returns true at once. Stray closing brackets can take the depth below zero; such text is
// malformed, and parseJsonText refuses it when parsing.
bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

json toJson(const Document& doc) {
    json measurements = json::array();
    for (const Measurement& m : doc.measurements)
        measurements.push_back(measurementJson(m, doc.schema));
    json out = {{"schema", doc.schema},
                {"tool", {{"name", doc.toolName}, {"version", doc.toolVersion}}},
                {"started", doc.started},
                {"finished", doc.finished},
                {"interrupted", doc.interrupted},
                {"machine", doc.machine},
                {"settings", doc.settings},
                {"measurements", measurements}};
    // Written whatever the version says: code that sets a name or tags must leave the schema at 2,
    // since fromJson refuses both in version 1. A document read as version 1 gets neither from
    // here.
    if (doc.name) out["name"] = *doc.name;
    if (!doc.tags.empty()) out["tags"] = doc.tags;
    // Paths, host names and module text may hold bytes that are not UTF-8,
    // which JSON cannot carry; escaped, reversibly, they lose nothing.
    return withUtf8Texts(out);
}

// Printing throws on bytes that are not UTF-8, so it relies on toJson having escaped them.
std::string toJsonText(const Document& doc) {
    return toJson(doc).dump(2) + "\n";
}

Document fromJson(const json& j) {
    checkBounds(j);
    Reader r(j, "");
    Document doc;
    // The version is read before the member check, so a document of version 3 is refused for its
    // version and not for some member unknown here.
    doc.schema = r.count("schema");
    if (doc.schema < kOldestSchemaVersion || doc.schema > kSchemaVersion) {
        throw FormatError("schema: version " + std::to_string(doc.schema) + " is not one of " +
                          std::to_string(kOldestSchemaVersion) + " to " +
                          std::to_string(kSchemaVersion));
    }
    if (doc.schema == 1) {
        r.only({"schema", "tool", "started", "finished", "interrupted", "machine", "settings",
                "measurements"});
    } else {
        r.only({"schema", "tool", "started", "finished", "interrupted", "machine", "settings",
                "measurements", "name", "tags"});
        readLabels(r, doc);
    }
    Reader tool(r.member("tool"), "tool");
    tool.only({"name", "version"});
    doc.toolName = tool.text("name");
    doc.toolVersion = tool.text("version");
    doc.started = r.text("started");
    doc.finished = r.text("finished");
    doc.interrupted = r.flag("interrupted");
    // The machine and settings blocks are copied whole; the Readers do not look inside them beyond
    // asking for an object.
    doc.machine = r.member("machine");
    if (!doc.machine.is_object()) throw FormatError("machine: expected an object");
    doc.settings = r.member("settings");
    if (!doc.settings.is_object()) throw FormatError("settings: expected an object");
    const json& measurements = r.array("measurements");
    for (std::size_t i = 0; i < measurements.size(); ++i) {
        doc.measurements.push_back(
            measurementFrom(measurements[i], item("measurements", i), doc.schema));
    }
    return doc;
}

Document parseJsonText(std::string_view text) {
    // Must come before parsing: once a deep tree exists, even freeing it recurses.
    if (nestsDeeperThan(text, kMaxNesting)) {
        throw FormatError("nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    // The last argument turns the parser's exceptions off: malformed text yields a discarded
    // value, which becomes a FormatError like every other fault reported here.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) throw FormatError("not valid JSON");
    return fromJson(j);
}

}  // namespace quintora::result

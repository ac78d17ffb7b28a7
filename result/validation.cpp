/*
 * Checks a result document against the catalogue and its own rules, and throws a FormatError that
 * names the place of the first one broken. validatedDocument parses the text, scans the same text
 * for repeated members and then checks the document it built. validateDocument goes from the whole
 * to the parts: bounds on the JSON form, times, labels and machine, then each measurement with its
 * metrics and runs. Names and run checksums are collected across that loop, because they must be
 * unique in the whole document.
 */
#include "result/validation.h"

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "result/bounds.h"
#include "result/json.h"

namespace quintora::result {
namespace {

using nlohmann::json;

std::string runPlace(std::size_t m, std::size_t r) {
    return "measurements[" + std::to_string(m) + "].runs[" + std::to_string(r) + "]";
}

std::string metricPlace(std::size_t m, std::size_t k) {
    return "measurements[" + std::to_string(m) + "].metrics[" + std::to_string(k) + "]";
}

void atLeast(double value, double least, const std::string& place) {
    // The finite test is needed beside the comparison: NaN < least is false, so NaN would pass the
    // comparison alone.
    if (!std::isfinite(value) || value < least) {
        throw FormatError(place + ": expected a number from " + std::to_string(int(least)));
    }
}

// The characters must already be known to be digits, or std::stoi could throw its own exception;
// isTime checks the whole form first.
int digitsAt(const std::string& text, std::size_t at, std::size_t n) {
    return std::stoi(text.substr(at, n));
}

// "2026-12-21T10:00:00Z", as schema.json's pattern has it, and a time that
// was: a day of its month, from 1970 (a clock never reads earlier).
bool isTime(const std::string& text) {
    constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A 'd' in kForm stands for a digit, any other character for itself. The size check above
        // keeps both indexes in range.
        if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
    }
    const std::chrono::year_month_day day{std::chrono::year(digitsAt(text, 0, 4)),
                                          std::chrono::month(unsigned(digitsAt(text, 5, 2))),
                                          std::chrono::day(unsigned(digitsAt(text, 8, 2)))};
    // day.ok() knows month lengths and leap years: 2026-02-30 fails, 2028-02-29 passes. Hour 24
    // and second 60 are refused, so a leap second is no valid time here.
    return day.ok() && day.year() >= std::chrono::year(1970) && digitsAt(text, 11, 2) < 24 &&
           digitsAt(text, 14, 2) < 60 && digitsAt(text, 17, 2) < 60;
}

// The user's labels keep to what `run --name` and `--tag` take.
void checkLabels(const Document& doc) {
    if (doc.name) {
        if (auto fault = nameFault(*doc.name)) throw FormatError("name: " + *fault);
    }
    for (const auto& [key, value] : doc.tags) {
        if (auto fault = tagFault(key, value)) throw FormatError("tags: " + *fault);
    }
}

// Runs are numbered as taken, from 0; a measurement claims at least one.
void checkRunOrder(const Measurement& m, std::size_t i) {
    if (m.runs.empty()) {
        throw FormatError("measurements[" + std::to_string(i) + "].runs: a measurement of no run");
    }
    for (std::size_t k = 0; k < m.runs.size(); ++k) {
        // A gap, a repeat or a swap fails at the first run out of place: indexes 0, 2, 1 fail at
        // runs[1], where 1 is expected.
        if (m.runs[k].index != int(k)) {
            throw FormatError(runPlace(i, k) + ".index: expected " + std::to_string(k) +
                              ", the runs in the order taken");
        }
    }
}

void checkRun(const Run& run, const std::string& place) {
    atLeast(run.durationSeconds, 0, place + ".duration_seconds");
    atLeast(run.busyProcessors, 0, place + ".busy_processors");
    for (const auto& [name, value] : run.values) {
        // Zero and negative values pass; only infinities and NaN are refused.
        if (!std::isfinite(value)) throw FormatError(place + ".values." + name + ": not finite");
    }
}

void checkMetric(const Metric& metric, const MetricSpec& spec, const std::string& place) {
    if (metric.unit != spec.unit) {
        throw FormatError(place + ".unit: expected '" + std::string(spec.unit) + "'");
    }
    // A metric without a summary is valid: it is what a measurement with no verified run has.
    if (!metric.summary) return;
    const Summary& s = *metric.summary;
    atLeast(s.cvPercent, 0, place + ".summary.cv_percent");
    if (s.runs < 1) throw FormatError(place + ".summary.runs: expected a whole number from 1");
}

// The path of the value being read, for the message.
class RepeatFinder : public json::json_sax_t {
public:
    // A scalar is complete as soon as it is read, so these handlers go straight to value().
    // Returning true keeps the parser going; a refusal leaves as an exception.
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(json::number_integer_t) override { return value(); }
    bool number_unsigned(json::number_unsigned_t) override { return value(); }
    bool number_float(json::number_float_t, const json::string_t&) override { return value(); }
    bool string(json::string_t&) override { return value(); }
    bool binary(json::binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        open(true);
        return true;
    }
    bool key(json::string_t& name) override {
        Level& level = levels_.back();
        // Names are kept per object, so {"a":{"a":1}} passes and {"a":1,"a":2} does not. In
        // {"runs":[{"x":1,"x":2}]} place() gives runs[0] and the message starts with runs[0].x.
        if (!level.names.insert(name).second) {
            throw FormatError(place() + (levels_.size() > 1 ? "." : "") + name +
                              ": member given twice");
        }
        level.current = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        open(false);
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Throwing here, instead of returning false, is what lets refuseRepeatedMembers ignore the
        // result of sax_parse.
        throw FormatError("not valid JSON");
    }

private:
    // One open object or array. Objects use names and current, arrays use index, the position of
    // the item being read.
    struct Level {
        bool object = false;
        std::set<std::string> names;
        std::string current;
        std::size_t index = 0;
    };

    void open(bool object) { levels_.push_back({object, {}, {}, 0}); }
    bool close() {
        // The level goes first, so that value() counts the closed container as an item of the one
        // around it.
        levels_.pop_back();
        return value();
    }
    // A value ended: an array moves on to its next item.
    bool value() {
        // No level is left once the outermost value has ended.
        if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
        return true;
    }
    std::string place() const {
        std::string path;
        // The innermost level is left out: key() asks for the path of the object it is in, and
        // adds the member's name itself.
        for (std::size_t i = 0; i + 1 < levels_.size(); ++i) {
            const Level& level = levels_[i];
            if (level.object) {
                if (!path.empty()) path += '.';
                path += level.current;
            } else {
                path += '[';
                path += std::to_string(level.index);
                path += ']';
            }
        }
        return path;
    }

    std::vector<Level> levels_;
};

// The members readers take the machine by: its names, and its id where it has
// one (optional, but a label of the fleet's gauges and a column when there).
void checkMachine(const Document& doc) {
    for (const char* key : {"hostname", "cpu_model"}) {
        // find() gives end() on a JSON value that is not an object, so such a machine block is
        // refused here as well.
        auto it = doc.machine.find(key);
        if (it == doc.machine.end() || !it->is_string()) {
            throw FormatError(std::string("machine.") + key + ": expected a string");
        }
    }
    // A missing id passes, but one given as null is refused, since null is not a string.
    if (auto id = doc.machine.find("machine_id"); id != doc.machine.end() && !id->is_string()) {
        throw FormatError("machine.machine_id: expected a string");
    }
}

}  // namespace

void validateDocument(const Document& doc) {
    validateDocument(doc, toJson(doc));
}

// asJson must be the JSON form of this same doc: checkBounds reads only asJson, the other checks
// read only doc.
void validateDocument(const Document& doc, const nlohmann::json& asJson) {
    checkBounds(asJson);
    if (!isTime(doc.started)) throw FormatError("started: expected a time as 2026-12-21T10:00:00Z");
    if (!isTime(doc.finished)) {
        throw FormatError("finished: expected a time as 2026-12-21T10:00:00Z");
    }
    checkLabels(doc);
    if (doc.measurements.empty()) throw FormatError("measurements: a result of no measurement");
    checkMachine(doc);
    std::set<std::string> names;
    std::map<std::string, std::string> checksums;  // checksum -> the first run's place
    for (std::size_t i = 0; i < doc.measurements.size(); ++i) {
        const Measurement& m = doc.measurements[i];
        const std::string place = "measurements[" + std::to_string(i) + "]";
        if (!names.insert(m.name).second) {
            throw FormatError(place + ".name: '" + m.name + "' is given twice");
        }
        const MeasurementSpec* spec = findMeasurement(m.name);
        // An unknown name gives a null spec, which must be tested before its metrics are counted.
        // Equal counts keep spec->metrics[k] in range below, where metrics are paired by position.
        if (!spec || spec->metrics.size() != m.metrics.size()) {
            throw FormatError(place + ".metrics: not the metrics of " + m.name);
        }
        for (std::size_t k = 0; k < m.metrics.size(); ++k) {
            checkMetric(m.metrics[k], spec->metrics[k], metricPlace(i, k));
        }
        checkRunOrder(m, i);
        for (std::size_t k = 0; k < m.runs.size(); ++k) {
            checkRun(m.runs[k], runPlace(i, k));
            // emplace leaves an existing entry alone, so `first` is the earliest run with this
            // checksum, possibly in another measurement, and the message can name both places.
            auto [first, fresh] = checksums.emplace(m.runs[k].checksum, runPlace(i, k));
            if (!fresh) {
                throw FormatError(runPlace(i, k) + ".checksum: the checksum of " + first->second +
                                  " again");
            }
        }
    }
}

Document validatedDocument(std::string_view jsonText) {
    Document doc = parseJsonText(jsonText);
    // This needs the text: a json object holds one value per name, so a repeated member no longer
    // shows after parsing.
    refuseRepeatedMembers(jsonText);
    validateDocument(doc);
    return doc;
}

void refuseRepeatedMembers(std::string_view jsonText) {
    // The finder keeps the open levels of one text, so each call starts with a new one.
    RepeatFinder finder;
    json::sax_parse(jsonText, &finder);
}

}  // namespace quintora::result

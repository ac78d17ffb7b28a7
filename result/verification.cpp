/*
 * Checks stored run lines against the keys and replaces what a document claims with what its lines
 * prove. verifyRun settles one run, reverify applies it to all runs and then recomputes each
 * measurement's summaries, and firstDiscrepancy does this on a copy and compares the copy with the
 * document. markUnverified and verifiesNothing work on the verified flags alone and need no keys.
 */
#include "result/verification.h"

#include <algorithm>
#include <cmath>

#include "result/json.h"

namespace quintora::result {
namespace {

const MeasurementSpec& specOf(const Measurement& m) {
    const MeasurementSpec* spec = findMeasurement(m.name);
    if (!spec) throw FormatError("unknown measurement '" + m.name + "'");
    return *spec;
}

// A claimed interval must be the runs' own; one left out (schema 1) claims nothing.
bool sameInterval(const Summary& claimed, const Summary& actual) {
    if (!claimed.interval) return true;
    const MedianInterval& c = *claimed.interval;
    const MedianInterval& a = *actual.interval;
    // The coverage comes through lgamma and exp, whose last bits differ between
    // C libraries; anything beyond that is an edit.
    return c.low == a.low && c.high == a.high && std::fabs(c.coverage - a.coverage) < 1e-9;
}

std::string place(std::size_t m, std::size_t r) {
    return "measurements[" + std::to_string(m) + "].runs[" + std::to_string(r) + "]";
}

}  // namespace

void verifyRun(const MeasurementSpec& spec, Run& run, const keys::KeyFile& keys) {
    seal::Verdict v = seal::verifyLine(spec.module, run.line, run.checksum, keys);
    // The claimed values are overwritten whatever the verdict, so none survives a refused line. An
    // accepted line can still yield nothing, when metricValues has no values to give for it.
    run.values = v.accepted ? metricValues(spec, v.value).value_or(Values{}) : Values{};
    run.verified = v.accepted && !run.values.empty();
    // The seal held but the value did not fit, so the reason is set here.
    if (v.accepted && !run.verified) v.reason = kUnfitValue;
    if (!run.verified && run.error.empty()) run.error = "rejected: " + v.reason;
}

void reverify(Document& doc, const keys::KeyFile& keys) {
    for (Measurement& m : doc.measurements) {
        const MeasurementSpec& spec = specOf(m);
        for (Run& run : m.runs) verifyRun(spec, run, keys);
        // Needs the flags and values of this measurement's runs to be settled first.
        summarizeRuns(m);
    }
}

void markUnverified(Document& doc) {
    for (Measurement& m : doc.measurements) {
        for (Run& r : m.runs) r.verified = false;
    }
}

bool verifiesNothing(const Document& doc) {
    // A document with no measurements, or with measurements of no runs, also gives true.
    return std::none_of(doc.measurements.begin(), doc.measurements.end(), [](const Measurement& m) {
        return std::any_of(m.runs.begin(), m.runs.end(), [](const Run& r) { return r.verified; });
    });
}

std::optional<std::string> firstDiscrepancy(const Document& doc, const keys::KeyFile& keys) {
    Document proven = doc;
    reverify(proven, keys);
    for (std::size_t i = 0; i < doc.measurements.size(); ++i) {
        const Measurement& claimed = doc.measurements[i];
        const Measurement& actual = proven.measurements[i];
        for (std::size_t k = 0; k < claimed.runs.size(); ++k) {
            const Run& c = claimed.runs[k];
            const Run& a = actual.runs[k];
            // The error is not empty here: verifyRun gives an unverified run a reason unless it
            // has one.
            if (c.verified && !a.verified) return place(i, k) + ": " + a.error;
            if (c.verified != a.verified)
                return place(i, k) + ": marked unverified, but its line verifies";
            // An unverified run has no proven values, so values still claimed for it are reported
            // too.
            if (c.values != a.values) return place(i, k) + ": values are not the line's";
        }
        for (std::size_t k = 0; k < claimed.metrics.size(); ++k) {
            const auto& c = claimed.metrics[k].summary;
            const auto& a = actual.metrics[k].summary;
            // Equal presence is tested first, so a is dereferenced only when both summaries exist;
            // two absent ones agree.
            bool same = c.has_value() == a.has_value() &&
                        (!c || (c->median == a->median && c->min == a->min && c->max == a->max &&
                                c->cvPercent == a->cvPercent && c->runs == a->runs &&
                                sameInterval(*c, *a)));
            if (!same) {
                return "measurements[" + std::to_string(i) + "].metrics[" + std::to_string(k) +
                       "]: summary is not that of the verified runs";
            }
        }
    }
    return std::nullopt;
}

}  // namespace quintora::result

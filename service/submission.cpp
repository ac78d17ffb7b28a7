#include "service/submission.h"

#include <optional>
#include <set>

#include "result/json.h"
#include "result/validation.h"
#include "result/verification.h"
#include "service/protocol.h"

namespace quintora::service {
namespace {

using result::Document;
using result::Measurement;
using result::MeasurementSpec;
using result::Run;

std::string place(const Measurement& m, const Run& r) {
    return m.name + " run " + std::to_string(r.index);
}

void checkIndexes(const Measurement& m, int maxRuns) {
    std::set<int> seen;
    for (const Run& r : m.runs) {
        if (r.index >= maxRuns) {
            throw Refused(
                Reason::runIndexOutOfRange,
                place(m, r) + ": the challenge allows runs 0 to " + std::to_string(maxRuns - 1));
        }
        if (!seen.insert(r.index).second) {
            throw Refused(Reason::repeatedRunIndex, place(m, r) + " appears twice");
        }
    }
}

// The measurement a checksum of this challenge belongs to, or "".
std::string measurementOf(std::string_view checksum, std::string_view nonce) {
    if (!checksum.starts_with(nonce) || checksum.size() <= nonce.size() ||
        checksum[nonce.size()] != '.') {
        return "";
    }
    std::string_view rest = checksum.substr(nonce.size() + 1);
    return std::string(rest.substr(0, rest.rfind('.')));
}

void checkChecksum(const Measurement& m, const Run& r, const store::Challenge& c) {
    if (r.checksum == runChecksum(c.nonce, m.name, r.index)) return;
    std::string owner = measurementOf(r.checksum, c.nonce);
    if (!owner.empty() && owner != m.name && result::findMeasurement(owner)) {
        throw Refused(Reason::otherMeasurementChecksum,
                      place(m, r) + " carries the checksum of " + owner);
    }
    throw Refused(Reason::otherChecksum,
                  place(m, r) + " carries a checksum that is not its own under this challenge");
}

// Where a line that fails under its own checksum was sealed: another run of
// the challenge whose checksum and module keys it verifies with, if any. Only
// the first failing line of a request gets here, so the search stays bounded.
[[noreturn]] void refuseLine(const Measurement& m, const Run& r, const store::Challenge& c,
                             const keys::KeyFile& keys) {
    for (const MeasurementSpec& spec : result::catalogue()) {
        for (int i = 0; i < c.maxRuns; ++i) {
            std::string checksum = runChecksum(c.nonce, spec.name, i);
            if (checksum == r.checksum ||
                !seal::verifyLine(spec.module, r.line, checksum, keys).accepted) {
                continue;
            }
            bool same = spec.name == m.name;
            throw Refused(same ? Reason::otherChecksum : Reason::otherMeasurementChecksum,
                          place(m, r) + ": the line was sealed for " +
                              (same ? "run " + std::to_string(i) : std::string(spec.name)));
        }
    }
    const MeasurementSpec& own = *result::findMeasurement(m.name);
    throw Refused(Reason::lineNotVerified,
                  place(m, r) + ": the line does not verify (" +
                      seal::verifyLine(own.module, r.line, r.checksum, keys).reason + ")");
}

// The catalogue's own title, units and directions; the client's runs, re-run
// flag and rule for busy runs (the service summarises by it, so a client can
// only leave out runs its own records mark busy).
Measurement rebuilt(const Measurement& m) {
    Measurement clean = result::emptyMeasurement(*result::findMeasurement(m.name));
    clean.runs = m.runs;
    clean.reran = m.reran;
    clean.quietMedian = m.quietMedian;
    return clean;
}

bool everyLineVerified(const Document& doc) {
    for (const Measurement& m : doc.measurements) {
        for (const Run& r : m.runs) {
            if (!r.line.empty() && !r.verified) return false;
        }
    }
    return true;
}

// The document as verified under the first key file that verifies every
// line, or else under the first, the current one.
Document provenUnderOne(const Document& doc, const std::vector<keys::KeyFile>& keys) {
    std::optional<Document> underFirst;
    for (const keys::KeyFile& k : keys) {
        Document proven = doc;
        result::reverify(proven, k);
        if (everyLineVerified(proven)) return proven;
        if (!underFirst) underFirst = std::move(proven);
    }
    return std::move(*underFirst);
}

}  // namespace

Accepted acceptSubmission(Document doc, const store::Challenge& challenge,
                          const std::vector<keys::KeyFile>& keys) {
    std::set<std::string> names;
    std::size_t runs = 0;
    for (const Measurement& m : doc.measurements) {
        if (!names.insert(m.name).second) {
            throw Refused(Reason::repeatedMeasurement, m.name + " appears twice");
        }
        checkIndexes(m, challenge.maxRuns);
        for (const Run& r : m.runs) checkChecksum(m, r, challenge);
        runs += m.runs.size();
    }
    if (runs == 0) throw Refused(Reason::noRuns, "the result holds no run");
    // The client's titles and units give way to the catalogue's; the rest must
    // be what the published schema allows, as import checks it.
    for (Measurement& m : doc.measurements) m = rebuilt(m);
    // Verified before the schema's check, so that the check reads the JSON
    // that is stored, verdicts and summaries the service's own; a fault of
    // the schema is still refused before a line's.
    Document proven = provenUnderOne(doc, keys);
    nlohmann::json asJson = result::toJson(proven);
    try {
        result::validateDocument(proven, asJson);
    } catch (const result::FormatError& e) {
        throw Refused(Reason::notSchema, std::string("result: ") + e.what());
    }
    for (const Measurement& m : proven.measurements) {
        for (const Run& r : m.runs) {
            if (!r.line.empty() && !r.verified) refuseLine(m, r, challenge, keys.front());
        }
    }
    return {std::move(proven), std::move(asJson)};
}

}  // namespace quintora::service

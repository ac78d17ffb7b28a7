#pragma once
// Result documents for the service's tests (test code only): runs whose lines
// are sealed, as the modules seal them, for a challenge's checksums.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "result/model.h"
#include "seal/keyfile.h"
#include "seal/output.h"
#include "service/protocol.h"
#include "store/store.h"

namespace quintora::service::testdoc {

// The line the measurement's module prints for this score and checksum.
inline std::string sealed(std::string_view measurement, std::uint64_t score,
                          const std::string& checksum, const keys::KeyFile& keys) {
    std::string module(seal::moduleName(result::findMeasurement(measurement)->module));
    return seal::sealedLine(score, checksum, keys.get(module + ".salt"),
                            keys.get(module + ".mac_key"), seal::drawIv(7));
}

inline store::Challenge challenge(int maxRuns = 6) {
    return {newChallengeId(), newNonce(), 1'700'000'000, 1'700'001'800, maxRuns};
}

// One measurement per entry, its runs numbered from 0, as the runner writes them.
inline result::Document document(const store::Challenge& c,
                                 const std::map<std::string, std::vector<std::uint64_t>>& scores,
                                 const keys::KeyFile& keys) {
    result::Document doc;
    doc.toolVersion = "4.0";
    doc.started = "2026-12-21T10:00:00Z";
    doc.finished = "2026-12-21T10:01:00Z";
    doc.machine = {{"hostname", "node-1"}, {"cpu_model", "Test CPU 3000"}};
    for (const auto& [name, values] : scores) {
        result::Measurement m = result::emptyMeasurement(*result::findMeasurement(name));
        for (std::size_t i = 0; i < values.size(); ++i) {
            result::Run r;
            r.index = static_cast<int>(i);
            r.checksum = runChecksum(c.nonce, name, r.index);
            r.line = sealed(name, values[i], r.checksum, keys);
            r.verified = true;
            r.values = {{"score", static_cast<double>(values[i])}};
            r.durationSeconds = 0.5;
            m.runs.push_back(r);
        }
        result::summarizeRuns(m);
        doc.measurements.push_back(m);
    }
    return doc;
}

}  // namespace quintora::service::testdoc

#pragma once
// Result documents for the compare, store and report tests (test code only):
// processor measurements with real sealed lines, and a disk measurement of two
// metrics whose runs are only claimed (the disk's keys cannot be linked beside
// the processor's in one test program).

#include <string>
#include <utility>
#include <vector>

#include "testing/result/fixture.h"

namespace quintora::compare::fixture {

// The checksums name the host too: documents of two hosts never share a line,
// as two real results never do (the store keeps each line once).
inline result::Measurement sealedMeasurement(const char* name,
                                             const std::vector<std::uint64_t>& scores,
                                             const std::string& host = "") {
    result::Measurement m = result::emptyMeasurement(*result::findMeasurement(name));
    const std::string salt = host.empty() ? std::string(name) : std::string(name) + "@" + host;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        m.runs.push_back(result::fixture::sealedRun(static_cast<int>(i), scores[i], salt));
    }
    result::summarizeRuns(m);
    return m;
}

inline result::Measurement claimedDisk(const std::vector<std::pair<double, double>>& speeds) {
    result::Measurement m = result::emptyMeasurement(*result::findMeasurement("disk"));
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        result::Run r;
        r.index = static_cast<int>(i);
        r.checksum = "disk-checksum-" + std::to_string(i);
        r.verified = true;
        r.values = {{"write", speeds[i].first}, {"read", speeds[i].second}};
        r.durationSeconds = 20.5;
        m.runs.push_back(r);
    }
    result::summarizeRuns(m);
    return m;
}

// cpu.int and cpu.argon2 (lower is better) with sealed runs, then the disk
// when speeds are given.
inline result::Document documentOf(const std::string& host, const std::vector<std::uint64_t>& ints,
                                   const std::vector<std::uint64_t>& argon2,
                                   const std::vector<std::pair<double, double>>& disk = {}) {
    result::Document doc = result::fixture::documentWith(1, 1, 1);
    doc.machine["hostname"] = host;
    doc.measurements = {sealedMeasurement("cpu.int", ints, host),
                        sealedMeasurement("cpu.argon2", argon2, host)};
    if (!disk.empty()) doc.measurements.push_back(claimedDisk(disk));
    return doc;
}

}  // namespace quintora::compare::fixture

#pragma once
// A small result document with real processor lines, for the result tests.

#include "result/model.h"
#include "testing/sealed.h"

namespace quintora::result::fixture {

// Checksums differ between measurements, as a result's checksums always do.
inline Run sealedRun(int index, std::uint64_t score, const std::string& measurement = "cpu.int") {
    Run r;
    r.index = index;
    r.checksum = "fixture-checksum-" + (measurement == "cpu.int" ? "" : measurement + "-") +
                 std::to_string(index);
    r.line = testkit::printedLine(score, r.checksum);
    r.verified = true;
    r.values = {{"score", static_cast<double>(score)}};
    r.durationSeconds = 6.0;
    return r;
}

// cpu.int with three verified runs of the given scores.
inline Document documentWith(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    Document doc;
    doc.toolVersion = "4.0";
    doc.started = "2026-12-21T10:00:00Z";
    doc.finished = "2026-12-21T10:00:20Z";
    doc.machine = {{"hostname", "bench-1"}, {"cpu_model", "Test CPU"}};
    doc.settings = {{"runs", 3}};
    Measurement m = emptyMeasurement(*findMeasurement("cpu.int"));
    m.runs = {sealedRun(0, a), sealedRun(1, b), sealedRun(2, c)};
    summarizeRuns(m);
    doc.measurements.push_back(m);
    return doc;
}

}  // namespace quintora::result::fixture

// The report's cost for many results: `quintora report` over N results of one
// machine (so with the history charts, the heaviest page), against writing the
// same documents as JSON text, as `export` does. Both sides alternate in one
// run so that they share the machine's load.
//
//   build/bench/report-bench [RESULTS] [ROUNDS]        (defaults: 2000, 5)
//
// Prints the median seconds of each side, their ratio, the page's size and
// the machine's load.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "report/page.h"
#include "result/json.h"

namespace {

using namespace quintora;
using bench::median;
using bench::secondsOf;

// Every measurement of the catalogue with three runs, a whole machine block.
result::Document documentOf(int i) {
    result::Document doc;
    doc.toolVersion = "4.0";
    doc.started = result::isoUtc(1'800'000'000 + static_cast<std::int64_t>(i) * 3'600);
    doc.finished = result::isoUtc(1'800'000'100 + static_cast<std::int64_t>(i) * 3'600);
    doc.machine = {{"hostname", "bench-1"},
                   {"cpu_model", "Intel(R) Xeon(R) Platinum 8375C CPU @ 2.90GHz"},
                   {"cpu_cores", 32},
                   {"cpu_threads", 64},
                   {"memory_bytes", 270582939648},
                   {"os", "Debian GNU/Linux 12 (bookworm)"},
                   {"kernel", "Linux 6.1.0-18-cloud-amd64"},
                   {"architecture", "x86_64"},
                   {"modules", {{"version", "4.0"}, {"compiler", "GNU 12.2.0"}}}};
    doc.settings = {{"runs", 3}};
    for (const result::MeasurementSpec& spec : result::catalogue()) {
        result::Measurement m = result::emptyMeasurement(spec);
        for (int k = 0; k < 3; ++k) {
            result::Run r;
            r.index = k;
            r.checksum = "bench-checksum-" + std::to_string(i) + "-" + std::to_string(k);
            r.verified = true;
            r.busy = k == 1 && i % 7 == 0;
            for (const result::MetricSpec& metric : spec.metrics) {
                r.values[std::string(metric.name)] = 1000.0 + i + 10 * k;
            }
            m.runs.push_back(r);
        }
        result::summarizeRuns(m);
        doc.measurements.push_back(m);
    }
    return doc;
}

}  // namespace

int main(int argc, char** argv) {
    const int results = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (results < 1 || rounds < 1) {
        std::cerr << "usage: report-bench [RESULTS] [ROUNDS]\n";
        return 2;
    }
    report::ResultSet set;
    for (int i = 0; i < results; ++i) {
        std::string label = "#";
        label += std::to_string(i + 1);
        set.labels.push_back(label);
        set.documents.push_back(documentOf(i));
    }
    std::vector<double> page, json;
    std::size_t pageBytes = 0, jsonBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        page.push_back(secondsOf([&] { pageBytes = report::reportHtml(set).size(); }));
        json.push_back(secondsOf([&] {
            jsonBytes = 0;
            for (const result::Document& doc : set.documents) {
                jsonBytes += result::toJsonText(doc).size();
            }
        }));
    }
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << results << " results, " << rounds << " alternating rounds\n"
              << "report page:  " << median(page) << " s median (" << pageBytes / 1024 << " KiB)\n"
              << "JSON export:  " << median(json) << " s median (" << jsonBytes / 1024 << " KiB)\n"
              << "ratio page/JSON: " << median(page) / median(json) << "\n"
              << "load: " << load << "\n";
    return 0;
}

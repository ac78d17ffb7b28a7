// The host's own cost per run: from the start of a module to its verified
// score shown, through the runner, against the same module started from a
// shell whose line is then shown verified by `quintora verify`. Both sides
// alternate in one run so that they share the machine's load; the busy sample
// before each run is left out (it is waiting by design, not overhead).
//
//   build/bench/host-overhead [ROUNDS] [RUNS]        (defaults: 5, 5)
//
// Prints the median time per run of each side and their ratio, once for a
// stand-in module that prints a stored line at once (all overhead) and once
// for the real memory module (about 1.5 s of measuring).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "bench/timing.h"
#include "platform/process.h"
#include "result/catalogue.h"
#include "runner/runner.h"
#include "seal/keyfile.h"
#include "terminal/table.h"

namespace {

namespace fs = std::filesystem;
using namespace quintora;
using bench::median;
using bench::secondsOf;

const std::string kChecksum = "bench-host-overhead-0123456789";

double runnerPerRun(const fs::path& moduleDir, int runs, const keys::KeyFile& keys) {
    runner::Settings s;
    s.moduleDir = moduleDir;
    s.measurements = runner::selectMeasurements("mem");
    s.runs = s.maxRuns = runs;
    s.settle.sample = std::chrono::milliseconds(0);
    s.settle.boundSeconds = 0;
    s.checksumFor = [](const result::MeasurementSpec&, int) { return kChecksum; };
    std::ofstream shown("/dev/null");
    return secondsOf([&] {
               result::Document doc = runner::runMeasurements(s, keys);
               terminal::printResultTable(doc, shown);
               shown.flush();
               if (!doc.measurements.at(0).ok()) {
                   std::cerr << "a run failed: " << doc.measurements[0].runs.back().error << "\n";
                   std::exit(1);
               }
           }) /
           runs;
}

double shellPerRun(const fs::path& moduleDir, int runs, const fs::path& quintora) {
    const std::string script = "for i in $(seq " + std::to_string(runs) + "); do line=$(\"$0\" " +
                               kChecksum +
                               ") && \"$1\" verify --module mem "
                               "--checksum " +
                               kChecksum + " \"$line\" || exit 1; done >/dev/null";
    return secondsOf([&] {
               auto r =
                   platform::runProcess({"/bin/sh", "-c", script,
                                         (moduleDir / "quintora-mem").string(), quintora.string()});
               if (r.exitStatus != 0) {
                   std::cerr << "the shell side failed: " << r.err << "\n";
                   std::exit(1);
               }
           }) /
           runs;
}

void compare(const char* label, const fs::path& moduleDir, int rounds, int runs,
             const keys::KeyFile& keys, const fs::path& quintora) {
    std::vector<double> host, shell;
    for (int i = 0; i < rounds; ++i) {
        host.push_back(runnerPerRun(moduleDir, runs, keys));
        shell.push_back(shellPerRun(moduleDir, runs, quintora));
    }
    const double h = median(host), s = median(shell);
    std::printf("%-28s runner %9.3f ms/run   shell %9.3f ms/run   ratio %.3f\n", label, h * 1e3,
                s * 1e3, h / s);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const fs::path bin = QUINTORA_BIN_DIR;
    const keys::KeyFile keys = keys::KeyFile::read(QUINTORA_KEY_FILE);

    // The stand-in prints a genuine line for the fixed checksum, taken once.
    const fs::path standIn = fs::temp_directory_path() / "quintora-host-overhead";
    fs::create_directories(standIn);
    auto line = platform::runProcess({(bin / "quintora-mem").string(), kChecksum});
    std::ofstream(standIn / "quintora-mem") << "#!/bin/sh\nprintf %s '" << line.out << "'\n";
    fs::permissions(standIn / "quintora-mem", fs::perms::owner_all);

    compare("stand-in (prints at once)", standIn, rounds, runs, keys, bin / "quintora");
    compare("quintora-mem (real)", bin, rounds, runs, keys, bin / "quintora");
    fs::remove_all(standIn);
    return 0;
}

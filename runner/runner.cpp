#include "runner/runner.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <stdexcept>
#include <system_error>

#include "platform/process.h"
#include "runner/disk_folder.h"
#include "runner/judge.h"
#include "seal/secure_random.h"

namespace quintora::runner {
namespace {

namespace fs = std::filesystem;
using result::MeasurementSpec;

// Letters and digits only, so a checksum passed as a bare argument cannot begin with "-" and look
// like an option.
constexpr std::string_view kChecksumAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kChecksumLength = 32;

fs::path modulePath(const Settings& settings, const MeasurementSpec& spec) {
    return settings.moduleDir / ("quintora-" + std::string(seal::moduleName(spec.module)));
}

nlohmann::json settingsJson(const Settings& s) {
    nlohmann::json names = nlohmann::json::array();
    // The first runs each measurement was to take: with runs left to the
    // measurements, they differ.
    nlohmann::json runs = nlohmann::json::object();
    for (const MeasurementSpec* spec : s.measurements) {
        names.push_back(spec->name);
        runs[std::string(spec->name)] = s.runs > 0 ? s.runs : spec->defaultRuns;
    }
    nlohmann::json j = {{"runs", s.runs > 0 ? s.runs : result::kDefaultRuns},
                        {"measurement_runs", runs},
                        {"max_runs", s.maxRuns},
                        {"max_cv_percent", s.maxCvPercent},
                        {"max_time_seconds", s.maxTimeSeconds},
                        {"settle_seconds", s.settle.boundSeconds},
                        {"threads", s.threads},
                        {"disk_path", fs::absolute(s.diskPath).string()},
                        {"measurements", names}};
    if (s.runLimit > 0) j["run_limit"] = s.runLimit;
    return j;
}

std::uint64_t randomSeed() {
    std::uint64_t seed = 0;
    secureRandom(std::span(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed));
    return seed;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The spread of a measurement's median estimate: its widest CV over the
// square root of its runs, as the standard error of a median shrinks.
double medianSpread(const result::Measurement& m) {
    // A CV of 6 % gives 3 after 4 runs and 2 after 9. The metric with the most runs sets the
    // count; without any summary the result is 0.
    int runs = 0;
    for (const result::Metric& metric : m.metrics) {
        if (metric.summary) runs = std::max(runs, metric.summary->runs);
    }
    return runs == 0 ? 0 : widestSpread(m) / std::sqrt(double(runs));
}

// The re-run a measurement wants next, the busy ones first.
enum class Want { none, busyRetake, spread };

// Takes the measurements' runs in rounds, then their re-runs, and keeps what
// is needed for estimates.
class Session {
public:
    Session(const Settings& settings, const keys::KeyFile& keys, const Events& events)
        : settings_(settings),
          keys_(keys),
          events_(events),
          probes_(settings.probes ? *settings.probes : systemProbes(settings.stop)),
          start_(probes_.now()) {
        for (const MeasurementSpec* spec : settings.measurements) {
            taken_.push_back(result::emptyMeasurement(*spec));
            taken_.back().quietMedian = watchesLoad();
        }
    }

    result::Document run() {
        result::Document doc;
        doc.toolVersion = std::string(result::toolVersion());
        doc.started = stamp();
        doc.settings = settingsJson(settings_);
        doc.settings["order"] = orderName(settings_.order);
        doc.interrupted = !firstRuns() || !reruns();
        doc.settings["sequence"] = sequence_;
        for (std::size_t i = 0; i < taken_.size(); ++i) {
            result::Measurement& m = taken_[i];
            if (m.runs.empty()) continue;  // cut short before its first run finished
            // An interrupted run's re-runs were cut short, not at their most.
            if (!doc.interrupted) noteStayedAbove(spec(i), m);
            doc.measurements.push_back(m);
            if (events_.measurementFinished) events_.measurementFinished(m);
        }
        doc.finished = stamp();
        return doc;
    }

private:
    std::string stamp() const {
        return result::isoUtc(std::chrono::system_clock::to_time_t(probes_.wallClock()));
    }
    const MeasurementSpec& spec(std::size_t i) const { return *settings_.measurements[i]; }
    int cap(int runs) const {
        return settings_.runLimit > 0 ? std::min(runs, settings_.runLimit) : runs;
    }
    int ownRuns(const MeasurementSpec& s) const {
        return settings_.runs > 0 ? settings_.runs : s.defaultRuns;
    }
    int firstRunCount(const MeasurementSpec& s) const { return cap(ownRuns(s)); }
    int most(const MeasurementSpec& s) const {
        const int most = settings_.maxRuns > 0 ? settings_.maxRuns : 2 * ownRuns(s);
        return std::max(firstRunCount(s), cap(most));
    }
    bool stopped() const { return settings_.stop && settings_.stop->requested(); }
    // Without a settle wait the runs are taken as they come: marked busy, but
    // neither re-taken nor left out of the median.
    bool watchesLoad() const { return settings_.settle.boundSeconds > 0; }
    static bool failed(const MeasurementSpec& spec, const result::Run& run) {
        return !run.verified || !run.error.empty() || foundNoDevice(spec, run);
    }

    // A round's measurements in the order they are taken: shuffled when
    // interleaved, the disk last either way (its writeback disturbs what follows).
    std::vector<std::size_t> ordered(std::vector<std::size_t> round) const {
        if (settings_.order == Order::interleaved) settings_.shuffle(round);
        std::stable_partition(round.begin(), round.end(), [this](std::size_t i) {
            return spec(i).module != seal::Module::disk;
        });
        return round;
    }

    // Whether measurement i still takes its first run number k (0-based).
    bool takesFirstRun(std::size_t i, int k) const {
        const result::Measurement& m = taken_[i];
        return int(m.runs.size()) == k && k < firstRunCount(spec(i)) &&
               (m.runs.empty() || !failed(spec(i), m.runs.back()));
    }

    // Interleaved, round k takes run k of every measurement; blocked, one
    // measurement's runs are its round. False when a stop request cut it short.
    bool firstRuns() {
        const bool blocked = settings_.order == Order::blocked;
        for (std::size_t i = 0; i < (blocked ? taken_.size() : 1); ++i) {
            for (int k = 0;; ++k) {
                std::vector<std::size_t> round;
                for (std::size_t j = blocked ? i : 0; j < (blocked ? i + 1 : taken_.size()); ++j) {
                    if (takesFirstRun(j, k)) round.push_back(j);
                }
                if (round.empty()) break;
                for (std::size_t j : ordered(round)) {
                    if (!takeAndKeep(j, false)) return false;
                }
            }
        }
        return true;
    }

    int quietRuns(const result::Measurement& m) const {
        return int(std::count_if(m.runs.begin(), m.runs.end(),
                                 [](const result::Run& r) { return !r.busy; }));
    }

    // What measurement i wants: all its runs good, not stopped for a reason,
    // below the most runs; then fewer quiet runs than first runs, or a
    // spread too wide.
    Want wants(std::size_t i) const {
        const result::Measurement& m = taken_[i];
        if (!m.ok() || foundNoDevice(spec(i), m.runs.back()) || !m.stayedAboveCv.empty() ||
            int(m.runs.size()) >= most(spec(i))) {
            return Want::none;
        }
        if (watchesLoad() && quietRuns(m) < firstRunCount(spec(i))) return Want::busyRetake;
        return widestSpread(m) > settings_.maxCvPercent ? Want::spread : Want::none;
    }

    // The next round of re-runs: the busy re-takes, else the spread re-runs;
    // blocked, only the widest of them.
    std::vector<std::size_t> nextRound() const {
        for (Want want : {Want::busyRetake, Want::spread}) {
            std::vector<std::size_t> round;
            for (std::size_t i = 0; i < taken_.size(); ++i) {
                if (wants(i) == want) round.push_back(i);
            }
            if (round.empty()) continue;
            if (settings_.order == Order::interleaved) return ordered(round);
            return {*std::max_element(round.begin(), round.end(), [this](auto a, auto b) {
                return widestSpread(taken_[a]) < widestSpread(taken_[b]);
            })};
        }
        return {};
    }

    // False when a stop request cut it short.
    bool reruns() {
        for (auto round = nextRound(); !round.empty(); round = nextRound()) {
            for (std::size_t i : round) {
                result::Measurement& m = taken_[i];
                // Too long for what is left of the budget; a shorter run may still fit.
                if (budgetUsed() + pace(spec(i), m) > settings_.maxTimeSeconds) {
                    m.stayedAboveCv = "budget spent";
                    continue;
                }
                const double before = medianSpread(m);
                const bool spreadRerun = wants(i) == Want::spread;
                if (!takeAndKeep(i, true)) return false;
                m.reran = true;
                if (spreadRerun && m.ok() && widestSpread(m) > settings_.maxCvPercent &&
                    medianSpread(m) >= before) {
                    m.stayedAboveCv = "spread did not narrow";
                }
            }
        }
        return true;
    }

    // Takes a run of measurement i and keeps it; false when a stop request
    // cut it short (the run is dropped).
    bool takeAndKeep(std::size_t i, bool rerun) {
        if (stopped()) return false;
        result::Measurement& m = taken_[i];
        const int planned = rerun ? int(m.runs.size()) + 1 : firstRunCount(spec(i));
        result::Run run = takeRun(spec(i), m, i + 1, planned, rerun);
        if (rerun) ++rerunsTaken_;
        if (stopped()) return false;
        m.runs.push_back(run);
        result::summarizeRuns(m);
        sequence_.push_back(m.name);
        return true;
    }

    void noteStayedAbove(const MeasurementSpec& spec, result::Measurement& m) const {
        // With no reason set and the spread still too wide, the number of runs is the only
        // condition of wantsRerun left to have ended it.
        if (m.stayedAboveCv.empty() && m.ok() && !foundNoDevice(spec, m.runs.back()) &&
            widestSpread(m) > settings_.maxCvPercent) {
            m.stayedAboveCv = "most runs taken";
        }
    }

    // position: the measurement's, 1-based; planned: its runs as now planned.
    result::Run takeRun(const MeasurementSpec& spec, const result::Measurement& m,
                        std::size_t position, int planned, bool rerun) {
        result::Run run;
        run.index = int(m.runs.size());
        run.checksum = settings_.checksumFor(spec, run.index);
        const fs::path program = modulePath(settings_, spec);
        if (!fs::exists(program)) {
            run.error = "not installed: " + program.string() + " is missing";
            return run;
        }
        const Settled settled = settle(probes_, settings_.settle, settings_.diskPath);
        settleSeconds_ += settled.seconds;
        ++settles_;
        run.busyProcessors = settled.busyProcessors.value_or(0);
        run.busy = !settled.quiet;
        if (stopped()) return run;
        if (events_.runStarting) {
            const double left = estimateLeft(spec, m, rerun);
            events_.runStarting({spec, position, settings_.measurements.size(), run.index + 1,
                                 planned, rerun, settleSeconds_, left, mostLeft(left)});
        }
        std::optional<DiskFolder> folder;
        if (spec.module == seal::Module::disk) {
            folder.emplace(settings_.diskPath, settings_.diskConfinement);
            if (!folder->error().empty()) {
                run.error = folder->error();
                return run;
            }
        }
        const double limit = spec.expectedSeconds * settings_.timeLimitFactor;
        platform::ProcessOptions options;
        options.timeLimit = std::chrono::milliseconds(static_cast<long long>(limit * 1000));
        options.outputLimit = settings_.outputLimit;
        options.stopFd = settings_.stop ? settings_.stop->fd() : -1;
        // No library the caller preloads runs inside a module: one that hooked
        // its clock or its writes would change what it measures.
        options.extraEnv = {"LD_PRELOAD="};
        // The module's fallback folder is its TMPDIR: kept on the disk under test,
        // and no other fallback can leave it.
        if (folder) {
            options.extraEnv.push_back("TMPDIR=" + folder->path().string());
            options.confinement = folder->ruleset();
        }
        try {
            platform::ProcessResult process = platform::runProcess(
                moduleCommand(spec, settings_, run.checksum, folder ? folder->path() : fs::path()),
                options);
            run.durationSeconds = process.seconds;
            judge(spec, process, keys_, limit, run);
        } catch (const std::system_error& e) {
            run.error = "cannot start: " + std::string(e.code().message());
        }
        // What the disk run wrote is written back before the next run settles.
        if (folder && settings_.settle.boundSeconds > 0) probes_.flushDisk(folder->path());
        return run;
    }

    // The time the budget counts: all but the waits for the machine to settle.
    double budgetUsed() const { return seconds(probes_.now() - start_) - settleSeconds_; }

    // The average wait so far, or one sample's length before the first settling.
    double settlePace() const {
        return settles_ > 0 ? settleSeconds_ / settles_ : seconds(settings_.settle.sample);
    }

    // One more run of the measurement at the pace of its finished ones, or its
    // expected duration.
    static double pace(const MeasurementSpec& spec, const result::Measurement& m) {
        if (m.runs.empty()) return spec.expectedSeconds;
        double sum = 0;
        for (const result::Run& r : m.runs) sum += r.durationSeconds;
        return sum / double(m.runs.size());
    }

    // Every first run not yet taken, settling included, and with a re-run
    // the one starting.
    double estimateLeft(const MeasurementSpec& starting, const result::Measurement& m,
                        bool rerun) const {
        double left = rerun ? pace(starting, m) + settlePace() : 0;
        for (std::size_t i = 0; i < taken_.size(); ++i) {
            const int runsLeft = std::max(0, firstRunCount(spec(i)) - int(taken_[i].runs.size()));
            left += runsLeft * (pace(spec(i), taken_[i]) + settlePace());
        }
        return left;
    }

    // With every re-run still possible, at their expected pace, as far as
    // the budget allows them.
    double mostLeft(double left) const {
        double reruns = 0;
        int possible = 0;
        for (const MeasurementSpec* spec : settings_.measurements) {
            possible += most(*spec) - firstRunCount(*spec);
            reruns += (most(*spec) - firstRunCount(*spec)) * (spec->expectedSeconds + settlePace());
        }
        reruns *= 1 - double(rerunsTaken_) / std::max(1.0, double(possible));
        const double budget = settings_.maxTimeSeconds - budgetUsed();
        return std::max(left, std::min(left + std::max(0.0, reruns), budget));
    }

    const Settings& settings_;
    const keys::KeyFile& keys_;
    const Events& events_;
    const Probes probes_;
    const std::chrono::steady_clock::time_point start_;
    std::vector<result::Measurement> taken_;             // one per settings' measurement
    nlohmann::json sequence_ = nlohmann::json::array();  // the names, in the order run
    double settleSeconds_ = 0;
    int settles_ = 0;
    int rerunsTaken_ = 0;
};

}  // namespace

std::string_view orderName(Order order) {
    return order == Order::blocked ? "blocked" : "interleaved";
}

void randomShuffle(std::vector<std::size_t>& round) {
    std::mt19937_64 generator(randomSeed());
    std::shuffle(round.begin(), round.end(), generator);
}

std::string randomChecksum(const MeasurementSpec&, int) {
    return randomText(kChecksumLength, kChecksumAlphabet);
}

result::Document runMeasurements(const Settings& settings, const keys::KeyFile& keys,
                                 const Events& events) {
    return Session(settings, keys, events).run();
}

// An empty diskDir stands for the configured disk path; takeRun passes the run's own folder.
// Modules other than disk ignore it.
std::vector<std::string> moduleCommand(const MeasurementSpec& spec, const Settings& settings,
                                       const std::string& checksum, const fs::path& diskDir) {
    const std::string program = modulePath(settings, spec).string();
    switch (spec.module) {
        case seal::Module::cpu:
            return {
                program, "-t",    std::string(spec.test), "-s", std::to_string(settings.threads),
                "-c",    checksum};
        case seal::Module::disk:
            // Absolute, so that a directory named "-x" is not read as an option.
            return {program, "-p",
                    fs::absolute(diskDir.empty() ? settings.diskPath : diskDir).string(), "-c",
                    checksum};
        case seal::Module::mem:
        case seal::Module::gpu:
            break;
    }
    return {program, checksum};
}

namespace {

// Stable, so the order within each group is kept: disk, cpu, mem becomes cpu, mem, disk.
std::vector<const MeasurementSpec*> diskLast(std::vector<const MeasurementSpec*> list) {
    std::stable_partition(list.begin(), list.end(), [](const MeasurementSpec* spec) {
        return spec->module != seal::Module::disk;
    });
    return list;
}

}  // namespace

std::vector<const MeasurementSpec*> allMeasurements() {
    std::vector<const MeasurementSpec*> all;
    // The pointers lead into the catalogue itself and hold only as long as its entries stay in
    // place.
    for (const MeasurementSpec& spec : result::catalogue()) all.push_back(&spec);
    return diskLast(all);
}

std::vector<std::string> measurementNames() {
    std::vector<std::string> names;
    auto add = [&names](std::string_view name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    };
    for (const MeasurementSpec& spec : result::catalogue()) {
        add(seal::moduleName(spec.module));
        add(spec.name);
    }
    return names;
}

std::vector<const MeasurementSpec*> selectMeasurements(std::string_view list) {
    std::vector<bool> chosen(result::catalogue().size(), false);
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        bool known = false;
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const MeasurementSpec& spec = result::catalogue()[i];
            const bool match =
                spec.name == name || (name == "cpu" && spec.module == seal::Module::cpu);
            if (match) chosen[i] = known = true;
        }
        if (!known) {
            throw UnknownMeasurement(name.empty() ? "an empty measurement name"
                                                  : "no measurement '" + std::string(name) + "'",
                                     std::string(name));
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    std::vector<const MeasurementSpec*> out;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (chosen[i]) out.push_back(&result::catalogue()[i]);
    }
    return diskLast(out);
}

// Without any summary the spread is 0, the same as for runs that agree exactly.
double widestSpread(const result::Measurement& m) {
    double widest = 0;
    for (const result::Metric& metric : m.metrics) {
        if (metric.summary) widest = std::max(widest, metric.summary->cvPercent);
    }
    return widest;
}

}  // namespace quintora::runner

#include "runner/runner.h"

#include <algorithm>
#include <cmath>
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

constexpr std::string_view kChecksumAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kChecksumLength = 32;

fs::path modulePath(const Settings& settings, const MeasurementSpec& spec) {
    return settings.moduleDir / ("quintora-" + std::string(seal::moduleName(spec.module)));
}

nlohmann::json settingsJson(const Settings& s) {
    nlohmann::json names = nlohmann::json::array();
    for (const MeasurementSpec* spec : s.measurements) names.push_back(spec->name);
    nlohmann::json j = {{"runs", s.runs},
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

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The spread of a measurement's median estimate: its widest CV over the
// square root of its runs, as the standard error of a median shrinks.
double medianSpread(const result::Measurement& m) {
    int runs = 0;
    for (const result::Metric& metric : m.metrics) {
        if (metric.summary) runs = std::max(runs, metric.summary->runs);
    }
    return runs == 0 ? 0 : widestSpread(m) / std::sqrt(double(runs));
}

// Takes the measurements one by one, then their re-runs, and keeps what is
// needed for estimates.
class Session {
public:
    Session(const Settings& settings, const keys::KeyFile& keys, const Events& events)
        : settings_(settings),
          keys_(keys),
          events_(events),
          probes_(settings.probes ? *settings.probes : systemProbes(settings.stop)),
          start_(probes_.now()) {}

    result::Document run() {
        result::Document doc;
        doc.toolVersion = std::string(result::toolVersion());
        doc.started = stamp();
        doc.settings = settingsJson(settings_);
        for (next_ = 0; next_ < settings_.measurements.size(); ++next_) {
            const MeasurementSpec& spec = *settings_.measurements[next_];
            result::Measurement m = result::emptyMeasurement(spec);
            if (!firstRuns(spec, m)) {
                doc.interrupted = true;
                break;
            }
            doc.measurements.push_back(m);
            specs_.push_back(&spec);
        }
        if (!doc.interrupted && !reruns(doc)) doc.interrupted = true;
        for (std::size_t i = 0; i < doc.measurements.size(); ++i) {
            // An interrupted run's re-runs were cut short, not at their most.
            if (!doc.interrupted) noteStayedAbove(*specs_[i], doc.measurements[i]);
            if (events_.measurementFinished) events_.measurementFinished(doc.measurements[i]);
        }
        doc.finished = stamp();
        return doc;
    }

private:
    std::string stamp() const {
        return result::isoUtc(std::chrono::system_clock::to_time_t(probes_.wallClock()));
    }
    int cap(int runs) const {
        return settings_.runLimit > 0 ? std::min(runs, settings_.runLimit) : runs;
    }
    int firstRunCount() const { return cap(settings_.runs); }
    int most() const { return std::max(firstRunCount(), cap(settings_.maxRuns)); }
    bool stopped() const { return settings_.stop && settings_.stop->requested(); }
    static bool failed(const MeasurementSpec& spec, const result::Run& run) {
        return !run.verified || !run.error.empty() || foundNoDevice(spec, run);
    }

    // False when a stop request cut it short.
    bool firstRuns(const MeasurementSpec& spec, result::Measurement& m) {
        const int planned = firstRunCount();
        for (int k = 0; k < planned; ++k) {
            if (stopped()) return false;
            result::Run run = takeRun(spec, m, next_ + 1, planned, false);
            if (stopped()) return false;
            m.runs.push_back(run);
            if (failed(spec, run)) break;
        }
        result::summarizeRuns(m);
        return true;
    }

    // A measurement that may take another run: all its runs good, its spread
    // too wide, not stopped for a reason, below the most runs.
    bool wantsRerun(const MeasurementSpec& spec, const result::Measurement& m) const {
        return m.ok() && !foundNoDevice(spec, m.runs.back()) && m.stayedAboveCv.empty() &&
               widestSpread(m) > settings_.maxCvPercent && int(m.runs.size()) < most();
    }

    // The widest spread first; -1 when none wants a run.
    int nextRerun(const result::Document& doc) const {
        int best = -1;
        for (std::size_t i = 0; i < doc.measurements.size(); ++i) {
            const result::Measurement& m = doc.measurements[i];
            if (!wantsRerun(*specs_[i], m)) continue;
            if (best < 0 || widestSpread(m) > widestSpread(doc.measurements[best])) best = int(i);
        }
        return best;
    }

    // False when a stop request cut it short.
    bool reruns(result::Document& doc) {
        for (int i = nextRerun(doc); i >= 0; i = nextRerun(doc)) {
            const MeasurementSpec& spec = *specs_[i];
            result::Measurement& m = doc.measurements[i];
            // Too long for what is left of the budget; a shorter run may still fit.
            if (elapsed() + runSeconds(spec, m) > settings_.maxTimeSeconds) {
                m.stayedAboveCv = "budget spent";
                continue;
            }
            const double before = medianSpread(m);
            next_ = settings_.measurements.size();
            result::Run run = takeRun(spec, m, std::size_t(i) + 1, int(m.runs.size()) + 1, true);
            ++rerunsTaken_;
            if (stopped()) return false;
            m.runs.push_back(run);
            m.reran = true;
            result::summarizeRuns(m);
            if (m.ok() && widestSpread(m) > settings_.maxCvPercent && medianSpread(m) >= before) {
                m.stayedAboveCv = "spread did not narrow";
            }
        }
        return true;
    }

    void noteStayedAbove(const MeasurementSpec& spec, result::Measurement& m) const {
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
            const double left = estimateLeft(spec, m, rerun ? 1 : planned - int(m.runs.size()));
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
        // The module's fallback folder is its TMPDIR: kept on the disk under test,
        // and no other fallback can leave it.
        if (folder) {
            options.extraEnv = {"TMPDIR=" + folder->path().string()};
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

    double elapsed() const { return seconds(probes_.now() - start_); }

    double settlePace() const {
        return settles_ > 0 ? settleSeconds_ / settles_ : seconds(settings_.settle.sample);
    }

    // One more run of the measurement at the pace of its finished ones (or its
    // expected duration), settling included.
    double runSeconds(const MeasurementSpec& spec, const result::Measurement& m) const {
        double pace = spec.expectedSeconds;
        if (!m.runs.empty()) {
            pace = 0;
            for (const result::Run& r : m.runs) pace += r.durationSeconds;
            pace /= double(m.runs.size());
        }
        return pace + settlePace();
    }

    // This measurement's left runs, then every later measurement's first runs
    // at its expected pace.
    double estimateLeft(const MeasurementSpec& spec, const result::Measurement& m,
                        int runsLeft) const {
        double left = runsLeft * runSeconds(spec, m);
        for (std::size_t i = next_ + 1; i < settings_.measurements.size(); ++i) {
            left += firstRunCount() * (settings_.measurements[i]->expectedSeconds + settlePace());
        }
        return left;
    }

    // With every re-run still possible, at their expected pace, as far as
    // the budget allows them.
    double mostLeft(double left) const {
        double reruns = 0;
        for (const MeasurementSpec* spec : settings_.measurements) {
            reruns += (most() - firstRunCount()) * (spec->expectedSeconds + settlePace());
        }
        reruns *= 1 - double(rerunsTaken_) / std::max(1.0, double(settings_.measurements.size()) *
                                                               (most() - firstRunCount()));
        const double budget = settings_.maxTimeSeconds - elapsed();
        return std::max(left, std::min(left + reruns, budget));
    }

    const Settings& settings_;
    const keys::KeyFile& keys_;
    const Events& events_;
    const Probes probes_;
    const std::chrono::steady_clock::time_point start_;
    std::vector<const MeasurementSpec*> specs_;  // of the document's measurements
    std::size_t next_ = 0;
    double settleSeconds_ = 0;
    int settles_ = 0;
    int rerunsTaken_ = 0;
};

}  // namespace

std::string randomChecksum(const MeasurementSpec&, int) {
    return randomText(kChecksumLength, kChecksumAlphabet);
}

result::Document runMeasurements(const Settings& settings, const keys::KeyFile& keys,
                                 const Events& events) {
    return Session(settings, keys, events).run();
}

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

std::vector<const MeasurementSpec*> diskLast(std::vector<const MeasurementSpec*> list) {
    std::stable_partition(list.begin(), list.end(), [](const MeasurementSpec* spec) {
        return spec->module != seal::Module::disk;
    });
    return list;
}

}  // namespace

std::vector<const MeasurementSpec*> allMeasurements() {
    std::vector<const MeasurementSpec*> all;
    for (const MeasurementSpec& spec : result::catalogue()) all.push_back(&spec);
    return diskLast(all);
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
            throw std::invalid_argument(name.empty()
                                            ? "an empty measurement name"
                                            : "no measurement '" + std::string(name) + "'");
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

double widestSpread(const result::Measurement& m) {
    double widest = 0;
    for (const result::Metric& metric : m.metrics) {
        if (metric.summary) widest = std::max(widest, metric.summary->cvPercent);
    }
    return widest;
}

}  // namespace quintora::runner

#include "runner/runner.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "platform/process.h"
#include "runner/busy.h"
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
                        {"threads", s.threads},
                        {"disk_path", fs::absolute(s.diskPath).string()},
                        {"measurements", names}};
    if (s.runLimit > 0) j["run_limit"] = s.runLimit;
    return j;
}

// Takes the measurements one by one and keeps what is needed for estimates.
class Session {
public:
    Session(const Settings& settings, const keys::KeyFile& keys, const Events& events)
        : settings_(settings), keys_(keys), events_(events) {}

    result::Document run() {
        result::Document doc;
        doc.toolVersion = std::string(result::toolVersion());
        doc.started = result::isoNowUtc();
        doc.settings = settingsJson(settings_);
        for (next_ = 0; next_ < settings_.measurements.size(); ++next_) {
            result::Measurement m = result::emptyMeasurement(*settings_.measurements[next_]);
            if (!measure(*settings_.measurements[next_], m)) {
                doc.interrupted = true;
                break;
            }
            doc.measurements.push_back(m);
            if (events_.measurementFinished) events_.measurementFinished(m);
        }
        doc.finished = result::isoNowUtc();
        return doc;
    }

private:
    int cap(int runs) const {
        return settings_.runLimit > 0 ? std::min(runs, settings_.runLimit) : runs;
    }
    bool stopped() const { return settings_.stop && settings_.stop->requested(); }

    // False when a stop request cut it short.
    bool measure(const MeasurementSpec& spec, result::Measurement& m) {
        int planned = cap(settings_.runs);
        const int most = std::max(planned, cap(settings_.maxRuns));
        for (int k = 0; k < planned; ++k) {
            if (stopped()) return false;
            if (events_.runStarting) {
                events_.runStarting({spec, k + 1, planned, estimateLeft(spec, m, planned - k)});
            }
            result::Run run = takeRun(spec, k);
            if (stopped()) return false;
            m.runs.push_back(run);
            if (!run.verified || !run.error.empty() || foundNoDevice(spec, run)) break;
            if (k + 1 == planned && planned < most) {
                result::summarizeRuns(m);
                if (widestSpread(m) > settings_.maxCvPercent) {
                    ++planned;
                    m.reran = true;
                }
            }
        }
        result::summarizeRuns(m);
        return true;
    }

    result::Run takeRun(const MeasurementSpec& spec, int index) {
        result::Run run;
        run.index = index;
        run.checksum = settings_.checksumFor(spec, index);
        const fs::path program = modulePath(settings_, spec);
        if (!fs::exists(program)) {
            run.error = "not installed: " + program.string() + " is missing";
            return run;
        }
        if (std::optional<double> busy = othersBusy(settings_.busySample, settings_.stop)) {
            run.busyProcessors = *busy;
            run.busy = *busy > settings_.busyThreshold;
        }
        if (stopped()) return run;
        const double limit = spec.expectedSeconds * settings_.timeLimitFactor;
        platform::ProcessOptions options;
        options.timeLimit = std::chrono::milliseconds(static_cast<long long>(limit * 1000));
        options.outputLimit = settings_.outputLimit;
        options.stopFd = settings_.stop ? settings_.stop->fd() : -1;
        try {
            platform::ProcessResult process =
                platform::runProcess(moduleCommand(spec, settings_, run.checksum), options);
            run.durationSeconds = process.seconds;
            judge(spec, process, keys_, limit, run);
        } catch (const std::system_error& e) {
            run.error = "cannot start: " + std::string(e.code().message());
        }
        return run;
    }

    // This measurement's left runs at the pace of its finished ones (or its
    // expected duration), then every later measurement at its expected pace.
    double estimateLeft(const MeasurementSpec& spec, const result::Measurement& m,
                        int runsLeft) const {
        const double sample = std::chrono::duration<double>(settings_.busySample).count();
        double pace = spec.expectedSeconds;
        if (!m.runs.empty()) {
            pace = 0;
            for (const result::Run& r : m.runs) pace += r.durationSeconds;
            pace /= double(m.runs.size());
        }
        double left = runsLeft * (pace + sample);
        for (std::size_t i = next_ + 1; i < settings_.measurements.size(); ++i) {
            left += cap(settings_.runs) * (settings_.measurements[i]->expectedSeconds + sample);
        }
        return left;
    }

    const Settings& settings_;
    const keys::KeyFile& keys_;
    const Events& events_;
    std::size_t next_ = 0;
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
                                       const std::string& checksum) {
    const std::string program = modulePath(settings, spec).string();
    switch (spec.module) {
        case seal::Module::cpu:
            return {
                program, "-t",    std::string(spec.test), "-s", std::to_string(settings.threads),
                "-c",    checksum};
        case seal::Module::disk:
            // Absolute, so that a directory named "-x" is not read as an option.
            return {program, "-p", fs::absolute(settings.diskPath).string(), "-c", checksum};
        case seal::Module::mem:
        case seal::Module::gpu:
            break;
    }
    return {program, checksum};
}

std::vector<const MeasurementSpec*> allMeasurements() {
    std::vector<const MeasurementSpec*> all;
    for (const MeasurementSpec& spec : result::catalogue()) all.push_back(&spec);
    return all;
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
    return out;
}

double widestSpread(const result::Measurement& m) {
    double widest = 0;
    for (const result::Metric& metric : m.metrics) {
        if (metric.summary) widest = std::max(widest, metric.summary->cvPercent);
    }
    return widest;
}

}  // namespace quintora::runner

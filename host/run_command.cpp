// `quintora run`: checks what it was asked, probes the machine, runs the
// measurements through the runner and shows (and writes) the document.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <system_error>

#include "host/command.h"
#include "host/options.h"
#include "host/paths.h"
#include "machine/probe.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/stop_signals.h"
#include "result/bounds.h"
#include "result/catalogue.h"
#include "result/json.h"
#include "result/text.h"
#include "runner/runner.h"
#include "service/client.h"
#include "service/protocol.h"
#include "store/history.h"
#include "store/local.h"
#include "terminal/format.h"
#include "terminal/progress.h"
#include "terminal/table.h"
#include "terminal/visible.h"
#include "terminal/width.h"

namespace quintora::host {
namespace {

namespace fs = std::filesystem;

struct Options {
    std::optional<std::string> only;
    std::string json, progress = "auto", keys, db, submit, order = "interleaved";
    std::optional<std::string> name;
    std::vector<std::string> tags;
    bool noSave = false;
    int runs = 0, maxRuns = 0;  // 0: each measurement's own default
    unsigned threads = 0;       // 0: the processors this process may use
    // The runner's own defaults, which the options change where given.
    runner::Settings settings;
};

std::string reasonOf(int error) {
    return std::strerror(error);
}

// The disk module silently falls back to the temporary directory's disk, so a
// bad directory has to be caught before anything runs.
void checkDiskPath(const std::string& dir) {
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    if (!fs::exists(status)) throw UsageError("--disk-path " + dir + ": no such directory");
    if (!fs::is_directory(status)) throw UsageError("--disk-path " + dir + ": not a directory");
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        throw UsageError("--disk-path " + dir + ": not writable (" + reasonOf(errno) + ")");
    }
}

// Where the JSON goes can take it, found out before minutes of measuring.
void checkJsonTarget(const std::string& file) {
    if (file.empty()) return;
    if (file == "-") {
        if (int error = platform::probeWrite(STDOUT_FILENO)) throw OutputLost(error);
        return;
    }
    try {
        platform::checkOutput(file);
    } catch (const std::system_error& e) {
        throw UsageError(std::string("--json: ") + e.what());
    }
}

// Runs one step of showing or keeping the measured document; a step that
// throws is reported and the others still run, so that nothing measured is
// lost to one of them. False when it threw.
bool step(Context& ctx, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        ctx.err << "quintora: " << terminal::visible(e.what()) << "\n";
        return false;
    }
}

runner::Settings settingsFrom(const Options& o) {
    runner::Settings s = o.settings;
    s.moduleDir = moduleDirectory();
    try {
        s.measurements = o.only ? runner::selectMeasurements(*o.only) : runner::allMeasurements();
    } catch (const runner::UnknownMeasurement& e) {
        const auto near = closestName(e.name, runner::measurementNames());
        throw UsageError(std::string("--only: ") + e.what() +
                         (near && !e.name.empty() ? " (did you mean " + *near + "?)" : ""));
    }
    s.runs = o.runs;
    s.maxRuns = o.maxRuns;
    if (s.maxRuns > 0 && s.maxRuns < (s.runs > 0 ? s.runs : result::kDefaultRuns)) {
        throw UsageError("--max-runs must be at least --runs");
    }
    s.order = o.order == "blocked" ? runner::Order::blocked : runner::Order::interleaved;
    s.threads = o.threads > 0 ? o.threads : machine::processorsAvailable();
    return s;
}

bool measuresDisk(const runner::Settings& s) {
    for (const result::MeasurementSpec* spec : s.measurements) {
        if (spec->module == seal::Module::disk) return true;
    }
    return false;
}

// Standard output fits the terminal it shows on and a pipe gets everything;
// the table on standard error is read by a person.
std::optional<std::size_t> widthOf(const std::ostream& table, const Context& ctx) {
    const int fd = &table == &ctx.out ? STDOUT_FILENO : STDERR_FILENO;
    return terminal::fitWidth(terminal::screenOf(fd));
}

bool wantsProgress(const std::string& mode) {
    return mode == "always" || (mode == "auto" && ::isatty(STDERR_FILENO) == 1);
}

// One line for the runs taken on a busy machine, so the table is read with it.
void warnAboutBusyRuns(const result::Document& doc, std::ostream& err) {
    int busy = 0, all = 0;
    double most = 0;
    for (const result::Measurement& m : doc.measurements) {
        for (const result::Run& r : m.runs) {
            ++all;
            if (!r.busy) continue;
            ++busy;
            most = std::max(most, r.busyProcessors);
        }
    }
    if (busy == 0) return;
    err << "quintora: warning: " << busy << " of " << all
        << " runs started while other processes kept the machine busy (up to "
        << terminal::formatOneDecimal(most)
        << " processors); they are marked busy and may score low\n";
}

int statusOf(const result::Document& doc) {
    for (const result::Measurement& m : doc.measurements) {
        if (!m.ok()) return kExitFailed;
    }
    return kExitOk;
}

// Whether the machine probe found no OpenCL device: the graphics module's
// first run will most likely find none either, and be its only run.
bool noGraphicsDevice(const nlohmann::json& machine) {
    auto platforms = machine.find("opencl_platforms");
    if (platforms == machine.end() || !platforms->is_array()) return false;
    return std::none_of(platforms->begin(), platforms->end(), [](const nlohmann::json& p) {
        return p.contains("devices") && p["devices"].is_array() && !p["devices"].empty();
    });
}

// The measurements with the progress line, if wanted; `current` names the run
// in progress, for a report of where an interrupt came.
result::Document measure(const runner::Settings& settings, const keys::KeyFile& keys,
                         const Options& o, std::ostream& err, std::string& current, bool noDevice) {
    std::optional<terminal::ProgressLine> progress;
    if (wantsProgress(o.progress)) {
        progress.emplace(err, terminal::fitWidth(terminal::screenOf(STDERR_FILENO)));
    }
    runner::Events events;
    events.runStarting = [&](const runner::RunStart& r) {
        current = std::string(r.spec.name) + (r.rerun ? " (re-run " + std::to_string(r.run) + ")"
                                                      : " (run " + std::to_string(r.run) + " of " +
                                                            std::to_string(r.plannedRuns) + ")");
        if (progress) {
            const bool checking = noDevice && r.spec.name == "gpu" && r.run == 1;
            progress->update({std::string(r.spec.name), r.measurement, r.measurements, r.run,
                              r.plannedRuns, r.rerun, r.settleSeconds, r.estimateLeftSeconds,
                              r.mostLeftSeconds, checking ? "looking for a GPU" : ""});
        }
    };
    return runner::runMeasurements(settings, keys, events);
}

// The store the run will keep its result in, opened (created, migrated) and
// found writable before anything is measured.
std::optional<store::Store> openStore(const Options& o) {
    if (o.noSave) return std::nullopt;
    store::Store local = store::openLocalStore(store::localDatabase(o.db));
    store::Transaction probe(local.connection());  // takes the write lock, then rolls back
    return local;
}

// Keeps the document in the local store, interrupted or not, so that nothing
// measured is lost; a store that cannot take it fails the run but still lets
// the table and the JSON out.
// The id it is kept under, or none (the error told) when it was not saved.
std::optional<std::int64_t> save(const result::Document& doc, store::Store& local, Context& ctx) {
    try {
        return local.save(doc);
    } catch (const std::exception& e) {
        ctx.err << "quintora: the result was not saved: " << terminal::visible(e.what()) << "\n";
        return std::nullopt;
    }
}

// Writes the JSON, then shows the table and where the result is kept: a
// reader of the table that goes away cannot take the file with it. The exit
// status.
int report(const result::Document& doc, const Options& o, Context& ctx, std::ostream& table,
           std::optional<std::int64_t> savedAs, const result::History& history) {
    bool shown = step(ctx, [&] {
        if (o.json.empty()) return;
        const std::string text = result::toJsonText(doc);
        if (o.json == "-") {
            ctx.out << text;
        } else {
            platform::writeOutput(o.json, text);
        }
    });
    shown =
        step(ctx, [&] { terminal::printResultTable(doc, table, widthOf(table, ctx), history); }) &&
        shown;
    if (savedAs) table << "saved as result " << *savedAs << "\n";
    warnAboutBusyRuns(doc, ctx.err);
    const int status = shown ? statusOf(doc) : kExitFailed;
    // An interrupted run says so above all, whatever else went wrong.
    return doc.interrupted ? kExitInterrupted : status;
}

// Sends the finished document to the service that gave its checksums and
// prints where it is kept; the exit status.
int submit(service::Client& collector, const std::string& challengeId, const result::Document& doc,
           Context& ctx, std::ostream& table, int status) {
    if (doc.interrupted) {
        ctx.err << "quintora: not submitted: the run was interrupted\n";
        return status;
    }
    try {
        table << "submitted: " << collector.submit(challengeId, doc).url << "\n";
    } catch (const service::ClientError& e) {
        ctx.err << "quintora: " << terminal::visible(e.what()) << "\n";
        return std::max(status, kExitFailed);
    }
    return status;
}

// The --tag options as the document's tags; a key given twice keeps its last value.
std::map<std::string, std::string> tagsOf(const Options& o) {
    std::map<std::string, std::string> tags;
    for (const std::string& text : o.tags) {
        auto [key, value] = parseTag(text, false);
        if (auto fault = result::tagFault(key, *value)) throw UsageError("--tag: " + *fault);
        tags[key] = *value;
    }
    return tags;
}

// The client of --submit's service; a URL it cannot use is a usage error,
// found before the machine is probed or anything measured.
std::optional<service::Client> clientOf(const std::string& url) {
    if (url.empty()) return std::nullopt;
    try {
        return std::optional<service::Client>(std::in_place, url);
    } catch (const service::ClientError& e) {
        throw UsageError(std::string("--submit: ") + e.what());
    }
}

void run(const Options& o, Context& ctx) {
    if (o.name) checkResultName(*o.name);
    tagsOf(o);  // refused before anything runs
    runner::Settings settings = settingsFrom(o);
    const bool disk = measuresDisk(settings);
    if (disk) checkDiskPath(settings.diskPath.string());
    std::optional<store::Store> local = openStore(o);
    const fs::path keyFile = keyFileToRead(o.keys);
    const keys::KeyFile keys = readKeyFile(o.keys);
    checkJsonTarget(o.json);  // after the inputs are open: it must not be one of them
    std::optional<service::Client> collector = clientOf(o.submit);

    // From here on Ctrl-C, a hangup or any signal that would end us ends the
    // run with what was measured (and exit 130); held to the end, so that a
    // second one cannot cut the JSON short.
    platform::StopSignals stop;
    settings.stop = &stop;
    std::ostream& table = o.json == "-" ? ctx.err : ctx.out;
    result::Document context;
    context.machine =
        machine::probe({settings.threads,
                        disk ? std::optional<fs::path>(settings.diskPath) : std::nullopt, keyFile});
    terminal::printMachineContext(context, table, widthOf(table, ctx));
    table << "\n";
    if (&table == &ctx.out) checkOutputSoFar(ctx);  // no table to show: no point measuring

    // A results service hands out the checksums, so it is asked before anything runs.
    store::Challenge challenge;
    if (collector) {
        challenge = collector->requestChallenge();
        settings.checksumFor = [nonce = challenge.nonce](const result::MeasurementSpec& m, int i) {
            return service::runChecksum(nonce, m.name, i);
        };
        settings.runLimit = challenge.maxRuns;
    }

    std::string current;
    result::Document doc =
        measure(settings, keys, o, ctx.err, current, noGraphicsDevice(context.machine));
    doc.machine = context.machine;
    doc.name = o.name;
    doc.tags = tagsOf(o);
    // From here on every view, file, store row and submission carries the same texts.
    result::escapeTexts(doc);

    if (doc.interrupted) {
        ctx.err << "quintora: interrupted by signal " << stop.received()
                << (current.empty() ? " before the first run" : " during " + current)
                << "; what was measured so far: " << doc.measurements.size() << " finished "
                << (doc.measurements.size() == 1 ? "measurement" : "measurements") << "\n";
    }
    if (doc.measurements.empty()) {
        // Only a stop before the first measurement finished gets here.
        ctx.err << "quintora: no measurement finished: nothing to save, write or submit\n";
        ctx.status = kExitInterrupted;
        return;
    }
    const std::optional<std::int64_t> savedAs = local ? save(doc, *local, ctx) : std::nullopt;
    const bool saved = !local || savedAs;
    result::History history;
    // The spread of earlier results is shown beside the medians; without it
    // the table still comes.
    if (local) step(ctx, [&] { history = store::historyOf(*local, doc, savedAs); });
    ctx.status = report(doc, o, ctx, table, savedAs, history);
    if (!saved && ctx.status == kExitOk) ctx.status = kExitFailed;
    if (collector) ctx.status = submit(*collector, challenge.id, doc, ctx, table, ctx.status);
}

// "3, for mem 7": the runs each measurement takes unless --runs says.
std::string defaultRuns() {
    std::string text = std::to_string(result::kDefaultRuns);
    for (const result::MeasurementSpec& spec : result::catalogue()) {
        if (spec.defaultRuns == result::kDefaultRuns) continue;
        text += ", for " + std::string(spec.name) + " " + std::to_string(spec.defaultRuns);
    }
    return text;
}

OptionTable runOptions(Options& o) {
    runner::Settings& s = o.settings;
    return {
        {.name = "--only",
         .kind = "LIST",
         .help = "measurements to take, comma-separated: cpu (all four), cpu.int, cpu.float, "
                 "cpu.md5, cpu.argon2, mem, disk, gpu",
         .target = &o.only,
         .choices = runner::measurementNames(),
         .bounds = nonEmpty(),
         .described = "all"},
        {.name = "--runs",
         .kind = "N",
         .help = "runs of each measurement",
         .target = &o.runs,
         .bounds = wholeNumberIn(1, 1000),
         .described = defaultRuns()},
        {.name = "--max-runs",
         .kind = "N",
         .help = "runs at most while the spread is too wide",
         .target = &o.maxRuns,
         .bounds = wholeNumberIn(1, 1000),
         .described = "twice --runs"},
        {.name = "--max-cv",
         .kind = "PERCENT",
         .help = "coefficient of variation in percent above which more runs are taken",
         .target = &s.maxCvPercent,
         .bounds = numberIn(0)},
        {.name = "--max-time",
         .kind = "SECONDS",
         .help = "seconds from the start, less the waits of --settle, within which re-runs may be "
                 "taken",
         .target = &s.maxTimeSeconds,
         .bounds = numberIn(0, 86400)},
        {.name = "--settle",
         .kind = "SECONDS",
         .help = "seconds to wait at most before each run for a quiet machine and written-back "
                 "disk caches; 0 turns the wait off",
         .target = &s.settle.boundSeconds,
         .bounds = numberIn(0, 86400)},
        {.name = "--order",
         .kind = "ORDER",
         .help = "interleaved: rounds of one run of each measurement, shuffled, the disk last; "
                 "blocked: each measurement's runs back to back",
         .target = &o.order,
         .choices = {"interleaved", "blocked"}},
        {.name = "--threads",
         .kind = "N",
         .help = "worker threads of the processor tests",
         .target = &o.threads,
         .bounds = wholeNumberIn(1, 4096),
         .described = "the processors this process may use"},
        {.name = "--disk-path",
         .kind = "DIR",
         .help = "existing writable directory whose disk the disk measurement tests",
         .target = &s.diskPath,
         .described = "the current directory"},
        {.name = "--json",
         .kind = "FILE",
         .help = "also write the result as JSON to FILE (- for standard output; the table then "
                 "goes to standard error)",
         .target = &o.json,
         .bounds = nonEmpty()},
        {.name = "--progress",
         .kind = "MODE",
         .help = "progress line on standard error: auto (when it is a terminal), always, never",
         .target = &o.progress,
         .choices = {"auto", "always", "never"}},
        keysOption(&o.keys),
        databaseOption(o.db, "result store to save in, PATH or sqlite:PATH"),
        {"--no-save", "", "do not save the result in the store", &o.noSave},
        {"--name", "LABEL", "what to call the result in history, show, compare and the report",
         &o.name},
        {"--tag", "KEY=VALUE", "a label KEY=VALUE for the result (repeatable), for history --tag",
         &o.tags},
        {"--submit", "URL",
         "run under the checksums of the results service at URL (http[s]://HOST:PORT) and submit "
         "the result to it; prints the stored result's URL",
         &o.submit},
    };
}

}  // namespace

void addRunCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "run", "run the measurements, verify every line, show median and spread of each");
    addOptions(cmd, runOptions(*o));
    cmd->callback([o, &ctx] { run(*o, ctx); });
}

}  // namespace quintora::host

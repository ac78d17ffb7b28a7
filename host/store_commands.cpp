// The commands over stored results: history, show, compare, import, export, report.

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "formats/comparison_json.h"
#include "formats/csv.h"
#include "formats/markdown.h"
#include "host/command.h"
#include "host/paths.h"
#include "platform/files.h"
#include "report/comparison_text.h"
#include "report/history.h"
#include "report/page.h"
#include "result/json.h"
#include "result/validation.h"
#include "result/verification.h"
#include "store/connection.h"
#include "store/local.h"
#include "terminal/table.h"
#include "terminal/visible.h"
#include "terminal/width.h"

namespace quintora::host {
namespace {

using OptionalPath = std::optional<std::filesystem::path>;

// --db PATH (or sqlite:PATH, or a PostgreSQL URL), shared by every command here.
struct Database {
    std::string spec;

    bool postgres() const { return store::isPostgresUrl(spec); }
    OptionalPath given() const { return postgres() ? std::nullopt : store::localDatabase(spec); }
    std::filesystem::path resolved() const {
        return given().value_or(store::defaultDatabasePath());
    }
    // What messages call it; never the URL, which may hold a password.
    std::string name() const {
        return postgres() ? "the PostgreSQL database" : resolved().string();
    }
    // For commands that only read, opened read-only: the default database
    // that is not there yet holds no results, and is not created just to say
    // so; one named with --db must be there.
    std::optional<store::Store> existing() const {
        if (postgres()) return open();
        if (!given() && !std::filesystem::exists(resolved())) return std::nullopt;
        return store::openLocalStoreToRead(resolved());
    }
    store::Store open() const {
        return postgres() ? store::Store(store::openDatabase(spec))
                          : store::openLocalStore(given());
    }
};

void addDatabaseOption(CLI::App* cmd, Database& db) {
    cmd->add_option("--db", db.spec,
                    "database file, PATH or sqlite:PATH (default: "
                    "$XDG_DATA_HOME/quintora/results.db), or a postgresql:// URL");
}

std::int64_t parseId(const std::string& text) {
    std::int64_t id = 0;
    std::size_t used = 0;
    bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    try {
        if (digits) id = std::stoll(text, &used);
    } catch (const std::out_of_range&) {
        digits = false;
    }
    if (!digits || id <= 0) throw UsageError("'" + text + "' is not a result id");
    return id;
}

// A stored result as the views show it.
struct Stored {
    result::Document doc;
    bool unverified = false;  // saved by import --unverified: its lines were never checked
};

Stored loadStored(const Database& db, std::optional<store::Store>& opened, std::int64_t id) {
    if (!opened) opened = db.existing();
    std::optional<result::Document> doc = opened ? opened->load(id) : std::nullopt;
    if (!doc) {
        throw std::runtime_error("no result " + std::to_string(id) + " in " + db.name());
    }
    return {*doc, opened->trustOf(id) == store::Trust::unverified};
}

// The document as the views show it: the runs of a result whose lines were
// never checked are not shown as verified, whatever the file claimed.
result::Document shown(const Stored& stored) {
    result::Document doc = stored.doc;
    if (!stored.unverified) return doc;
    for (result::Measurement& m : doc.measurements) {
        for (result::Run& r : m.runs) r.verified = false;
    }
    return doc;
}

// A stored result in a comparison or a report, under its label.
void addStored(report::ResultSet& set, std::string label, const Stored& stored) {
    set.labels.push_back(label + (stored.unverified ? " (unverified)" : ""));
    set.documents.push_back(shown(stored));
}

// What the table alone would not tell of a stored result, in the machine
// context's "label: value" form.
void printStatus(const Stored& stored, std::ostream& out) {
    if (stored.unverified) {
        out << "lines:          unverified: stored by import --unverified, never checked against "
               "the keys\n";
    }
    if (stored.doc.interrupted) {
        out << "run:            interrupted before every measurement finished\n";
    }
}

std::string readInput(const std::string& file) {
    return file == "-" ? platform::readDescriptorBounded(STDIN_FILENO, "standard input",
                                                         result::kLargestDocument)
                       : platform::readFileBounded(file, result::kLargestDocument);
}

result::Document readDocument(const std::string& file) {
    try {
        return result::validatedDocument(readInput(file));
    } catch (const result::FormatError& e) {
        throw std::runtime_error(file + ": not a quintora result: " + e.what());
    }
}

// The id of the latest started stored result of that name, if any.
std::optional<std::int64_t> storedByName(const Database& db, std::optional<store::Store>& opened,
                                         const std::string& name) {
    if (!opened) opened = db.existing();
    if (!opened) return std::nullopt;
    return opened->latestNamed(name);
}

// An argument of digits is a stored result's id, an existing file (or -) a
// result file, and anything else the name of a stored result.
report::ResultSet resultsNamed(const std::vector<std::string>& args, const Database& db) {
    report::ResultSet set;
    std::optional<store::Store> opened;
    for (const std::string& arg : args) {
        const bool isId = arg.find_first_not_of("0123456789") == std::string::npos;
        std::error_code ec;
        if (isId) {
            addStored(set, "#" + arg, loadStored(db, opened, parseId(arg)));
        } else if (arg == "-" || std::filesystem::exists(arg, ec)) {
            set.labels.push_back(arg);
            set.documents.push_back(readDocument(arg));
        } else if (const auto id = storedByName(db, opened, arg)) {
            addStored(set, arg, loadStored(db, opened, *id));
        } else {
            throw std::runtime_error(arg + ": no such file, and no stored result of that name");
        }
    }
    return set;
}

void addHistory(CLI::App& app, Context& ctx) {
    struct Options {
        Database db;
        int limit = 20;
        bool json = false;
        std::vector<std::string> tags;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd =
        app.add_subcommand("history", "list the stored results, the latest started first");
    cmd->add_option("--tag", o->tags,
                    "only results with this tag: KEY=VALUE, or KEY with any value (repeatable: "
                    "all of them)")
        ->type_name("KEY[=VALUE]")
        ->allow_extra_args(false);
    cmd->add_option("--limit", o->limit, "show at most N results (default 20)")
        ->type_name("N")
        ->check(wholeNumberIn(1, INT_MAX));
    cmd->add_flag("--json", o->json, "print a JSON array instead of a table");
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        std::optional<store::Store> s = o->db.existing();
        store::Filter filter;
        filter.limit = o->limit;
        filter.byStartTime = true;
        for (const std::string& text : o->tags) {
            auto [key, value] = parseTag(text, true);
            filter.tags.push_back({key, value});
        }
        auto listed = s ? s->list(filter) : std::vector<result::Listed>{};
        if (o->json) {
            ctx.out << report::historyJson(listed).dump(2) << "\n";
        } else if (listed.empty()) {
            ctx.out << "no results in " << terminal::visible(o->db.name()) << "\n";
        } else {
            report::printHistory(listed, ctx.out);
        }
    });
}

void addShow(CLI::App& app, Context& ctx) {
    struct Options {
        Database db;
        std::string id, keys;
        bool json = false, verify = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("show", "show one stored result");
    cmd->add_option("id", o->id, "the result's id (see quintora history)")->required();
    cmd->add_flag("--json", o->json, "print the result's JSON, as quintora run wrote it");
    cmd->add_flag("--verify", o->verify,
                  "check every stored sealed line with the keys; exit 1 if any does not agree");
    cmd->add_option("--keys", o->keys, "key file for --verify (default: the build's key file)");
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        const std::int64_t id = parseId(o->id);
        std::optional<store::Store> opened;
        const Stored stored = loadStored(o->db, opened, id);
        const result::Document& doc = stored.doc;
        std::optional<std::string> discrepancy;
        if (o->verify) {
            const keys::KeyFile keys = keys::KeyFile::read(keyFileToRead(o->keys));
            discrepancy = result::firstDiscrepancy(doc, keys);
        }
        if (o->json) {
            ctx.out << result::toJsonText(doc);
        } else {
            const auto width = terminal::fitWidth(terminal::screenOf(STDOUT_FILENO));
            terminal::printResultHeading(id, doc, ctx.out);
            terminal::printMachineContext(doc, ctx.out, width);
            printStatus(stored, ctx.out);
            terminal::printResultTable(shown(stored), ctx.out, width);
        }
        if (discrepancy) {
            ctx.err << "quintora: result " << id
                    << " does not verify: " << terminal::visible(*discrepancy) << "\n";
            ctx.status = kExitFailed;
        } else if (o->verify && !o->json) {
            ctx.out << "verified: every stored line agrees with its checksum, values and "
                       "summary\n";
        }
    });
}

void addCompare(CLI::App& app, Context& ctx) {
    struct Options {
        Database db;
        std::vector<std::string> results;
        std::string format = "text";
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "compare", "compare results: medians side by side, the change against the first");
    cmd->add_option(
           "results", o->results,
           "two or more stored ids or result files (FILE.json; ./NAME for a file of digits)")
        ->required();
    CLI::Option* format =
        cmd->add_option("--format", o->format,
                        "text (default), json, csv (one row per run and per summary) or "
                        "markdown")
            ->type_name("FORMAT")
            ->check(oneOf({"text", "json", "csv", "markdown"}));
    cmd->add_flag("--json", o->json, "the same as --format json")->excludes(format);
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        if (o->results.size() < 2) throw UsageError("compare needs at least two results");
        const report::ResultSet set = resultsNamed(o->results, o->db);
        const std::string format = o->json ? "json" : o->format;
        if (format == "json") {
            ctx.out << formats::comparisonJson(set).dump(2) << "\n";
        } else if (format == "csv") {
            ctx.out << formats::resultsCsv(set);
        } else if (format == "markdown") {
            ctx.out << formats::comparisonMarkdown(set);
        } else {
            report::printComparison(set, ctx.out);
        }
    });
}

// What import refuses to store: a result whose claims its lines do not prove
// (unless told to store it unverified), and one already stored.
void checkImport(const std::string& where, const result::Document& doc,
                 const std::optional<keys::KeyFile>& keys, store::Store& local) {
    if (keys) {
        if (std::optional<std::string> fault = result::firstDiscrepancy(doc, *keys)) {
            throw std::runtime_error(where + " does not verify: " + *fault +
                                     " (import --unverified stores it marked as unverified)");
        }
    }
    if (std::optional<std::int64_t> same = local.findSameLines(doc)) {
        throw std::runtime_error(where + ": already stored as result " + std::to_string(*same) +
                                 " (the same sealed lines)");
    }
}

// The most an import reads: a stream of a whole store's results (export
// --all --format jsonl), each document at most kLargestDocument.
constexpr std::size_t kLargestImport = std::size_t{1} << 30;

// One document per line (export --format jsonl) when the first line is a
// whole JSON value, as the first line of an indented document never is.
bool isStream(std::string_view text) {
    return nlohmann::json::accept(text.substr(0, text.find('\n')));
}

// Each named by where it came from: FILE, or FILE line N of a stream of several.
std::vector<std::pair<std::string, result::Document>> documentsIn(const std::string& file) {
    const std::string text = file == "-" ? platform::readDescriptorBounded(
                                               STDIN_FILENO, "standard input", kLargestImport)
                                         : platform::readFileBounded(file, kLargestImport);
    std::vector<std::pair<std::string, std::string_view>> texts;
    if (!isStream(text)) {
        texts.emplace_back(file, text);
    } else {
        std::string_view rest = text;
        for (int line = 1; !rest.empty(); ++line) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            if (end > 0)
                texts.emplace_back(file + " line " + std::to_string(line), rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    if (texts.size() == 1) texts[0].first = file;  // one document, on one line or many
    std::vector<std::pair<std::string, result::Document>> docs;
    for (const auto& [where, one] : texts) {
        try {
            if (one.size() > result::kLargestDocument)
                throw result::FormatError("larger than 64 MiB");
            docs.emplace_back(where, result::validatedDocument(one));
        } catch (const result::FormatError& e) {
            throw std::runtime_error(where + ": not a quintora result: " + e.what());
        }
    }
    return docs;
}

void addImport(CLI::App& app, Context& ctx) {
    struct Options {
        Database db;
        std::string file, keys;
        bool unverified = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "import",
        "store result files (quintora run's JSON, or export's JSON lines) whose every line "
        "verifies; prints the new ids");
    cmd->add_option("file", o->file,
                    "the result file or JSON lines (one result a line), - for standard input")
        ->required();
    cmd->add_option("--keys", o->keys,
                    "key file the lines are verified with (default: the installed or build key "
                    "file)");
    cmd->add_flag("--unverified", o->unverified,
                  "store them without checking their lines; every view then shows them as "
                  "unverified");
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        const auto docs = documentsIn(o->file);
        store::Store local = o->db.open();
        std::optional<keys::KeyFile> keys;
        if (!o->unverified) keys = keys::KeyFile::read(keyFileToRead(o->keys));
        std::map<std::string, std::string> seen;  // lines digest: where, within this input
        std::vector<result::Document> all;
        for (const auto& [where, doc] : docs) {
            checkImport(where, doc, keys, local);
            const std::string digest = result::linesDigest(doc);
            if (auto [at, fresh] = seen.emplace(digest, where); !fresh && !digest.empty()) {
                throw std::runtime_error(where + ": the same sealed lines as " + at->second);
            }
            all.push_back(doc);
        }
        // All of them or none: an import that failed halfway can simply be run again.
        for (std::int64_t id :
             local.save(all, o->unverified ? store::Trust::unverified : store::Trust::verified)) {
            ctx.out << id << "\n";
        }
    });
}

// Every stored result's id, oldest first.
std::vector<std::int64_t> everyId(store::Store& s) {
    std::vector<std::int64_t> ids;
    store::Filter page;
    page.limit = 1'000;
    for (;;) {
        const std::vector<result::Listed> some = s.list(page);
        for (const result::Listed& l : some) ids.push_back(l.id);
        if (static_cast<int>(some.size()) < page.limit) break;
        page.beforeId = some.back().id;
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

void addExport(CLI::App& app, Context& ctx) {
    struct Options {
        Database db;
        std::string id, format = "json";
        bool all = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "export", "print stored results: JSON for import elsewhere, JSON lines, CSV or Markdown");
    CLI::Option* id = cmd->add_option("id", o->id, "the result's id");
    cmd->add_flag("--all", o->all, "every stored result, oldest first (--format jsonl or csv)")
        ->excludes(id);
    cmd->add_option("--format", o->format,
                    "json (default: the document as quintora run wrote it), jsonl (each "
                    "document on one line), csv (one row per run and per summary) or markdown "
                    "(the result table)")
        ->type_name("FORMAT")
        ->check(oneOf({"json", "jsonl", "csv", "markdown"}));
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        if (!o->all && o->id.empty()) throw UsageError("export needs a result id or --all");
        if (o->all && (o->format == "json" || o->format == "markdown")) {
            throw UsageError("export --all prints many results: use --format jsonl or csv");
        }
        std::optional<store::Store> opened;
        std::vector<std::int64_t> ids = {};
        if (o->all) {
            opened = o->db.existing();
            if (opened) ids = everyId(*opened);
        } else {
            ids.push_back(parseId(o->id));
        }
        report::ResultSet set;
        for (std::int64_t each : ids) {
            const result::Document doc = loadStored(o->db, opened, each).doc;
            if (o->format == "jsonl") {
                ctx.out << result::toJson(doc).dump() << "\n";
            } else {
                set.labels.push_back(std::to_string(each));
                set.documents.push_back(doc);
            }
        }
        if (o->format == "csv") {
            ctx.out << formats::resultsCsv(set);
        } else if (o->format == "markdown") {
            ctx.out << formats::resultMarkdown(set.documents.at(0));
        } else if (o->format == "json") {
            ctx.out << result::toJsonText(set.documents.at(0));
        }
    });
}

void addDelete(CLI::App& app, Context& ctx) {
    struct Options {
        Database db;
        std::string id;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("delete", "remove a stored result with all its runs");
    cmd->add_option("id", o->id, "the result's id (see quintora history)")->required();
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        const std::int64_t id = parseId(o->id);
        // Opened for writing, but never created just to find nothing in it.
        const bool none = !o->db.postgres() && !std::filesystem::exists(o->db.resolved());
        if (none || !o->db.open().remove(id)) {
            throw std::runtime_error("no result " + std::to_string(id) + " in " + o->db.name());
        }
        ctx.out << "deleted result " << id << "\n";
    });
}

void addReport(CLI::App& app, Context& ctx) {
    struct Options {
        Database db;
        std::vector<std::string> results;
        std::string output;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd =
        app.add_subcommand("report", "write one self-contained HTML page of results with charts");
    cmd->add_option("results", o->results, "stored ids or result files")->required();
    cmd->add_option("-o,--output", o->output, "the HTML file to write")
        ->required()
        ->check(nonEmpty());
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        platform::writeOutput(o->output, report::reportHtml(resultsNamed(o->results, o->db)));
        ctx.out << "wrote " << terminal::visible(o->output) << "\n";
    });
}

}  // namespace

void addStoreCommands(CLI::App& app, Context& ctx) {
    addHistory(app, ctx);
    addShow(app, ctx);
    addCompare(app, ctx);
    addImport(app, ctx);
    addExport(app, ctx);
    addDelete(app, ctx);
    addReport(app, ctx);
}

}  // namespace quintora::host

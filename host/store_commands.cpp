// The commands over stored results: history, show, compare, import, export, report.

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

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
#include "result/text.h"
#include "result/validation.h"
#include "result/verification.h"
#include "store/history.h"
#include "store/local.h"
#include "terminal/table.h"
#include "terminal/visible.h"
#include "terminal/width.h"

namespace quintora::host {
namespace {

using OptionalPath = std::optional<std::filesystem::path>;

// --db PATH (or sqlite:PATH), shared by every command here.
struct Database {
    std::string spec;

    OptionalPath given() const { return store::localDatabase(spec); }
    std::filesystem::path resolved() const {
        return given().value_or(store::defaultDatabasePath());
    }
    // For commands that only read, opened read-only: the default database
    // that is not there yet holds no results, and is not created just to say
    // so; one named with --db must be there.
    std::optional<store::Store> existing() const {
        if (!given() && !std::filesystem::exists(resolved())) return std::nullopt;
        return store::openLocalStoreToRead(resolved());
    }
    store::Store open() const { return store::openLocalStore(given()); }
};

void addDatabaseOption(CLI::App* cmd, Database& db) {
    cmd->add_option("--db", db.spec,
                    "database file, PATH or sqlite:PATH (default: "
                    "$XDG_DATA_HOME/quintora/results.db)");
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
        throw std::runtime_error("no result " + std::to_string(id) + " in " +
                                 db.resolved().string());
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
    return opened->latestNamed(result::escapeText(name));  // as run --name stored it
}

// An argument of digits is a stored result's id, an existing file (or -) a
// result file, and anything else the name of a stored result.
// Each document's spread of earlier results of its machine, a stored one's
// (or a file's that is stored too) without itself.
void addHistories(report::ResultSet& set, const std::vector<std::optional<std::int64_t>>& ids,
                  const Database& db, std::optional<store::Store>& opened) {
    if (!opened) opened = db.existing();
    if (!opened) return;
    for (std::size_t i = 0; i < set.documents.size(); ++i) {
        const result::Document& doc = set.documents[i];
        const auto own = ids[i] ? ids[i] : opened->findSameLines(doc);
        set.histories.push_back(store::historyOf(*opened, doc, own));
    }
}

report::ResultSet resultsNamed(const std::vector<std::string>& args, const Database& db) {
    report::ResultSet set;
    std::optional<store::Store> opened;
    std::vector<std::optional<std::int64_t>> ids;
    for (const std::string& arg : args) {
        const bool isId = arg.find_first_not_of("0123456789") == std::string::npos;
        std::error_code ec;
        if (isId) {
            ids.push_back(parseId(arg));
            addStored(set, "#" + arg, loadStored(db, opened, *ids.back()));
        } else if (arg == "-" || std::filesystem::exists(arg, ec)) {
            ids.emplace_back();
            set.labels.push_back(result::escapeText(arg));  // a label is a document's text
            set.documents.push_back(readDocument(arg));
        } else if (const auto id = storedByName(db, opened, arg)) {
            ids.push_back(id);
            addStored(set, result::escapeText(arg), loadStored(db, opened, *id));
        } else {
            throw std::runtime_error(arg + ": no such file, and no stored result of that name");
        }
    }
    addHistories(set, ids, db, opened);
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
            // As run --tag stored them: a typed byte finds the tag it made.
            auto [key, value] = parseTag(text, true);
            if (value) value = result::escapeText(*value);
            filter.tags.push_back({result::escapeText(key), value});
        }
        auto listed = s ? s->list(filter) : std::vector<result::Listed>{};
        if (o->json) {
            ctx.out << report::historyJson(listed).dump(2) << "\n";
        } else if (listed.empty()) {
            ctx.out << "no results in " << terminal::visible(o->db.resolved().string()) << "\n";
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
            terminal::printResultTable(shown(stored), ctx.out, width,
                                       store::historyOf(*opened, doc, id));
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
void checkImport(const std::string& file, const result::Document& doc, bool unverified,
                 const std::string& keyFile, store::Store& local) {
    if (!unverified) {
        const keys::KeyFile keys = keys::KeyFile::read(keyFileToRead(keyFile));
        if (std::optional<std::string> fault = result::firstDiscrepancy(doc, keys)) {
            throw std::runtime_error(file + " does not verify: " + *fault +
                                     " (import --unverified stores it marked as unverified)");
        }
    }
    if (std::optional<std::int64_t> same = local.findSameLines(doc)) {
        throw std::runtime_error(file + ": already stored as result " + std::to_string(*same) +
                                 " (the same sealed lines)");
    }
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
        "store a result file (quintora run's JSON) whose every line verifies; prints the new id");
    cmd->add_option("file", o->file, "the result file, - for standard input")->required();
    cmd->add_option("--keys", o->keys,
                    "key file the lines are verified with (default: the installed or build key "
                    "file)");
    cmd->add_flag("--unverified", o->unverified,
                  "store it without checking its lines; every view then shows it as unverified");
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        const result::Document doc = readDocument(o->file);
        store::Store local = o->db.open();
        checkImport(o->file, doc, o->unverified, o->keys, local);
        ctx.out << local.save(doc,
                              o->unverified ? store::Trust::unverified : store::Trust::verified)
                << "\n";
    });
}

void addExport(CLI::App& app, Context& ctx) {
    struct Options {
        Database db;
        std::string id, format = "json";
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "export", "print a stored result: JSON for import elsewhere, CSV or Markdown");
    cmd->add_option("id", o->id, "the result's id")->required();
    cmd->add_option("--format", o->format,
                    "json (default: the document as quintora run wrote it), csv (one row per "
                    "run and per summary) or markdown (the result table)")
        ->type_name("FORMAT")
        ->check(oneOf({"json", "csv", "markdown"}));
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        std::optional<store::Store> opened;
        const std::int64_t id = parseId(o->id);
        const result::Document doc = loadStored(o->db, opened, id).doc;
        if (o->format == "csv") {
            ctx.out << formats::resultsCsv({{std::to_string(id)}, {doc}, {}});
        } else if (o->format == "markdown") {
            ctx.out << formats::resultMarkdown(doc);
        } else {
            ctx.out << result::toJsonText(doc);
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
        if (!std::filesystem::exists(o->db.resolved()) || !o->db.open().remove(id)) {
            throw std::runtime_error("no result " + std::to_string(id) + " in " +
                                     o->db.resolved().string());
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

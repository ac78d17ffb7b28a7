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
#include "host/selection.h"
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
    std::ostream* notices = nullptr;  // where an upgrade of an older store is told

    OptionalPath given() const { return store::localDatabase(spec); }
    std::filesystem::path resolved() const {
        return given().value_or(store::defaultDatabasePath());
    }
    // For commands that only read: the default database that is not there yet
    // holds no results, and is not created just to say so; one named with
    // --db must be there. One of an older quintora is upgraded first.
    std::optional<store::Store> existing() const {
        if (!given() && !std::filesystem::exists(resolved())) return std::nullopt;
        return store::openLocalStoreToRead(resolved(), [this](int from) {
            *notices << "quintora: upgraded " << terminal::visible(resolved().string())
                     << " from store schema " << from << " to " << store::currentSchemaVersion()
                     << "\n";
        });
    }
    store::Store open() const { return store::openLocalStore(given()); }
    std::string where() const { return resolved().string(); }
};

void addDatabaseOption(CLI::App* cmd, Database& db, Context& ctx) {
    db.notices = &ctx.err;
    cmd->add_option("--db", db.spec,
                    "database file, PATH or sqlite:PATH (default: "
                    "$XDG_DATA_HOME/quintora/results.db)");
}

// A stored result as the views show it.
struct Stored {
    result::Document doc;     // its runs marked as the store vouches for them
    bool unverified = false;  // saved by import --unverified: its lines were never checked
};

Stored loadStored(const Database& db, std::optional<store::Store>& opened, std::int64_t id) {
    if (!opened) opened = db.existing();
    std::optional<result::Document> doc = opened ? opened->load(id) : std::nullopt;
    if (!doc) throw std::runtime_error("no result " + std::to_string(id) + " in " + db.where());
    return {*doc, opened->trustOf(id) == store::Trust::unverified};
}

// The id of the stored result an argument names (its id or its name).
std::int64_t storedId(const Database& db, std::optional<store::Store>& opened,
                      const std::string& arg) {
    if (!opened && !isIdText(arg)) opened = db.existing();
    return resolveId(opened ? &*opened : nullptr, arg, db.where());
}

// The stored results the arguments name, then those the selection picks.
std::vector<std::int64_t> storedIds(const Database& db, std::optional<store::Store>& opened,
                                    const std::vector<std::string>& args,
                                    const Selection& selection) {
    selection.check();
    std::vector<std::int64_t> ids;
    for (const std::string& arg : args) ids.push_back(storedId(db, opened, arg));
    if (selection.given() && !opened) opened = db.existing();
    if (selection.given() && opened) {
        for (std::int64_t id : selection.ids(*opened)) ids.push_back(id);
    }
    return ids;
}

// Labels the stored results of a set (ids[i] for set entry i; none for a
// file) by name, before the " (unverified)" their labels may already hold.
void labelStored(report::ResultSet& set, const std::vector<std::optional<std::int64_t>>& ids) {
    std::vector<std::int64_t> stored;
    std::vector<std::optional<std::string>> names;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!ids[i]) continue;
        stored.push_back(*ids[i]);
        names.push_back(set.documents[i].name);
    }
    const std::vector<std::string> labels = storedLabels(stored, names);
    for (std::size_t i = 0, s = 0; i < ids.size(); ++i) {
        if (ids[i]) set.labels[i] = labels[s++] + set.labels[i];
    }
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

// A result file named on the command line, as far as the keys vouch for it:
// checked with them when they can be read, every run marked not verified
// (and the label saying so, once on stderr why) when they cannot.
class FileChecker {
public:
    FileChecker(const std::string& keyFile, std::ostream& err) : keyFile_(keyFile), err_(err) {}
    void add(report::ResultSet& set, const std::string& file) {
        result::Document doc = readDocument(file);
        if (const keys::KeyFile* keys = this->keys()) {
            result::reverify(doc, *keys);
            set.labels.push_back(result::escapeText(file));  // a label is a document's text
        } else {
            result::markUnverified(doc);
            set.labels.push_back(result::escapeText(file) + " (not verified)");
        }
        set.documents.push_back(std::move(doc));
    }

private:
    const keys::KeyFile* keys() {
        if (tried_) return keys_ ? &*keys_ : nullptr;
        tried_ = true;
        try {
            keys_ = readKeyFile(keyFile_);
        } catch (const keys::KeyFileError& e) {
            err_ << "quintora: " << terminal::visible(e.what())
                 << ": result files are shown as not verified\n";
        }
        return keys_ ? &*keys_ : nullptr;
    }

    std::string keyFile_;
    std::ostream& err_;
    bool tried_ = false;
    std::optional<keys::KeyFile> keys_;
};

// Each document's spread of earlier results of its machine, a stored one's
// (or a file's that is stored too) without itself.
void addHistories(report::ResultSet& set, const std::vector<std::optional<std::int64_t>>& ids,
                  const Database& db, std::optional<store::Store>& opened) {
    if (!opened) opened = db.existing();
    if (!opened) return;
    for (std::size_t i = 0; i < set.documents.size(); ++i) {
        const result::Document& doc = set.documents[i];
        const auto own = ids[i] ? ids[i] : opened->holderOfLines(doc, store::Trust::verified);
        set.histories.push_back(store::historyOf(*opened, doc, own));
    }
}

// An argument of digits is a stored result's id, an existing file (or -) a
// result file, and anything else the name of a stored result; the selection's
// results follow.
report::ResultSet resultsNamed(const std::vector<std::string>& args, const Database& db,
                               const std::string& keyFile, std::ostream& err,
                               const Selection& selection = {}) {
    report::ResultSet set;
    std::vector<std::optional<std::int64_t>> ids;
    std::optional<store::Store> opened;
    FileChecker files(keyFile, err);
    for (const std::string& arg : args) {
        std::error_code ec;
        if (!isIdText(arg) && (arg == "-" || std::filesystem::exists(arg, ec))) {
            files.add(set, arg);
            ids.emplace_back();
            continue;
        }
        try {
            ids.push_back(storedId(db, opened, arg));
        } catch (const UsageError&) {
            throw;
        } catch (const std::runtime_error&) {
            throw std::runtime_error(arg + ": no such file, and no stored result of that name");
        }
        set.labels.emplace_back();
        set.documents.emplace_back();
    }
    for (std::int64_t id : storedIds(db, opened, {}, selection)) {
        ids.push_back(id);
        set.labels.emplace_back();
        set.documents.emplace_back();
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!ids[i]) continue;
        const Stored stored = loadStored(db, opened, *ids[i]);
        set.labels[i] = stored.unverified ? " (unverified)" : "";
        set.documents[i] = stored.doc;
    }
    labelStored(set, ids);
    addHistories(set, ids, db, opened);
    return set;
}

// Leaves out of a listing the results whose document no longer reads, naming
// each: the others are still listed, and the exit status says one is damaged.
void leaveOutDamaged(store::Store& s, std::vector<result::Listed>& listed, Context& ctx) {
    std::erase_if(listed, [&](const result::Listed& l) {
        try {
            s.loadAsSaved(l.id);
            return false;
        } catch (const store::StoreError& e) {
            ctx.err << "quintora: " << terminal::visible(e.what()) << "\n";
            ctx.status = kExitFailed;
            return true;
        }
    });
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
    addDatabaseOption(cmd, o->db, ctx);
    cmd->callback([o, &ctx] {
        std::optional<store::Store> s = o->db.existing();
        store::Filter filter;
        filter.limit = o->limit;
        filter.byStartTime = true;
        filter.tags = tagMatchesOf(o->tags);
        auto listed = s ? s->list(filter) : std::vector<result::Listed>{};
        if (s) leaveOutDamaged(*s, listed, ctx);
        if (o->json) {
            ctx.out << report::historyJson(listed).dump(2) << "\n";
        } else if (listed.empty()) {
            ctx.out << "no results in " << terminal::visible(o->db.resolved().string()) << "\n";
        } else {
            report::printHistory(listed, ctx.out,
                                 terminal::fitWidth(terminal::screenOf(STDOUT_FILENO)),
                                 s->count(filter));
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
    cmd->add_option("id", o->id, "the result's id or name (see quintora history)")->required();
    cmd->add_flag("--json", o->json, "print the result's JSON, as quintora run wrote it");
    cmd->add_flag("--verify", o->verify,
                  "check every stored sealed line with the keys; exit 1 if any does not agree");
    addKeysOption(cmd, o->keys, "for --verify");
    addDatabaseOption(cmd, o->db, ctx);
    cmd->callback([o, &ctx] {
        std::optional<store::Store> opened;
        const std::int64_t id = storedId(o->db, opened, o->id);
        const Stored stored = loadStored(o->db, opened, id);
        const result::Document& doc = stored.doc;
        std::optional<std::string> discrepancy;
        if (o->verify) {
            // The lines as they were saved, not as the store vouches for them.
            const keys::KeyFile keys = readKeyFile(o->keys);
            discrepancy = result::firstDiscrepancy(*opened->loadAsSaved(id), keys);
        }
        if (o->json) {
            ctx.out << result::toJsonText(doc);
        } else {
            const auto width = terminal::fitWidth(terminal::screenOf(STDOUT_FILENO));
            terminal::printResultHeading(id, doc, ctx.out);
            terminal::printMachineContext(doc, ctx.out, width);
            printStatus(stored, ctx.out);
            terminal::printResultTable(doc, ctx.out, width, store::historyOf(*opened, doc, id));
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
        std::string format = "text", keys;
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
    addKeysOption(cmd, o->keys, "result files are verified with");
    addDatabaseOption(cmd, o->db, ctx);
    cmd->callback([o, &ctx] {
        if (o->results.size() < 2) throw UsageError("compare needs at least two results");
        const report::ResultSet set = resultsNamed(o->results, o->db, o->keys, ctx.err);
        const std::string format = o->json ? "json" : o->format;
        if (format == "json") {
            ctx.out << formats::comparisonJson(set).dump(2) << "\n";
        } else if (format == "csv") {
            ctx.out << formats::resultsCsv(set);
        } else if (format == "markdown") {
            ctx.out << formats::comparisonMarkdown(set);
        } else {
            report::printComparison(set, ctx.out,
                                    terminal::fitWidth(terminal::screenOf(STDOUT_FILENO)));
        }
    });
}

// What import refuses to store: a result whose claims its lines do not prove
// (unless told to store it unverified). One already stored the save refuses.
void checkImport(const std::string& file, const result::Document& doc, bool unverified,
                 const std::string& keyFile) {
    if (unverified) return;
    const keys::KeyFile keys = readKeyFile(keyFile);
    if (std::optional<std::string> fault = result::firstDiscrepancy(doc, keys)) {
        throw std::runtime_error(file + " does not verify: " + *fault +
                                 " (import --unverified stores it marked as unverified)");
    }
}

// Saves the imported result; its id, or why a stored one keeps it out.
std::int64_t saveImport(const std::string& file, const result::Document& doc, store::Trust trust,
                        store::Store& local, std::ostream& err) {
    // An unchecked copy does not keep the genuine lines out; it stays, marked.
    // 0 for none: ids start at 1.
    const std::int64_t copy = trust == store::Trust::verified
                                  ? local.holderOfLines(doc, store::Trust::unverified).value_or(0)
                                  : 0;
    try {
        const std::int64_t id = local.save(doc, trust);
        if (copy != 0) {
            err << "quintora: result " << copy
                << " holds some of the same lines, stored unverified; it stays as it is "
                   "(quintora delete "
                << copy << " removes it)\n";
        }
        return id;
    } catch (const store::AlreadyStored& e) {
        throw std::runtime_error(file + ": " + e.what());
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
    addKeysOption(cmd, o->keys, "the lines are verified with");
    cmd->add_flag("--unverified", o->unverified,
                  "store it without checking its lines; every view then shows it as unverified");
    addDatabaseOption(cmd, o->db, ctx);
    cmd->callback([o, &ctx] {
        const result::Document doc = readDocument(o->file);
        store::Store local = o->db.open();
        checkImport(o->file, doc, o->unverified, o->keys);
        ctx.out << saveImport(o->file, doc,
                              o->unverified ? store::Trust::unverified : store::Trust::verified,
                              local, ctx.err)
                << "\n";
    });
}

// Several results exported as one: a JSON array of their documents, CSV rows
// labelled by id, Markdown tables under their ids.
std::string exported(const std::vector<std::int64_t>& ids,
                     const std::vector<result::Document>& docs, const std::string& format) {
    if (format == "csv") {
        report::ResultSet set;
        for (std::int64_t id : ids) set.labels.push_back(std::to_string(id));
        set.documents = docs;
        return formats::resultsCsv(set);
    }
    if (docs.size() == 1) {
        return format == "markdown" ? formats::resultMarkdown(docs[0])
                                    : result::toJsonText(docs[0]);
    }
    std::string out;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (format == "markdown") {
            out += (i ? "\n## result " : "## result ") + std::to_string(ids[i]) + "\n\n" +
                   formats::resultMarkdown(docs[i]);
        } else {
            out += (i ? ",\n" : "[\n") + result::toJsonText(docs[i]);
        }
    }
    return format == "markdown" ? out : out + "]\n";
}

void addExport(CLI::App& app, Context& ctx) {
    struct Options {
        Database db;
        std::vector<std::string> results;
        std::string format = "json";
        Selection selection;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "export", "print stored results: JSON for import elsewhere, CSV or Markdown");
    cmd->add_option("results", o->results, "the results' ids or names");
    o->selection.addOptions(cmd);
    cmd->add_option("--format", o->format,
                    "json (default: the document as quintora run wrote it; several as a JSON "
                    "array), csv (one row per run and per summary) or markdown (the result "
                    "table)")
        ->type_name("FORMAT")
        ->check(oneOf({"json", "csv", "markdown"}));
    addDatabaseOption(cmd, o->db, ctx);
    cmd->callback([o, &ctx] {
        if (o->results.empty() && !o->selection.given()) {
            throw UsageError("export needs results: ids, names, --tag, --last or --all");
        }
        std::optional<store::Store> opened;
        const std::vector<std::int64_t> ids = storedIds(o->db, opened, o->results, o->selection);
        if (ids.empty()) throw std::runtime_error("no result picked in " + o->db.where());
        std::vector<result::Document> docs;
        for (std::int64_t id : ids) docs.push_back(loadStored(o->db, opened, id).doc);
        ctx.out << exported(ids, docs, o->format);
    });
}

void addDelete(CLI::App& app, Context& ctx) {
    struct Options {
        Database db;
        std::string id;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("delete", "remove a stored result with all its runs");
    cmd->add_option("id", o->id, "the result's id or name (see quintora history)")->required();
    addDatabaseOption(cmd, o->db, ctx);
    cmd->callback([o, &ctx] {
        // Opened for writing, but never created just to find nothing in it.
        std::optional<store::Store> opened;
        if (std::filesystem::exists(o->db.resolved())) opened = o->db.open();
        const std::int64_t id = resolveId(opened ? &*opened : nullptr, o->id, o->db.where());
        if (!opened || !opened->remove(id)) {
            throw std::runtime_error("no result " + std::to_string(id) + " in " + o->db.where());
        }
        ctx.out << "deleted result " << id << "\n";
    });
}

void addReport(CLI::App& app, Context& ctx) {
    struct Options {
        Database db;
        std::vector<std::string> results;
        std::string output, keys;
        Selection selection;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd =
        app.add_subcommand("report", "write one self-contained HTML page of results with charts");
    cmd->add_option("results", o->results, "stored ids or names, or result files");
    o->selection.addOptions(cmd);
    cmd->add_option("-o,--output", o->output, "the HTML file to write")
        ->required()
        ->check(nonEmpty());
    addKeysOption(cmd, o->keys, "result files are verified with");
    addDatabaseOption(cmd, o->db, ctx);
    cmd->callback([o, &ctx] {
        if (o->results.empty() && !o->selection.given()) {
            throw UsageError("report needs results: ids, names, files, --tag, --last or --all");
        }
        const report::ResultSet set =
            resultsNamed(o->results, o->db, o->keys, ctx.err, o->selection);
        if (set.documents.empty()) throw std::runtime_error("no result picked in " + o->db.where());
        platform::writeOutput(o->output, report::reportHtml(set));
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

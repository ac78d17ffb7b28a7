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
#include "result/validation.h"
#include "result/verification.h"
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
};

void addDatabaseOption(CLI::App* cmd, Database& db, Context& ctx) {
    db.notices = &ctx.err;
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
    result::Document doc;     // its runs marked as the store vouches for them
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
            set.labels.push_back(file);
        } else {
            result::markUnverified(doc);
            set.labels.push_back(file + " (not verified)");
        }
        set.documents.push_back(std::move(doc));
    }

private:
    const keys::KeyFile* keys() {
        if (tried_) return keys_ ? &*keys_ : nullptr;
        tried_ = true;
        try {
            keys_ = keys::KeyFile::read(keyFileToRead(keyFile_));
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

// The id of the latest started stored result of that name, if any.
std::optional<std::int64_t> storedByName(const Database& db, std::optional<store::Store>& opened,
                                         const std::string& name) {
    if (!opened) opened = db.existing();
    if (!opened) return std::nullopt;
    store::Filter all;
    all.limit = static_cast<int>(std::min<std::int64_t>(opened->count(), INT_MAX));
    all.byStartTime = true;
    for (const result::Listed& l : opened->list(all)) {
        if (l.name == name) return l.id;
    }
    return std::nullopt;
}

// A stored result in a comparison or a report, under its label.
void addStored(report::ResultSet& set, std::string label, const Stored& stored) {
    set.labels.push_back(label + (stored.unverified ? " (unverified)" : ""));
    set.documents.push_back(stored.doc);
}

// An argument of digits is a stored result's id, an existing file (or -) a
// result file, and anything else the name of a stored result.
report::ResultSet resultsNamed(const std::vector<std::string>& args, const Database& db,
                               const std::string& keyFile, std::ostream& err) {
    report::ResultSet set;
    std::optional<store::Store> opened;
    FileChecker files(keyFile, err);
    for (const std::string& arg : args) {
        const bool isId = arg.find_first_not_of("0123456789") == std::string::npos;
        std::error_code ec;
        if (isId) {
            addStored(set, "#" + arg, loadStored(db, opened, parseId(arg)));
        } else if (arg == "-" || std::filesystem::exists(arg, ec)) {
            files.add(set, arg);
        } else if (const auto id = storedByName(db, opened, arg)) {
            addStored(set, arg, loadStored(db, opened, *id));
        } else {
            throw std::runtime_error(arg + ": no such file, and no stored result of that name");
        }
    }
    return set;
}

// The option naming the key file that result files are checked with.
void addKeysOption(CLI::App* cmd, std::string& keys, const char* purpose) {
    cmd->add_option(
        "--keys", keys,
        std::string("key file ") + purpose + " (default: the installed or build key file)");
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
        for (const std::string& text : o->tags) {
            auto [key, value] = parseTag(text, true);
            filter.tags.push_back({key, value});
        }
        auto listed = s ? s->list(filter) : std::vector<result::Listed>{};
        if (s) leaveOutDamaged(*s, listed, ctx);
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
    addDatabaseOption(cmd, o->db, ctx);
    cmd->callback([o, &ctx] {
        const std::int64_t id = parseId(o->id);
        std::optional<store::Store> opened;
        const Stored stored = loadStored(o->db, opened, id);
        const result::Document& doc = stored.doc;
        std::optional<std::string> discrepancy;
        if (o->verify) {
            // The lines as they were saved, not as the store vouches for them.
            const keys::KeyFile keys = keys::KeyFile::read(keyFileToRead(o->keys));
            discrepancy = result::firstDiscrepancy(*opened->loadAsSaved(id), keys);
        }
        if (o->json) {
            ctx.out << result::toJsonText(doc);
        } else {
            const auto width = terminal::fitWidth(terminal::screenOf(STDOUT_FILENO));
            terminal::printResultHeading(id, doc, ctx.out);
            terminal::printMachineContext(doc, ctx.out, width);
            printStatus(stored, ctx.out);
            terminal::printResultTable(doc, ctx.out, width);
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
            report::printComparison(set, ctx.out);
        }
    });
}

// What import refuses to store: a result whose claims its lines do not prove
// (unless told to store it unverified). One already stored the save refuses.
void checkImport(const std::string& file, const result::Document& doc, bool unverified,
                 const std::string& keyFile) {
    if (unverified) return;
    const keys::KeyFile keys = keys::KeyFile::read(keyFileToRead(keyFile));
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
    cmd->add_option("--keys", o->keys,
                    "key file the lines are verified with (default: the installed or build key "
                    "file)");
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
    addDatabaseOption(cmd, o->db, ctx);
    cmd->callback([o, &ctx] {
        std::optional<store::Store> opened;
        const std::int64_t id = parseId(o->id);
        const result::Document doc = loadStored(o->db, opened, id).doc;
        if (o->format == "csv") {
            ctx.out << formats::resultsCsv({{std::to_string(id)}, {doc}});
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
    addDatabaseOption(cmd, o->db, ctx);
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
        std::string output, keys;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd =
        app.add_subcommand("report", "write one self-contained HTML page of results with charts");
    cmd->add_option("results", o->results, "stored ids or result files")->required();
    cmd->add_option("-o,--output", o->output, "the HTML file to write")
        ->required()
        ->check(nonEmpty());
    addKeysOption(cmd, o->keys, "result files are verified with");
    addDatabaseOption(cmd, o->db, ctx);
    cmd->callback([o, &ctx] {
        platform::writeOutput(
            o->output, report::reportHtml(resultsNamed(o->results, o->db, o->keys, ctx.err)));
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

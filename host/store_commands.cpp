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
#include "host/options.h"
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
#include "store/connection.h"
#include "store/history.h"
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
    std::ostream* notices = nullptr;  // where an upgrade of an older store is told

    bool postgres() const { return store::isPostgresUrl(spec); }
    OptionalPath given() const { return postgres() ? std::nullopt : store::localDatabase(spec); }
    std::filesystem::path resolved() const {
        return given().value_or(store::defaultDatabasePath());
    }
    // What messages call it; never the URL, which may hold a password.
    std::string where() const {
        return postgres() ? "the PostgreSQL database" : resolved().string();
    }
    // For commands that only read: the default database that is not there yet
    // holds no results, and is not created just to say so; one named with
    // --db must be there. One of an older quintora is upgraded first.
    std::optional<store::Store> existing() const {
        if (postgres()) return open();
        if (!given() && !std::filesystem::exists(resolved())) return std::nullopt;
        return store::openLocalStoreToRead(resolved(), [this](int from) {
            *notices << "quintora: upgraded " << terminal::visible(resolved().string())
                     << " from store schema " << from << " to " << store::currentSchemaVersion()
                     << "\n";
        });
    }
    store::Store open() const {
        return postgres() ? store::Store(store::openDatabase(spec))
                          : store::openLocalStore(given());
    }
};

// The --db of the commands here, whose upgrade notices go to ctx.
OptionRow databaseRow(Database& db, Context& ctx) {
    db.notices = &ctx.err;
    return databaseOption(db.spec, "result store, PATH, sqlite:PATH or a postgresql:// URL");
}

// The one stored result show and delete work on.
OptionRow idArgument(std::string& id) {
    return {.name = "id",
            .help = "the result's id or name (see quintora history)",
            .target = &id,
            .required = true};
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
    // The two notes are independent and either, both or none may appear. Their values start at
    // column 16, padded to line up with the machine context printed just before.
    if (stored.unverified) {
        out << "lines:          unverified: stored by import --unverified, never checked against "
               "the keys\n";
    }
    if (stored.doc.interrupted) {
        out << "run:            interrupted before every measurement finished\n";
    }
}

std::string readInput(const std::string& file) {
    // Both sources are read under the same size bound, so neither a large file nor an endless pipe
    // is taken in whole.
    return file == "-" ? platform::readDescriptorBounded(STDIN_FILENO, "standard input",
                                                         result::kLargestDocument)
                       : platform::readFileBounded(file, result::kLargestDocument);
}

result::Document readDocument(const std::string& file) {
    try {
        // Only a FormatError is reworded below. A failure to read the file passes through with its
        // own message, such as "cannot read missing.json".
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
void leaveOutDamaged(store::Store& s, const store::Filter& filter,
                     std::vector<result::Listed>& listed, Context& ctx) {
    const std::vector<std::int64_t> damaged = s.unreadable(filter);
    for (std::int64_t id : damaged) {
        ctx.err << "quintora: stored result " << id << " is damaged: its text is not JSON\n";
        ctx.status = kExitFailed;
    }
    std::erase_if(listed, [&](const result::Listed& l) {
        return std::find(damaged.begin(), damaged.end(), l.id) != damaged.end();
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
    addOptions(cmd, {
                        {"--tag", "KEY[=VALUE]",
                         "only results with this tag: KEY=VALUE, or KEY with any value "
                         "(repeatable: all of them)",
                         &o->tags},
                        {.name = "--limit",
                         .kind = "N",
                         .help = "show at most N results",
                         .target = &o->limit,
                         .bounds = wholeNumberIn(1, INT_MAX)},
                        {"--json", "", "print a JSON array instead of a table", &o->json},
                        databaseRow(o->db, ctx),
                    });
    cmd->callback([o, &ctx] {
        std::optional<store::Store> s = o->db.existing();
        store::Filter filter;
        filter.limit = o->limit;
        filter.byStartTime = true;
        filter.tags = tagMatchesOf(o->tags);
        auto listed = s ? s->list(filter) : std::vector<result::Listed>{};
        if (s) leaveOutDamaged(*s, filter, listed, ctx);
        if (o->json) {
            ctx.out << report::historyJson(listed).dump(2) << "\n";
        } else if (listed.empty()) {
            ctx.out << "no results in " << terminal::visible(o->db.where()) << "\n";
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
    addOptions(cmd,
               {
                   idArgument(o->id),
                   {"--json", "", "print the result's JSON, as quintora run wrote it", &o->json},
                   {"--verify", "",
                    "check every stored sealed line with the keys; exit 1 if any does not "
                    "agree",
                    &o->verify},
                   keysOption(&o->keys, " for --verify"),
                   databaseRow(o->db, ctx),
               });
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
    addOptions(cmd, {
                        {.name = "results",
                         .help = "two or more stored ids or result files (FILE.json; ./NAME for "
                                 "a file of digits)",
                         .target = &o->results,
                         .required = true},
                        {.name = "--format",
                         .kind = "FORMAT",
                         .help = "text, json, csv (one row per run and per summary) or markdown",
                         .target = &o->format,
                         .choices = {"text", "json", "csv", "markdown"}},
                        {"--json", "", "the same as --format json", &o->json},
                        keysOption(&o->keys, " result files are verified with"),
                        databaseRow(o->db, ctx),
                    });
    cmd->get_option("--json")->excludes("--format");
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
// (unless told to store it unverified), and one whose lines a stored result
// holds (a verified one only keeps a verified import out).
void checkImport(const std::string& where, const result::Document& doc,
                 const std::optional<keys::KeyFile>& keys, store::Store& local) {
    if (keys) {
        if (std::optional<std::string> fault = result::firstDiscrepancy(doc, *keys)) {
            throw std::runtime_error(where + " does not verify: " + *fault +
                                     " (import --unverified stores it marked as unverified)");
        }
    }
    auto holder = local.holderOfLines(doc, store::Trust::verified);
    if (!keys) {  // kept out by any holder: the oldest is named
        const auto copy = local.holderOfLines(doc, store::Trust::unverified);
        if (copy && (!holder || *copy < *holder)) holder = copy;
    }
    if (holder) {
        throw std::runtime_error(where + ": already stored as result " + std::to_string(*holder) +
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
    addOptions(cmd, {
                        {.name = "file",
                         .help = "the result file or JSON lines (one result a line), - for "
                                 "standard input",
                         .target = &o->file,
                         .required = true},
                        keysOption(&o->keys, " the lines are verified with"),
                        {"--unverified", "",
                         "store them without checking their lines; every view then shows them "
                         "as unverified",
                         &o->unverified},
                        databaseRow(o->db, ctx),
                    });
    cmd->callback([o, &ctx] {
        const auto docs = documentsIn(o->file);
        store::Store local = o->db.open();
        std::optional<keys::KeyFile> keys;
        if (!o->unverified) keys = readKeyFile(o->keys);
        std::map<std::string, std::string> seen;  // lines digest: where, within this input
        std::vector<result::Document> all;
        std::vector<std::int64_t> copies;  // unchecked copies of the lines, which stay
        for (const auto& [where, doc] : docs) {
            checkImport(where, doc, keys, local);
            const std::string digest = result::linesDigest(doc);
            if (auto [at, fresh] = seen.emplace(digest, where); !fresh && !digest.empty()) {
                throw std::runtime_error(where + ": the same sealed lines as " + at->second);
            }
            if (keys) {
                if (auto copy = local.holderOfLines(doc, store::Trust::unverified)) {
                    copies.push_back(*copy);
                }
            }
            all.push_back(doc);
        }
        // All of them or none: an import that failed halfway can simply be run again.
        std::vector<std::int64_t> ids;
        try {
            ids = local.save(all, keys ? store::Trust::verified : store::Trust::unverified);
        } catch (const store::AlreadyStored& e) {
            throw std::runtime_error(o->file + ": " + e.what());  // another importer was first
        }
        for (std::int64_t copy : copies) {
            ctx.err << "quintora: result " << copy
                    << " holds some of the same lines, stored unverified; it stays as it is "
                       "(quintora delete "
                    << copy << " removes it)\n";
        }
        for (std::int64_t id : ids) ctx.out << id << "\n";
    });
}

// Several results exported as one: a JSON array of their documents, one
// document a line, CSV rows labelled by id, Markdown tables under their ids.
std::string exported(const std::vector<std::int64_t>& ids,
                     const std::vector<result::Document>& docs, const std::string& format) {
    if (format == "jsonl") {
        std::string out;
        for (const result::Document& doc : docs) out += result::toJson(doc).dump() + "\n";
        return out;
    }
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
        "export", "print stored results: JSON for import elsewhere, JSON lines, CSV or Markdown");
    addOptions(cmd, {{"results", "", "the results' ids or names", &o->results}});
    addOptions(cmd, o->selection.options());
    addOptions(
        cmd, {
                 {.name = "--format",
                  .kind = "FORMAT",
                  .help = "json (the document as quintora run wrote it; several as a JSON array), "
                          "jsonl (each document on one line, for import into another store), csv "
                          "(one row per run and per summary) or markdown (the result table)",
                  .target = &o->format,
                  .choices = {"json", "jsonl", "csv", "markdown"}},
                 databaseRow(o->db, ctx),
             });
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
    addOptions(cmd, {idArgument(o->id), databaseRow(o->db, ctx)});
    cmd->callback([o, &ctx] {
        // Opened for writing, but never created just to find nothing in it.
        std::optional<store::Store> opened;
        if (o->db.postgres() || std::filesystem::exists(o->db.resolved())) opened = o->db.open();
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
    addOptions(cmd, {{"results", "", "stored ids or names, or result files", &o->results}});
    addOptions(cmd, o->selection.options());
    addOptions(cmd, {
                        {.name = "-o,--output",
                         .kind = "FILE",
                         .help = "the HTML file to write",
                         .target = &o->output,
                         .bounds = nonEmpty(),
                         .required = true},
                        keysOption(&o->keys, " result files are verified with"),
                        databaseRow(o->db, ctx),
                    });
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

// Only registers the commands. Their work is done in the callbacks, which CLI11 runs once the
// command line is parsed.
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

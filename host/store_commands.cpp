// The commands over stored results: history, show, compare, import, export, report.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "formats/comparison_json.h"
#include "formats/csv.h"
#include "formats/markdown.h"
#include "host/command.h"
#include "host/paths.h"
#include "report/comparison_text.h"
#include "report/history.h"
#include "report/page.h"
#include "result/json.h"
#include "result/verification.h"
#include "store/local.h"
#include "terminal/table.h"
#include "terminal/width.h"

namespace quintora::host {
namespace {

using OptionalPath = std::optional<std::filesystem::path>;

// --db PATH, shared by every command here.
struct Database {
    std::string path;

    OptionalPath given() const { return path.empty() ? OptionalPath() : OptionalPath(path); }
    std::filesystem::path resolved() const {
        return path.empty() ? store::defaultDatabasePath() : std::filesystem::path(path);
    }
    // For commands that only read: a database that is not there holds no
    // results, and is not created just to say so.
    std::optional<store::Store> existing() const {
        if (!std::filesystem::exists(resolved())) return std::nullopt;
        return store::openLocalStore(given());
    }
    store::Store open() const { return store::openLocalStore(given()); }
};

void addDatabaseOption(CLI::App* cmd, Database& db) {
    cmd->add_option("--db", db.path, "database file (default: $XDG_DATA_HOME/quintora/results.db)");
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

result::Document loadStored(const Database& db, std::optional<store::Store>& opened,
                            std::int64_t id) {
    if (!opened) opened = db.existing();
    std::optional<result::Document> doc = opened ? opened->load(id) : std::nullopt;
    if (!doc) {
        throw std::runtime_error("no result " + std::to_string(id) + " in " +
                                 db.resolved().string());
    }
    return *doc;
}

std::string readInput(const std::string& file, std::istream& in) {
    if (file == "-") return std::string(std::istreambuf_iterator<char>(in), {});
    std::ifstream f(file, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + file + ": " + std::strerror(errno));
    std::ostringstream text;
    text << f.rdbuf();
    if (f.bad()) throw std::runtime_error("cannot read " + file + ": " + std::strerror(errno));
    return text.str();
}

result::Document readDocument(const std::string& file, std::istream& in) {
    try {
        return result::parseJsonText(readInput(file, in));
    } catch (const result::FormatError& e) {
        throw std::runtime_error(file + ": not a quintora result: " + e.what());
    }
}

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

// An argument of digits is a stored result's id, an existing file (or -) a
// result file, and anything else the name of a stored result.
report::ResultSet resultsNamed(const std::vector<std::string>& args, const Database& db,
                               std::istream& in) {
    report::ResultSet set;
    std::optional<store::Store> opened;
    for (const std::string& arg : args) {
        const bool isId = arg.find_first_not_of("0123456789") == std::string::npos;
        std::error_code ec;
        if (isId) {
            set.labels.push_back("#" + arg);
            set.documents.push_back(loadStored(db, opened, parseId(arg)));
        } else if (arg == "-" || std::filesystem::exists(arg, ec)) {
            set.labels.push_back(arg);
            set.documents.push_back(readDocument(arg, in));
        } else if (const auto id = storedByName(db, opened, arg)) {
            set.labels.push_back(arg);
            set.documents.push_back(loadStored(db, opened, *id));
        } else {
            throw std::runtime_error(arg + ": no such file, and no stored result of that name");
        }
    }
    return set;
}

// Written beside the target and renamed over it, so that a failed write leaves
// neither a half page nor a stray file.
void writeFileWhole(const std::filesystem::path& target, const std::string& content) {
    std::filesystem::path partial = target;
    partial += ".partial-" + std::to_string(::getpid());
    {
        std::ofstream f(partial, std::ios::binary | std::ios::trunc);
        f << content;
        f.close();
        if (!f) {
            int error = errno;
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            throw std::runtime_error("cannot write " + target.string() + ": " +
                                     std::strerror(error));
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, target, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        throw std::runtime_error("cannot write " + target.string() + ": " + ec.message());
    }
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
            ctx.out << "no results in " << o->db.resolved().string() << "\n";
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
        const result::Document doc = loadStored(o->db, opened, id);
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
            terminal::printResultTable(doc, ctx.out, width);
        }
        if (discrepancy) {
            ctx.err << "quintora: result " << id << " does not verify: " << *discrepancy << "\n";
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
        const report::ResultSet set = resultsNamed(o->results, o->db, ctx.in);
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

void addImport(CLI::App& app, Context& ctx) {
    struct Options {
        Database db;
        std::string file;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "import", "store a result file (quintora run's JSON); prints the new id");
    cmd->add_option("file", o->file, "the result file, - for standard input")->required();
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        const result::Document doc = readDocument(o->file, ctx.in);
        ctx.out << o->db.open().save(doc) << "\n";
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
        const result::Document doc = loadStored(o->db, opened, id);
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
    cmd->add_option("-o,--output", o->output, "the HTML file to write")->required();
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        writeFileWhole(o->output, report::reportHtml(resultsNamed(o->results, o->db, ctx.in)));
        ctx.out << "wrote " << o->output << "\n";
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

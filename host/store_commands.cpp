// The commands over stored results: history, show, compare, import, export, report.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/command.h"
#include "host/paths.h"
#include "report/comparison_text.h"
#include "report/history.h"
#include "report/page.h"
#include "result/json.h"
#include "result/verification.h"
#include "store/local.h"
#include "terminal/table.h"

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

// An argument of digits is a stored result's id, anything else a result file.
report::ResultSet resultsNamed(const std::vector<std::string>& args, const Database& db,
                               std::istream& in) {
    report::ResultSet set;
    std::optional<store::Store> opened;
    for (const std::string& arg : args) {
        bool isId = arg.find_first_not_of("0123456789") == std::string::npos;
        set.labels.push_back(isId ? "#" + arg : arg);
        set.documents.push_back(isId ? loadStored(db, opened, parseId(arg))
                                     : readDocument(arg, in));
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
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("history", "list the stored results, newest first");
    cmd->add_option("--limit", o->limit, "show at most N results (default 20)")
        ->check(CLI::PositiveNumber);
    cmd->add_flag("--json", o->json, "print a JSON array instead of a table");
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        std::optional<store::Store> s = o->db.existing();
        store::Filter filter;
        filter.limit = o->limit;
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
            terminal::printMachineContext(doc, ctx.out);
            terminal::printResultTable(doc, ctx.out);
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
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "compare", "compare results: medians side by side, the change against the first");
    cmd->add_option(
           "results", o->results,
           "two or more stored ids or result files (FILE.json; ./NAME for a file of digits)")
        ->required();
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        if (o->results.size() < 2) throw UsageError("compare needs at least two results");
        report::printComparison(resultsNamed(o->results, o->db, ctx.in), ctx.out);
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
        std::string id;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd =
        app.add_subcommand("export", "print a stored result as JSON, for import elsewhere");
    cmd->add_option("id", o->id, "the result's id")->required();
    addDatabaseOption(cmd, o->db);
    cmd->callback([o, &ctx] {
        std::optional<store::Store> opened;
        ctx.out << result::toJsonText(loadStored(o->db, opened, parseId(o->id)));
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
    addReport(app, ctx);
}

}  // namespace quintora::host

// `quintora verify`: one sealed line, or every line of a saved result.

#include <unistd.h>

#include <ostream>
#include <system_error>

#include "host/command.h"
#include "host/options.h"
#include "host/paths.h"
#include "platform/files.h"
#include "result/json.h"
#include "result/validation.h"
#include "result/verification.h"
#include "seal/verify.h"
#include "terminal/format.h"
#include "terminal/visible.h"
#include "terminal/width.h"

namespace quintora::host {
namespace {

// Bytes accepted for a line from standard input, 1,048,576; a LINE argument is not measured
// against it. A saved result has its own limit.
constexpr std::size_t kLargestLine = 1 << 20;

// Filled in by the option parser. An empty string here does not tell an absent option from an
// empty one, so the callback asks the parser for counts instead.
struct Options {
    std::string module, checksum, keys, line, json;
};

// Read from the descriptor, not a stream: a stream cannot tell a closed or
// unreadable input from an empty one.
std::string readBounded(const std::string& file, std::size_t limit) {
    // A failed read becomes a UsageError, so it is reported as a wrong call and not as a rejected
    // line or document.
    try {
        return file == "-" ? platform::readDescriptorBounded(STDIN_FILENO, "standard input", limit)
                           : platform::readFileBounded(file, limit);
    } catch (const std::system_error& e) {
        throw UsageError(e.what());
    }
}

// Returns the exit status. `lineGiven` is separate from `o.line` because an empty LINE argument is
// still a line to check and must not start a read of standard input.
int verifyLine(const Options& o, bool lineGiven, Context& ctx, const keys::KeyFile& keys) {
    // The line is taken exactly as given: a line end after it is something after it.
    const std::string line = lineGiven ? o.line : readBounded("-", kLargestLine);
    // The module lookup is dereferenced untested: the callback has already insisted on --module,
    // and the option's choices name the four modules.
    seal::Verdict v = seal::verifyLine(*seal::moduleByName(o.module), line, o.checksum, keys);
    if (!v.accepted) {
        ctx.err << "rejected: " << terminal::visible(v.reason) << "\n";
        return kExitFailed;
    }
    // Standard output gets the proven value and nothing else; a rejection goes to the error stream
    // with kExitFailed.
    ctx.out << v.value << "\n";
    return kExitOk;
}

// Every claim of the document checked against what its lines prove.
int verifyDocument(const Options& o, Context& ctx, const keys::KeyFile& keys) {
    const std::string text = readBounded(o.json, result::kLargestDocument);
    result::Document doc;
    try {
        // Text that was read but is no result document counts as a rejection with kExitFailed,
        // unlike a file that cannot be read, which leaves readBounded as a UsageError.
        doc = result::validatedDocument(text);
    } catch (const result::FormatError& e) {
        ctx.err << "rejected: " << terminal::visible(o.json)
                << ": not a quintora result: " << terminal::visible(e.what()) << "\n";
        return kExitFailed;
    }
    // One fault is printed and ends the check, so the counts below are reached by documents
    // without a discrepancy.
    if (std::optional<std::string> fault = result::firstDiscrepancy(doc, keys)) {
        ctx.err << "rejected: " << terminal::visible(*fault) << "\n";
        return kExitFailed;
    }
    // The counts inform and do not decide: with 10 runs of which 7 are marked verified, this
    // prints "7 of 10" and still returns kExitOk.
    std::size_t runs = 0, verified = 0;
    for (const result::Measurement& m : doc.measurements) {
        runs += m.runs.size();
        for (const result::Run& r : m.runs) verified += r.verified ? 1 : 0;
    }
    ctx.out << terminal::fittedText(
        "verified: " + std::to_string(verified) + " of " + std::to_string(runs) + " runs in " +
            std::to_string(doc.measurements.size()) +
            " measurements have lines that verify, and every value and summary is what they "
            "prove",
        terminal::fitWidth(terminal::screenOf(STDOUT_FILENO)));
    return kExitOk;
}

}  // namespace

void addVerifyCommand(CLI::App& app, Context& ctx) {
    // Shared because the parser keeps pointers into these strings after this function returns; the
    // callback's copy of `o` keeps them alive. `ctx` is captured by reference and must outlive the
    // app.
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "verify",
        "check one sealed line (read from standard input when LINE is absent), or with --json "
        "every line of a saved result");
    addOptions(cmd, {
                        {.name = "--module",
                         .kind = "MODULE",
                         .help = "the module that printed the line",
                         .target = &o->module,
                         .choices = {"cpu", "mem", "gpu", "disk"}},
                        {"--checksum", "TEXT", "the checksum the module was given", &o->checksum},
                        keysOption(&o->keys),
                        {.name = "--json",
                         .kind = "FILE",
                         .help = "a result written by quintora run --json (- for standard input)",
                         .target = &o->json,
                         .bounds = nonEmpty()},
                        {"line", "", "the line exactly as printed", &o->line},
                    });
    CLI::Option* json = cmd->get_option("--json");
    CLI::Option* line = cmd->get_option("line");
    // The parser itself refuses --json together with LINE. The rules for --module and --checksum
    // turn on whether --json is present, so the callback checks them.
    json->excludes(line);
    cmd->callback([o, cmd, json, line, &ctx] {
        const bool document = json->count() != 0;
        // Both options are forbidden with --json and required without it. They are tried in this
        // order, so a call lacking both is told about --module first.
        for (const char* name : {"--module", "--checksum"}) {
            if (document && cmd->count(name) != 0) {
                throw UsageError(std::string("--json checks a whole result: no ") + name +
                                 " with it");
            }
            if (!document && cmd->count(name) == 0) {
                throw UsageError(std::string(name) + " is required");
            }
        }
        // Read after the option checks, so a wrong combination is reported before any trouble with
        // the key file.
        const keys::KeyFile keys = readKeyFile(o->keys);
        const int status = document ? verifyDocument(*o, ctx, keys)
                                    : verifyLine(*o, line->count() != 0, ctx, keys);
        ctx.status = status;
    });
}

}  // namespace quintora::host

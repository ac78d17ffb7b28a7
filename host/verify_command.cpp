// `quintora verify`: one sealed line, or every line of a saved result.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "host/command.h"
#include "host/paths.h"
#include "platform/input.h"
#include "platform/io.h"
#include "result/json.h"
#include "result/verification.h"
#include "seal/verify.h"

namespace quintora::host {
namespace {

constexpr std::size_t kLargestLine = 1 << 20;
// A result of thousands of runs stays far below this; /dev/zero does not.
constexpr std::size_t kLargestDocument = 64 << 20;

struct Options {
    std::string module, checksum, keys, line, json;
};

// Read from the descriptor, not a stream: a stream cannot tell a closed or
// unreadable input from an empty one.
std::string readAllOf(int fd, const std::string& name, std::size_t limit) {
    std::string text;
    if (int error = platform::readAll(fd, text, limit)) {
        throw UsageError("cannot read " + name + ": " + std::strerror(error));
    }
    return text;
}

std::string readDocument(const std::string& file) {
    if (file == "-") return readAllOf(STDIN_FILENO, "standard input", kLargestDocument);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw UsageError("cannot read " + file + ": " + std::strerror(errno));
    try {
        std::string text = readAllOf(fd, file, kLargestDocument);
        ::close(fd);
        return text;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

int verifyLine(const Options& o, bool lineGiven, Context& ctx, const keys::KeyFile& keys) {
    // The line is taken exactly as given: a line end after it is something after it.
    const std::string line =
        lineGiven ? o.line : readAllOf(STDIN_FILENO, "standard input", kLargestLine);
    seal::Verdict v = seal::verifyLine(*seal::moduleByName(o.module), line, o.checksum, keys);
    if (!v.accepted) {
        ctx.err << "rejected: " << v.reason << "\n";
        return kExitFailed;
    }
    ctx.out << v.value << "\n";
    return kExitOk;
}

// Every claim of the document checked against what its lines prove.
int verifyDocument(const Options& o, Context& ctx, const keys::KeyFile& keys) {
    const std::string text = readDocument(o.json);
    result::Document doc;
    try {
        doc = result::parseJsonText(text);
    } catch (const result::FormatError& e) {
        ctx.err << "rejected: " << o.json << ": not a quintora result: " << e.what() << "\n";
        return kExitFailed;
    }
    if (std::optional<std::string> fault = result::firstDiscrepancy(doc, keys)) {
        ctx.err << "rejected: " << *fault << "\n";
        return kExitFailed;
    }
    std::size_t runs = 0, verified = 0;
    for (const result::Measurement& m : doc.measurements) {
        runs += m.runs.size();
        for (const result::Run& r : m.runs) verified += r.verified ? 1 : 0;
    }
    ctx.out << "verified: " << verified << " of " << runs << " runs in " << doc.measurements.size()
            << " measurements have lines that verify, and every "
            << "value and summary is what they prove\n";
    return kExitOk;
}

}  // namespace

void addVerifyCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "verify",
        "check one sealed line (read from standard input when LINE is absent), or with --json "
        "every line of a saved result");
    cmd->add_option("--module", o->module, "the module that printed the line")
        ->check(oneOf({"cpu", "mem", "gpu", "disk"}));
    cmd->add_option("--checksum", o->checksum, "the checksum the module was given");
    cmd->add_option("--keys", o->keys, "key file (default: the installed or build key file)")
        ->type_name("FILE");
    CLI::Option* json =
        cmd->add_option("--json", o->json,
                        "a result written by quintora run --json (- for standard input)")
            ->type_name("FILE");
    CLI::Option* line = cmd->add_option("line", o->line, "the line exactly as printed");
    json->excludes(line);
    cmd->callback([o, cmd, json, line, &ctx] {
        const bool document = json->count() != 0;
        for (const char* name : {"--module", "--checksum"}) {
            if (document && cmd->count(name) != 0) {
                throw UsageError(std::string("--json checks a whole result: no ") + name +
                                 " with it");
            }
            if (!document && cmd->count(name) == 0) {
                throw UsageError(std::string(name) + " is required");
            }
        }
        const keys::KeyFile keys = keys::KeyFile::read(keyFileToRead(o->keys));
        const int status = document ? verifyDocument(*o, ctx, keys)
                                    : verifyLine(*o, line->count() != 0, ctx, keys);
        ctx.status = platform::finishResult("quintora", ctx.err, status);
    });
}

}  // namespace quintora::host

#include <istream>
#include <iterator>
#include <ostream>

#include "host/command.h"
#include "host/paths.h"
#include "seal/verify.h"

namespace quintora::host {

void addVerifyCommand(CLI::App& app, Context& ctx) {
    struct Options {
        std::string module, checksum, keys, line;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "verify", "check one sealed line (read from standard input when LINE is absent)");
    cmd->add_option("--module", o->module, "the module that printed the line")
        ->required()
        ->check(CLI::IsMember({"cpu", "mem", "gpu", "disk"}));
    cmd->add_option("--checksum", o->checksum, "the checksum the module was given")->required();
    cmd->add_option("--keys", o->keys, "key file (default: the installed or build key file)");
    cmd->add_option("line", o->line, "the line exactly as printed");
    cmd->callback([o, cmd, &ctx] {
        const keys::KeyFile keys = keys::KeyFile::read(
            o->keys.empty() ? defaultKeyFile() : std::filesystem::path(o->keys));
        // The line is taken exactly as given: a line end after it is something after it.
        std::string line = cmd->count("line") != 0
                               ? o->line
                               : std::string(std::istreambuf_iterator<char>(ctx.in), {});
        seal::Verdict v = seal::verifyLine(*seal::moduleByName(o->module), line, o->checksum, keys);
        if (!v.accepted) {
            ctx.err << "rejected: " << v.reason << "\n";
            ctx.status = kExitFailed;
            return;
        }
        ctx.out << v.value << "\n";
    });
}

}  // namespace quintora::host

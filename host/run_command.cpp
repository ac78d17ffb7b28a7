#include <algorithm>
#include <thread>

#include "host/command.h"
#include "host/paths.h"
#include "host/run.h"

namespace quintora::host {

void addRunCommand(CLI::App& app, Context& ctx) {
    struct Options {
        std::string diskPath = ".", keys;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd =
        app.add_subcommand("run", "run every module, verify each line, show the scores");
    cmd->add_option("--disk-path", o->diskPath, "directory whose disk the disk module tests");
    cmd->add_option("--keys", o->keys, "key file (default: the installed or build key file)");
    cmd->callback([o, &ctx] {
        RunSettings settings;
        settings.moduleDir = moduleDirectory();
        settings.threads = std::max(1u, std::thread::hardware_concurrency());
        settings.diskPath = o->diskPath;
        const keys::KeyFile keys = keys::KeyFile::read(
            o->keys.empty() ? defaultKeyFile() : std::filesystem::path(o->keys));
        ctx.status = runAll(settings, keys, ctx.out);
    });
}

}  // namespace quintora::host

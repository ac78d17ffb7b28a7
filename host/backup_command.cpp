// quintora backup: a copy of the local store that is whole while it is in use.

#include "host/command.h"
#include "host/options.h"
#include "platform/files.h"
#include "store/backup.h"
#include "store/connection.h"
#include "store/local.h"
#include "terminal/visible.h"

namespace quintora::host {

// Registers the subcommand and returns; the copying happens later in the callback, which CLI11
// runs while dispatch parses the command line.
void addBackupCommand(CLI::App& app, Context& ctx) {
    struct Options {
        std::string db, file;
    };
    // Shared because the option targets point into it and the callback reads it after this
    // function has returned; the callback's copy keeps it alive.
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "backup",
        "copy a SQLite store to a new file as of one moment, while others may write to it");
    addOptions(cmd, {
                        {.name = "file",
                         .help = "the copy to write (a whole SQLite database)",
                         .target = &o->file,
                         .bounds = nonEmpty(),
                         .required = true},
                        databaseOption(o->db,
                                       "result store, PATH or sqlite:PATH (for PostgreSQL use "
                                       "pg_dump)"),
                    });
    cmd->callback([o, &ctx] {
        // Tested before any path is worked out; dispatch turns this exception into kExitFailed,
        // not the usage status.
        if (store::isPostgresUrl(o->db)) {
            throw std::runtime_error("back up a PostgreSQL database with pg_dump (see the README)");
        }
        const std::filesystem::path from =
            store::localDatabase(o->db).value_or(store::defaultDatabasePath());
        platform::checkOutput(o->file);
        // The snapshot is an argument, so it is complete before writeOutput starts; if it throws,
        // writeOutput is never entered.
        platform::writeOutput(o->file, store::sqliteSnapshot(from));
        ctx.out << "wrote " << terminal::visible(o->file) << "\n";
    });
}

}  // namespace quintora::host

// Writes what the shell and man show of quintora, from its own option
// definitions, at build time: `bash` or `zsh` for a completion script,
// `commands` for the names of the subcommands that get a man page, one a
// line, and `description NAME` for one's description.
#include <iostream>
#include <sstream>

#include "host/cli.h"
#include "host/command.h"
#include "shell/completion.h"

int main(int argc, char** argv) {
    const std::string what = argc >= 2 ? argv[1] : "";
    std::istringstream in;
    std::ostringstream out, err;
    quintora::host::Context ctx{in, out, err};
    CLI::App app{"", "quintora"};
    quintora::host::addCommands(app, ctx);
    if (what == "bash") {
        std::cout << quintora::shell::bashCompletion(app);
    } else if (what == "zsh") {
        std::cout << quintora::shell::zshCompletion(app);
    } else if (what == "commands") {
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            if (sub->get_name() != "help") std::cout << sub->get_name() << '\n';
        }
    } else if (what == "description" && argc == 3) {
        std::cout << app.get_subcommand(argv[2])->get_description() << '\n';
    } else {
        std::cerr << "usage: quintora-shell-docs bash|zsh|commands|description NAME\n";
        return 2;
    }
    return std::cout.flush() ? 0 : 1;
}

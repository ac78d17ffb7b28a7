#include "host/cli.h"

#include <algorithm>
#include <ostream>

#include "host/command.h"
#include "result/catalogue.h"
#include "seal/keyfile.h"

namespace quintora::host {
namespace {

// `quintora help SUB` prints the help of SUB, like `quintora SUB --help`.
void addHelpCommand(CLI::App& app, Context& ctx) {
    CLI::App* help = app.add_subcommand("help", "show the help of a command");
    help->add_option("command", "the command to explain");
    help->callback([&app, help, &ctx] {
        std::string name = help->get_option("command")->empty()
                               ? std::string()
                               : help->get_option("command")->as<std::string>();
        if (name.empty()) {
            ctx.out << app.help();
            return;
        }
        CLI::App* sub = nullptr;
        try {
            sub = app.get_subcommand(name);
        } catch (const CLI::OptionNotFound&) {
            throw UsageError("no command '" + name + "'");
        }
        ctx.out << sub->help();
    });
}

bool isCommand(CLI::App& app, const std::string& name) {
    auto all = app.get_subcommands([](const CLI::App*) { return true; });
    return std::any_of(all.begin(), all.end(),
                       [&](const CLI::App* sub) { return sub->check_name(name); });
}

}  // namespace

int quintoraMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
    Context ctx{in, out, err};
    CLI::App app{"quintora: runs the Quintora measurement modules and checks their sealed lines",
                 "quintora"};
    app.set_version_flag("--version", "quintora " + std::string(result::toolVersion()));
    app.require_subcommand(1);
    addRunCommand(app, ctx);
    addVerifyCommand(app, ctx);
    addStoreCommands(app, ctx);
    addServeCommand(app, ctx);
    addHelpCommand(app, ctx);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        // CLI11 would call an unknown word a missing subcommand; name it instead.
        if (!args.empty() && !args[0].starts_with("-") && !isCommand(app, args[0])) {
            throw UsageError("unknown command '" + args[0] + "'");
        }
        app.parse(reversed);
        return ctx.status;
    } catch (const CLI::CallForHelp&) {
        out << (app.get_subcommands().empty() ? app.help() : app.get_subcommands().front()->help());
        return kExitOk;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        err << "quintora: " << e.what() << "\nTry 'quintora --help' for more information.\n";
        return kExitUsage;
    } catch (const UsageError& e) {
        err << "quintora: " << e.what() << "\nTry 'quintora --help' for more information.\n";
        return kExitUsage;
    } catch (const keys::KeyFileError& e) {
        err << "quintora: " << e.what() << "\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        err << "quintora: " << e.what() << "\n";
        return kExitFailed;
    }
}

}  // namespace quintora::host

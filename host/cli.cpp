#include "host/cli.h"

#include <algorithm>
#include <ostream>

#include "host/command.h"
#include "host/usage.h"
#include "result/catalogue.h"
#include "seal/keyfile.h"

namespace quintora::host {
namespace {

// `quintora help SUB` prints the help of SUB, like `quintora SUB --help`;
// `quintora help` alone that of quintora.
void addHelpCommand(CLI::App& app, Context& ctx) {
    CLI::App* help = app.add_subcommand("help", "show the help of quintora or of a command");
    help->add_option("command", "the command to explain");
    help->callback([&app, help, &ctx] {
        CLI::Option* command = help->get_option("command");
        const auto formatter = app.get_formatter();
        if (command->empty()) {
            ctx.out << formatter->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
            return;
        }
        const std::string name = command->as<std::string>();
        const std::vector<std::string> names = commandNames(app);
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            throw UsageError(unknownCommand(name, names));
        }
        const CLI::App* sub = app.get_subcommand(name);
        ctx.out << formatter->make_help(sub, app.get_name() + " " + name,
                                        CLI::AppFormatMode::Normal);
    });
}

void printUsageError(const std::string& message, const CLI::App& app, std::ostream& err) {
    err << "quintora: " << message << "\nTry '" << commandPath(app)
        << " --help' for more information.\n";
}

}  // namespace

void addCommands(CLI::App& app, Context& ctx) {
    app.set_version_flag("-V,--version", "quintora " + std::string(result::toolVersion()));
    app.require_subcommand(1);
    addRunCommand(app, ctx);
    addVerifyCommand(app, ctx);
    addStoreCommands(app, ctx);
    addServeCommand(app, ctx);
    addHelpCommand(app, ctx);
    nameValues(app);
}

int quintoraMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
    Context ctx{in, out, err};
    CLI::App app{"quintora: runs the Quintora measurement modules and checks their sealed lines",
                 "quintora"};
    addCommands(app, ctx);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        // CLI11 would call an unknown word a missing subcommand; name it instead.
        const std::vector<std::string> names = commandNames(app);
        if (!args.empty() && !args[0].starts_with("-") &&
            std::find(names.begin(), names.end(), args[0]) == names.end()) {
            throw UsageError(unknownCommand(args[0], names));
        }
        app.parse(reversed);
        return ctx.status;
    } catch (const CLI::CallForHelp&) {
        out << helpText(app);
        return kExitOk;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        printUsageError(usageMessage(e, app), app, err);
        return kExitUsage;
    } catch (const UsageError& e) {
        printUsageError(e.what(), app, err);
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

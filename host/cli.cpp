#include "host/cli.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <ostream>
#include <sstream>

#include "host/command.h"
#include "host/help_format.h"
#include "host/usage.h"
#include "platform/io.h"
#include "result/catalogue.h"
#include "seal/keyfile.h"
#include "terminal/visible.h"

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
    err << "quintora: " << terminal::visible(message) << "\nTry '" << commandPath(app)
        << " --help' for more information.\n";
}

// Whatever the command printed reached standard output, or the status says
// it did not; an interrupted run still says so above all.
int finishOutput(std::ostream& out, std::ostream& err, int status) {
    int finished = status;
    if (&out == &std::cout) {
        finished = platform::finishResult("quintora", err, status);
    } else if (!out.flush()) {
        finished = platform::resultWriteFailed("quintora", err, EIO);
    }
    return status == kExitInterrupted ? status : finished;
}

}  // namespace

void checkOutputSoFar(Context& ctx) {
    if (&ctx.out != &std::cout) {
        if (!ctx.out.flush()) throw OutputLost(EIO);
        return;
    }
    std::ostringstream ignored;
    errno = 0;
    if (platform::finishResult("quintora", ignored, kExitOk) != kExitOk) {
        throw OutputLost(errno != 0 ? errno : EIO);
    }
}

CLI::Validator nonEmpty() {
    return CLI::Validator(
        [](const std::string& value) { return value.empty() ? "must not be empty" : ""; }, "");
}

void addCommands(CLI::App& app, Context& ctx) {
    // Before the commands: each takes its formatter from here.
    app.formatter(std::make_shared<HelpFormatter>(&ctx.out == &std::cout ? helpWidth() : 80));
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
    int status = kExitOk;
    try {
        // CLI11 would call an unknown word a missing subcommand; name it instead.
        const std::vector<std::string> names = commandNames(app);
        if (!args.empty() && !args[0].starts_with("-") &&
            std::find(names.begin(), names.end(), args[0]) == names.end()) {
            throw UsageError(unknownCommand(args[0], names));
        }
        app.parse(reversed);
        status = ctx.status;
    } catch (const CLI::CallForHelp&) {
        out << helpText(app);
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
    } catch (const CLI::ParseError& e) {
        printUsageError(usageMessage(e, app), app, err);
        status = kExitUsage;
    } catch (const UsageError& e) {
        printUsageError(e.what(), app, err);
        status = kExitUsage;
    } catch (const OutputLost& e) {
        // Found before the work: said once, and nothing else was written.
        return platform::resultWriteFailed("quintora", err, e.error());
    } catch (const keys::KeyFileError& e) {
        err << "quintora: " << terminal::visible(e.what()) << "\n";
        status = kExitUsage;
    } catch (const std::exception& e) {
        err << "quintora: " << terminal::visible(e.what()) << "\n";
        status = kExitFailed;
    }
    return finishOutput(out, err, status);
}

}  // namespace quintora::host

#include "host/cli.h"

#include <algorithm>
#include <ostream>

#include "host/command.h"
#include "host/help_format.h"
#include "host/options.h"
#include "host/usage.h"
#include "platform/io.h"
#include "result/catalogue.h"
#include "seal/keyfile.h"
#include "terminal/sink.h"
#include "terminal/visible.h"

namespace quintora::host {
namespace {

// `quintora help SUB` prints the help of SUB, like `quintora SUB --help`;
// `quintora help` alone that of quintora.
void addHelpCommand(CLI::App& app, Context& ctx) {
    CLI::App* help = app.add_subcommand("help", "show the help of quintora or of a command");
    auto command = std::make_shared<std::string>();
    addOptions(help, {{"command", "", "the command to explain", command.get()}});
    help->callback([&app, help, command, &ctx] {
        const auto formatter = app.get_formatter();
        if (help->count("command") == 0) {
            ctx.out << formatter->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
            return;
        }
        const std::string& name = *command;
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

// The command line parsed and run, with every printout through ctx; the exit
// status, and in lost whether standard output was found lost before the work.
int dispatch(const std::vector<std::string>& args, Context& ctx, bool& lost) {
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
        ctx.out << helpText(app);
    } catch (const CLI::CallForVersion& e) {
        ctx.out << e.what() << "\n";
    } catch (const CLI::ParseError& e) {
        printUsageError(usageMessage(e, app), app, ctx.err);
        return kExitUsage;
    } catch (const UsageError& e) {
        printUsageError(e.what(), app, ctx.err);
        return kExitUsage;
    } catch (const OutputLost& e) {
        // Found before the work: said once, and nothing else was written.
        lost = true;
        return platform::resultWriteFailed("quintora", ctx.err, e.error());
    } catch (const keys::KeyFileError& e) {
        ctx.err << "quintora: " << terminal::visible(e.what()) << "\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        ctx.err << "quintora: " << terminal::visible(e.what()) << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

void checkOutputSoFar(Context& ctx) {
    if (int error = terminal::flushError(ctx.out)) throw OutputLost(error);
}

CLI::Validator nonEmpty() {
    // CLI11 reads an empty result as acceptance and other text as the error.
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
    addBackupCommand(app, ctx);
    addServeCommand(app, ctx);
    addHelpCommand(app, ctx);
}

int quintoraMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
    // One sink per stream, so that no command, message or view can forget to
    // escape what it prints.
    terminal::Sink outSink(out.rdbuf());
    terminal::Sink errSink(err.rdbuf());
    std::ostream shownOut(&outSink);
    std::ostream shownErr(&errSink);
    Context ctx{in, shownOut, shownErr};
    bool lost = false;
    const int status = dispatch(args, ctx, lost);
    errSink.finish();
    // Whatever the command printed reached standard output, or the status
    // says it did not; an interrupted run still says so above all.
    if (lost || outSink.finish()) return status;
    const int failed = platform::resultWriteFailed("quintora", err, outSink.error());
    return status == kExitInterrupted ? status : failed;
}

}  // namespace quintora::host

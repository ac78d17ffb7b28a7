#include "host/cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <sstream>

#include "host/command.h"
#include "platform/io.h"
#include "result/catalogue.h"
#include "seal/keyfile.h"
#include "terminal/visible.h"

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

int usageError(std::ostream& err, const std::string& what) {
    err << "quintora: " << terminal::visible(what)
        << "\nTry 'quintora --help' for more information.\n";
    return kExitUsage;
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

CLI::Validator finiteNonNegative() {
    return CLI::Validator(
        [](const std::string& value) {
            char* end = nullptr;
            const double x = std::strtod(value.c_str(), &end);
            const bool number = !value.empty() && end == value.c_str() + value.size();
            return number && std::isfinite(x) && x >= 0 ? "" : "expected a number from 0";
        },
        "");
}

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
    int status = kExitOk;
    try {
        // CLI11 would call an unknown word a missing subcommand; name it instead.
        if (!args.empty() && !args[0].starts_with("-") && !isCommand(app, args[0])) {
            throw UsageError("unknown command '" + args[0] + "'");
        }
        app.parse(reversed);
        status = ctx.status;
    } catch (const CLI::CallForHelp&) {
        out << (app.get_subcommands().empty() ? app.help() : app.get_subcommands().front()->help());
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
    } catch (const CLI::ParseError& e) {
        status = usageError(err, e.what());
    } catch (const UsageError& e) {
        status = usageError(err, e.what());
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

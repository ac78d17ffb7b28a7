#pragma once
// The pieces every quintora subcommand is built from: each adds itself to the
// command line and, when chosen, leaves its exit status in the context.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <stdexcept>

#include "host/usage.h"

namespace quintora::host {

// Exit statuses scripts can rely on.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a measurement failed or a line was rejected
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// out and err print through terminal::Sink: what a command writes there is
// shown, never obeyed, by the terminal.
struct Context {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    int status = kExitOk;
};

// Standard output cannot take what the command is about to print (closed,
// or a full device): found before the work starts, reported once at exit.
class OutputLost : public std::runtime_error {
public:
    explicit OutputLost(int error) : std::runtime_error("output lost"), error_(error) {}
    int error() const { return error_; }

private:
    int error_;
};

// Throws OutputLost unless everything written to ctx.out so far reached it.
void checkOutputSoFar(Context& ctx);

// Refuses an empty value ("--only ''" would otherwise mean the default).
CLI::Validator nonEmpty();

// Each adds one subcommand (or a family of them) whose callback sets ctx.status.
void addRunCommand(CLI::App& app, Context& ctx);
void addVerifyCommand(CLI::App& app, Context& ctx);
// history, show, compare, import, export and report over the result store.
void addStoreCommands(CLI::App& app, Context& ctx);
void addServeCommand(CLI::App& app, Context& ctx);
void addBackupCommand(CLI::App& app, Context& ctx);

}  // namespace quintora::host

#pragma once
#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>
#include <vector>

namespace quintora::host {

struct Context;

// Every subcommand and option of quintora, added to app; what a chosen
// command does goes through ctx. The man pages and shell completions are made
// from the same definitions.
void addCommands(CLI::App& app, Context& ctx);

// The quintora command; returns the exit status: 0 success, 1 a rejected line
// or a failed module, 2 a usage error, 130 an interrupted run.
int quintoraMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace quintora::host

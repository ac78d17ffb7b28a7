#pragma once
// Shell completions of a command line, written from its own definitions: the
// subcommands, their options, and the values an option takes.

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

namespace quintora::shell {

// Values completed for an option beyond what its definition tells (a list
// such as --only's), by option name ("--only"). A LIST option completes a
// comma-separated list of them.
using ExtraValues = std::map<std::string, std::vector<std::string>>;

// A bash completion script that defines _NAME and registers it with
// `complete` for the app's name.
std::string bashCompletion(CLI::App& app, const ExtraValues& extra);

// A zsh completion function file (#compdef NAME) for the app.
std::string zshCompletion(CLI::App& app, const ExtraValues& extra);

}  // namespace quintora::shell

#pragma once
// Shell completions of a command line, written from the options its tables
// rendered (see host/options.h): the subcommands, their options, and the
// values an option takes (a LIST option: a comma-separated list of them).

#include <CLI/CLI.hpp>
#include <string>

namespace quintora::shell {

// A bash completion script that defines _NAME and registers it with
// `complete` for the app's name.
std::string bashCompletion(CLI::App& app);

// A zsh completion function file (#compdef NAME) for the app.
std::string zshCompletion(CLI::App& app);

}  // namespace quintora::shell

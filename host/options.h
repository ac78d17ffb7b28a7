#pragma once
// Each command's options as one table: a row declares an option once (its
// name, the kind of value it takes, its help, its bounds and its default) and
// addOptions renders the rows into CLI11. The help, the man pages (help2man
// reads the help) and the shell completions all come from what it renders.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quintora::host {

// Where a parsed value goes; a bool is a flag, a vector a repeatable option
// (or a positional taking several words), an empty optional one not given.
using Target = std::variant<bool*, int*, unsigned*, std::int64_t*, std::size_t*, double*,
                            std::string*, std::filesystem::path*, std::optional<int>*,
                            std::optional<std::string>*, std::vector<std::string>*>;

struct OptionRow {
    std::string name;  // "--runs", "-o,--output", or a positional's "id"
    // What the value is called in the help ("N", "FILE"; DIR and FILE are
    // completed as paths): required for an option that takes a value, empty
    // for a flag and a positional (whose name says it).
    std::string kind = {};
    std::string help;
    Target target;
    // The values it takes, one of them; of a LIST kind, the items of its
    // comma-separated list, left to the command to check.
    std::vector<std::string> choices = {};
    std::optional<CLI::Validator> bounds = {};
    // The default in words where the target's value is none that a person
    // would read as one (0 for "the measurement's own"); otherwise the
    // target's value before parsing is shown, when it has one.
    std::string described = {};
    bool required = false;
};

using OptionTable = std::vector<OptionRow>;

// Adds every row to cmd. Its help ends "(default: X)" when the row has a
// default; throws std::logic_error for a row that takes a value but names
// no kind, so that no option reaches the help as CLI11's TEXT or INT.
void addOptions(CLI::App* cmd, const OptionTable& rows);

// The help a row shows: its text, then its default, if any.
std::string helpOf(const OptionRow& row);

// The values an option takes as its row gave them, for completions; empty
// when the row gave none.
std::vector<std::string> choicesOf(CLI::Option& option);

// --keys FILE, the same for every command that reads a key file; purpose
// follows "key file" (" for --verify"). A vector target makes it repeatable.
OptionRow keysOption(Target keys, const std::string& purpose = "");

// --db FILE for every command over the local store (serve names its database
// itself: it has no default); what says which stores it takes.
OptionRow databaseOption(std::string& db, const std::string& what);

}  // namespace quintora::host

#pragma once
// How the quintora command line talks to a person who typed it wrong: one
// wording per kind of usage error, a suggestion for a near-miss, value checks
// that say what was wrong with the value, and the help of a command under the
// full name it is typed as.

#include <CLI/CLI.hpp>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quintora::host {

// A usage error found after parsing (a bad value, a missing directory): exit 2
// with the message and a pointer to --help.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The candidate a person most likely meant by word (a slip of up to two
// letters, a swap of two counting as one); none when nothing is that close.
std::optional<std::string> closestName(std::string_view word,
                                       const std::vector<std::string>& candidates);

// Value checks for options: "'abc' is not a number", "0 is out of range (1 to
// 1000)", "'x' is not one of auto, always, never". A whole number is required
// where the option counts something; "nan" and "inf" are not numbers.
CLI::Validator wholeNumberIn(long long low, long long high);
CLI::Validator numberIn(double low, double high = HUGE_VAL);
CLI::Validator oneOf(std::vector<std::string> values);
CLI::Validator existingFile();  // "no such file: PATH"

// "unknown command 'runn' (did you mean run?)".
std::string unknownCommand(const std::string& word, const std::vector<std::string>& commands);

// A tag as given to --tag: "KEY=VALUE", or with allowKeyOnly "KEY" alone (any
// value). Throws UsageError naming the option for an empty key or a missing
// '=' where one is needed.
std::pair<std::string, std::optional<std::string>> parseTag(const std::string& text,
                                                            bool allowKeyOnly);

// A name for --name, by result::nameFault: refused when empty, all digits (it
// would read as an id) or past its bound.
void checkResultName(const std::string& name);

// The names of the subcommands, in the order they were added.
std::vector<std::string> commandNames(const CLI::App& app);

// The command a usage error belongs to, as typed: "quintora run", or
// "quintora" before a subcommand was recognised.
std::string commandPath(const CLI::App& app);

// The help of the app or of the subcommand being parsed, its usage line under
// the full command ("Usage: quintora run [OPTIONS]").
std::string helpText(const CLI::App& app);

// A parse error of CLI11 in this command line's own words; extra arguments
// are named in the order they were typed.
std::string usageMessage(const CLI::ParseError& error, const CLI::App& app);

}  // namespace quintora::host

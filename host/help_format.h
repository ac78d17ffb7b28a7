#pragma once
// The help of quintora and its commands, wrapped to the screen.

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>

namespace quintora::host {

// CLI11's layout (a name column, then the description) with every
// description wrapped to the width, below its start, and without what only
// the library would say (which options exclude which: each description says
// it in words).
class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(std::size_t width) : width_(width) {}

    std::string make_option(const CLI::Option* opt, bool isPositional) const override;
    std::string make_option_opts(const CLI::Option* opt) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_description(const CLI::App* app) const override;

    // "  NAME    description" with the description wrapped to the width:
    // beside the name when it fits in the name column, else below it.
    std::string entry(const std::string& name, const std::string& description) const;

private:
    std::size_t width_;
};

// The width the help is wrapped to: the terminal's, and 80 for a pipe or a
// file (as help2man and a pager read it).
std::size_t helpWidth();

}  // namespace quintora::host

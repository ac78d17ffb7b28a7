#pragma once
// The disk module's command line: one record, filled from a table of option
// descriptions, with the parser's fixed help and error texts.

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace quintora::disktest {

struct Options {
    std::string Path;
    std::string Checksum;
};

extern Options opts;

struct OptionDescription {
    char shortName;
    std::string_view longName;
    std::string_view valueName;  // shown in the help; empty for none
    bool required;
    std::string_view description;
    std::string Options::*field;
};

inline constexpr OptionDescription kOptionTable[] = {
    {'p', "path", "PATH", true, "Path of disk to test", &Options::Path},
    {'c', "checksum", "", false, "(optional) Used by Quintora, undocumented", &Options::Checksum},
};

// Parses the arguments after the program name into the record. "-h"/"--help"
// writes the help text to out; an error writes one line to err. Both count as
// a failed parse (false). Plain arguments are ignored wherever they stand;
// "--" ends option parsing; a repeated option keeps its last value.
bool parseOptions(std::span<const std::string> args, std::string_view programName, Options& into,
                  std::ostream& out, std::ostream& err);

}  // namespace quintora::disktest

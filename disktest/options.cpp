/*
 * Fills an Options from command-line arguments as kOptionTable directs. parseOptions walks the
 * arguments once, finds each option by its long or short name and stores the value through the
 * table entry's member pointer, then checks that the required ones were given. Help goes to out
 * and error messages to err, but both return false, so the result alone does not tell them apart.
 * Values stored before a failure stay in the target.
 */
#include "disktest/options.h"

#include <algorithm>
#include <iomanip>
#include <optional>
#include <vector>

namespace quintora::disktest {

Options opts;

namespace {

constexpr std::string_view kHelpLong = "help";
constexpr char kHelpShort = 'h';

// "-p, --path": how the parser's messages name an option.
std::string displayForm(const OptionDescription& d) {
    return std::string("-") + d.shortName + ", --" + std::string(d.longName);
}

// A lone "-", "--" and anything starting with three dashes do not count. "-5" does, so such a
// value must be attached to its option.
bool looksLikeOption(std::string_view arg) {
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') return true;
    return arg.size() >= 3 && arg.starts_with("--") && arg[2] != '-';
}

void writeHelp(std::string_view programName, std::ostream& out) {
    struct Row {
        std::string left;
        std::string_view description;
    };
    std::vector<Row> options;
    for (const auto& d : kOptionTable) {
        std::string left = displayForm(d);
        if (!d.valueName.empty()) {
            left += '=';
            left += d.valueName;
        }
        options.push_back({left, d.description});
    }
    Row help{std::string("-") + kHelpShort + ", --" + std::string(kHelpLong),
             "Show this help message"};
    // The help row takes part in the width, so both sections line up.
    std::size_t width = help.left.size();
    for (const auto& r : options) width = std::max(width, r.left.size());
    auto row = [&](const Row& r) {
        out << "  " << std::left << std::setw(static_cast<int>(width + 4)) << r.left
            << r.description << '\n';
    };
    out << "Usage:\n  " << programName << " [OPTIONS]\n\nApplication Options:\n";
    for (const auto& r : options) row(r);
    out << "\nHelp Options:\n";
    row(help);
    out << '\n';
}

}  // namespace

bool parseOptions(std::span<const std::string> args, std::string_view programName, Options& into,
                  std::ostream& out, std::ostream& err) {
    auto fail = [&err](const std::string& message) {
        err << message << '\n';
        return false;
    };
    bool given[std::size(kOptionTable)] = {};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-') continue;  // plain, a lone "-" included

        std::string_view name;
        std::optional<std::string_view> attached;
        const OptionDescription* option = nullptr;
        bool help = false;
        if (arg.starts_with("--")) {
            std::string_view body = arg.substr(2);
            std::size_t eq = body.find('=');
            // Splits at the first '=', so "--path=a=b" yields "a=b". "--path=" attaches an empty
            // value and leaves the next argument alone.
            name = body.substr(0, eq);
            if (eq != std::string_view::npos) attached = body.substr(eq + 1);
            help = name == kHelpLong;
            for (const auto& d : kOptionTable) {
                if (d.longName == name) option = &d;
            }
        } else {
            name = arg.substr(1, 1);
            std::string_view rest = arg.substr(2);
            // "-p/x" and "-p=/x" both give "/x". Everything after the letter is the value, so
            // short options cannot be grouped.
            if (!rest.empty()) attached = rest.starts_with('=') ? rest.substr(1) : rest;
            help = name[0] == kHelpShort;
            for (const auto& d : kOptionTable) {
                if (d.shortName == name[0]) option = &d;
            }
        }
        // Help stops parsing at once, before required options are checked.
        if (help) {
            writeHelp(programName, out);
            return false;
        }
        if (!option) return fail("unknown flag `" + std::string(name) + "'");

        std::string value;
        if (attached) {
            value = *attached;
        } else {
            const std::string flag = displayForm(*option);
            if (i + 1 == args.size()) return fail("expected argument for flag `" + flag + "'");
            std::string_view next = args[i + 1];
            if (next == "--") {
                return fail("expected argument for flag `" + flag + "', but got double dash `--'");
            }
            if (looksLikeOption(next)) {
                return fail("expected argument for flag `" + flag + "', but got option `" +
                            std::string(next) + "'");
            }
            value = next;
            // Steps over the value so that it is not parsed as an argument.
            ++i;
        }
        // A repeated option overwrites the earlier value.
        into.*(option->field) = std::move(value);
        given[option - kOptionTable] = true;
    }
    // Reports only the first missing option, in table order.
    for (std::size_t k = 0; k < std::size(kOptionTable); ++k) {
        if (kOptionTable[k].required && !given[k]) {
            return fail("the required flag `" + displayForm(kOptionTable[k]) +
                        "' was not specified");
        }
    }
    return true;
}

}  // namespace quintora::disktest

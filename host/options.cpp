/*
 * Turns option rows into CLI11 options and reads their choices back. addOptions passes rows to
 * addRow, which declares the option on its bound variable with the text of helpOf and then sets
 * its kind, checks and required mark. Defaults are read from the bound variables at that moment,
 * so these must hold their defaults before the call and must outlive the parse that writes to
 * them. Choices travel inside the name of a validator that accepts everything, from which
 * choicesOf recovers them.
 */
#include "host/options.h"

#include <cstdio>
#include <stdexcept>
#include <type_traits>

#include "host/usage.h"

namespace quintora::host {
namespace {

// A row's values kept in the name of a check that lets everything through,
// where choicesOf finds them again on the rendered option.
constexpr std::string_view kChoices = "choices:";

// Ends each value with a newline, so {"auto", "never"} gives the name "choices:auto\nnever\n". A
// value must not contain a newline itself, or choicesOf would split it in two.
CLI::Validator carrying(const std::vector<std::string>& values) {
    std::string name(kChoices);
    for (const std::string& v : values) name += v + "\n";
    return CLI::Validator([](const std::string&) { return std::string(); }, "", name);
}

// Declared ahead because the optional overload calls it for int and std::string, and lookup at
// instantiation would not find a later declaration in this namespace.
template <class T>
std::string valueText(const T& value);

// An optional without a value gives an empty text, which helpOf takes as no default.
template <class T>
std::string valueText(const std::optional<T>& value) {
    return value ? valueText(*value) : "";
}

template <class T>
std::string valueText(const T& value) {
    if constexpr (std::is_same_v<T, double>) {
        // 15 digits: a default reads as typed (1000000, 0.1), never as %g's 1e+06.
        char text[32];
        // The longest results, such as a negative number with a three-digit exponent, need 22
        // characters, so 32 hold any of them.
        std::snprintf(text, sizeof text, "%.15g", value);
        return text;
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return value.string();
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        std::string text;
        for (const std::string& v : value) text += (text.empty() ? "" : ", ") + v;
        return text;
    } else {
        // Of the types a Target can point to, std::string is the one left for this branch.
        return value;
    }
}

// Words given in the row win over the bound value, even when that value could be shown.
std::string defaultOf(const OptionRow& row) {
    if (!row.described.empty()) return row.described;
    return std::visit(
        [](const auto* target) {
            using T = std::remove_cvref_t<decltype(*target)>;
            if constexpr (std::is_same_v<T, bool>) {
                return std::string();  // a flag is off unless given
            } else {
                return valueText(*target);
            }
        },
        row.target);
}

CLI::Option* declare(CLI::App* cmd, const OptionRow& row) {
    const std::string help = helpOf(row);
    return std::visit(
        [&](auto* target) -> CLI::Option* {
            if constexpr (std::is_same_v<decltype(target), bool*>) {
                return cmd->add_flag(row.name, *target, help);
            } else {
                return cmd->add_option(row.name, *target, help);
            }
        },
        row.target);
}

void addRow(CLI::App* cmd, const OptionRow& row) {
    CLI::Option* opt = declare(cmd, row);
    const bool flag = std::holds_alternative<bool*>(row.target);
    if (opt->get_positional()) {
        // Clearing the name also keeps CLI11's own type name out of the help.
        opt->type_name("");  // its name says what it is
    } else if (!flag) {
        if (row.kind.empty()) throw std::logic_error(row.name + " takes a value of no kind");
        opt->type_name(row.kind);
        if (std::holds_alternative<std::vector<std::string>*>(row.target)) {
            opt->allow_extra_args(false);  // repeated as --tag A --tag B, never --tag A B
        }
    }
    if (!row.choices.empty()) {
        opt->check(carrying(row.choices));
        // A LIST value arrives as one string such as "a,b", which would match no single choice.
        if (row.kind != "LIST") opt->check(oneOf(row.choices));
    }
    if (row.bounds) opt->check(*row.bounds);
    if (row.required) opt->required();
}

}  // namespace

std::string helpOf(const OptionRow& row) {
    const std::string value = defaultOf(row);
    return value.empty() ? row.help : row.help + " (default: " + value + ")";
}

void addOptions(CLI::App* cmd, const OptionTable& rows) {
    for (const OptionRow& row : rows) addRow(cmd, row);
}

std::vector<std::string> choicesOf(CLI::Option& option) {
    std::vector<std::string> values;
    std::string name;
    // Walks the checks by index until one carries the prefix; get_validator throws past the last
    // one, which ends the search for an option without choices.
    for (int i = 0; name.empty(); ++i) {
        try {
            const std::string at = option.get_validator(i)->get_name();
            if (at.starts_with(kChoices)) name = at;
        } catch (const CLI::OptionNotFound&) {
            return values;  // past the last check
        }
    }
    std::size_t start = kChoices.size();
    // For "choices:auto\nnever\n", start goes from 8 to 13 to 19, cutting "auto" and "never"
    // before find gives npos.
    for (std::size_t end; (end = name.find('\n', start)) != std::string::npos; start = end + 1) {
        values.push_back(name.substr(start, end - start));
    }
    return values;
}

OptionRow keysOption(Target keys, const std::string& purpose) {
    return {
        "--keys", "FILE", "key file" + purpose, keys, {}, {}, "the installed or build key file"};
}

OptionRow databaseOption(std::string& db, const std::string& what) {
    return {"--db", "FILE", what, &db, {}, {}, "$XDG_DATA_HOME/quintora/results.db"};
}

}  // namespace quintora::host

/*
 * Turns what a person typed wrong, and the errors CLI11 raises for it, into one-line messages, and
 * checks option values on the way in. The validators hand back the text of a complaint, or an
 * empty string to accept the value, while parseTag and checkResultName throw UsageError.
 * Suggestions for options and commands share closestName, which ranks candidates by edit distance.
 * Which subcommand is meant comes from current(), which reads state that CLI11 fills in while
 * parsing, so before a parse commandPath, helpText and usageMessage treat the app itself as the
 * command.
 */
#include "host/usage.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "result/bounds.h"

namespace quintora::host {
namespace {

// Edit distance where swapping two neighbouring letters is one edit: "onyl"
// is one slip from "only", as "runn" is from "run".
std::size_t distance(std::string_view a, std::string_view b) {
    // d[i][j] is the fewest edits that turn the first i letters of a into the first j of b; the
    // extra row and column stand for the empty prefix.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For "onyl" and "only" at i = j = 4 the last two letters are crossed, so the cost is
            // d[2][2] + 1 = 1, where two replacements would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string compact(double value) {
    char text[32];
    // Six significant digits with trailing zeros dropped: 86400 stays "86400", while a bound of
    // 1e12 reads "1e+12".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::optional<double> numberOf(const std::string& text) {
    // strtod would leave end on the terminating null here too, and the empty text would pass as 0.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Text left over, as in "3x", fails the first test; "nan", "inf" and an overflowing "1e999"
    // fail the second.
    if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// With no subcommand parsed this returns app itself, not a copy, because callers compare addresses
// to tell the two cases apart.
const CLI::App& current(const CLI::App& app) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    return chosen.empty() ? app : *chosen.front();
}

std::vector<std::string> optionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* opt : app.get_options()) {
        // CLI11 keeps names without their dashes; they are put back so that distances are taken
        // against words as typed.
        for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
        for (const std::string& n : opt->get_snames()) names.push_back("-" + n);
    }
    return names;
}

// CLI11's own message names extra arguments in reverse; a person reads them as typed.
std::string extrasMessage(const CLI::App& app) {
    const std::vector<std::string> extras = app.remaining(true);
    std::string text = extras.size() == 1 ? "unexpected argument:" : "unexpected arguments:";
    for (const std::string& word : extras) text += " " + word;
    for (const std::string& word : extras) {
        if (!word.starts_with("-")) continue;
        // The value is cut off first, or its letters would count as edits: "--limt=3" is compared
        // as "--limt", one edit from "--limit".
        const auto near = closestName(word.substr(0, word.find('=')), optionNames(current(app)));
        if (near) return text + " (did you mean " + *near + "?)";
    }
    return text;
}

}  // namespace

std::optional<std::string> closestName(std::string_view word,
                                       const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t bestDistance = 3;  // more than two slips is another word
    for (const std::string& c : candidates) {
        const std::size_t d = distance(word, c);
        // Short names tolerate fewer slips: "run" has 3 / 2 + 1 = 2, so one edit at most. The
        // strict comparison also lets the earliest of equally close candidates win.
        if (d < bestDistance && d < c.size() / 2 + 1) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

CLI::Validator wholeNumberIn(long long low, long long high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            long long value = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            // The number must use up the whole text: "2.5" stops at the point and is called not a
            // whole number, "abc" not a number.
            if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
                if (error == std::errc::result_out_of_range) return text + " is out of range";
                return "'" + text + "' is not " + (numberOf(text) ? "a whole number" : "a number");
            }
            if (value >= low && value <= high) return {};
            // INT_MAX as the upper bound is worded as having no top.
            const std::string range = high == INT_MAX
                                          ? "at least " + std::to_string(low)
                                          : std::to_string(low) + " to " + std::to_string(high);
            return text + " is out of range (" + range + ")";
        },
        "");
}

CLI::Validator numberIn(double low, double high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            const std::optional<double> value = numberOf(text);
            if (!value) return "'" + text + "' is not a number";
            if (*value >= low && *value <= high) return {};
            const std::string range = std::isinf(high) ? "at least " + compact(low)
                                                       : compact(low) + " to " + compact(high);
            return text + " is out of range (" + range + ")";
        },
        "");
}

CLI::Validator oneOf(std::vector<std::string> values) {
    return CLI::Validator(
        [values](std::string& text) -> std::string {
            if (std::find(values.begin(), values.end(), text) != values.end()) return {};
            std::string list;
            for (const std::string& v : values) list += (list.empty() ? "" : ", ") + v;
            return "'" + text + "' is not one of " + list;
        },
        "");
}

CLI::Validator existingFile() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::error_code ec;
            // The error_code overload reports failure without throwing, so a directory or an
            // unreadable path gets the same answer as a missing one.
            if (std::filesystem::is_regular_file(text, ec)) return {};
            return "no such file: " + text;
        },
        "");
}

std::pair<std::string, std::optional<std::string>> parseTag(const std::string& text,
                                                            bool allowKeyOnly) {
    const std::size_t equals = text.find('=');
    if (equals == 0 || text.empty() || (equals == std::string::npos && !allowKeyOnly)) {
        throw UsageError("--tag: '" + text + "' is not KEY=VALUE");
    }
    // Without '=' the value is absent, which differs from "KEY=", whose value is present but
    // empty. Splitting at the first '=' lets a value contain more of them: "a=b=c" gives "a" and
    // "b=c".
    if (equals == std::string::npos) return {text, std::nullopt};
    return {text.substr(0, equals), text.substr(equals + 1)};
}

void checkResultName(const std::string& name) {
    if (auto fault = result::nameFault(name)) throw UsageError("--name: " + *fault);
}

std::string unknownCommand(const std::string& word, const std::vector<std::string>& commands) {
    const auto near = closestName(word, commands);
    return "unknown command '" + word + "'" + (near ? " (did you mean " + *near + "?)" : "");
}

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    // The filter that accepts everything matters: without one, CLI11 returns just the subcommands
    // that were parsed.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
    }
    return names;
}

std::string commandPath(const CLI::App& app) {
    const CLI::App& sub = current(app);
    return &sub == &app ? app.get_name() : app.get_name() + " " + sub.get_name();
}

std::string helpText(const CLI::App& app) {
    const CLI::App& sub = current(app);
    return sub.get_formatter()->make_help(&sub, commandPath(app), CLI::AppFormatMode::Normal);
}

std::string usageMessage(const CLI::ParseError& error, const CLI::App& app) {
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) return extrasMessage(app);
    const std::string text = error.what();
    // Recognised by CLI11's wording, as in "--only: At Most 1 required but received 2"; the part
    // before the colon is the option. If that wording changes, the raw text is returned instead.
    if (text.find(": At Most 1 required but received") != std::string::npos) {
        return text.substr(0, text.find(": ")) + " is given more than once";
    }
    // Inside a subcommand a RequiredError is about a missing argument, such as "id is required",
    // and keeps its own text.
    if (dynamic_cast<const CLI::RequiredError*>(&error) && &current(app) == &app) {
        std::string list;
        for (const std::string& name : commandNames(app)) list += (list.empty() ? "" : ", ") + name;
        return "a command is required: " + list;
    }
    return text;
}

}  // namespace quintora::host

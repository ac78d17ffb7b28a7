/*
 * Lays out CLI11 help as a name column and a wrapped description, to a width fixed when the
 * formatter is built. Options and subcommands both pass through entry, which does the column
 * arithmetic, while an app's own description is wrapped from the left edge.
 */
#include "host/help_format.h"

#include <unistd.h>

#include "terminal/format.h"
#include "terminal/width.h"

namespace quintora::host {
namespace {

// The name column, as CLI11 sets it, narrowed on a narrow screen so that
// the descriptions keep most of it.
std::size_t nameColumn(std::size_t configured, std::size_t width) {
    // With 30 configured, a width of 120 keeps 30, and a width of 40 gives 40 / 3 = 13.
    return std::min(configured, width / 3);
}

}  // namespace

std::string HelpFormatter::entry(const std::string& name, const std::string& description) const {
    const std::size_t column = nameColumn(get_column_width(), width_);
    const std::string indent(column, ' ');
    std::string first = "  " + name;
    if (description.empty()) return first + "\n";
    std::string out;
    // The extra 1 keeps a space between name and description: with a column of 13, 12 characters
    // including the indent still fit beside it, 13 do not.
    if (first.size() + 1 > column) {
        out = first + "\n";
        first = indent;
    } else {
        first.resize(column, ' ');
    }
    return out + terminal::wrapped(description, width_, first, indent);
}

std::string HelpFormatter::make_option(const CLI::Option* opt, bool isPositional) const {
    return entry(make_option_name(opt, isPositional) + make_option_opts(opt),
                 make_option_desc(opt));
}

std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
    // A text set on the option replaces the kind, the "..." and REQUIRED together.
    if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
    if (opt->get_type_size() == 0) return {};
    std::string out;
    // A positional declared through addOptions has an empty type name, so nothing is added for it
    // here.
    if (!opt->get_type_name().empty()) out += " " + get_label(opt->get_type_name());
    if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
    if (opt->get_required()) out += " " + get_label("REQUIRED");
    return out;
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
    return entry(sub->get_display_name(), sub->get_description());
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    const std::string text = app->get_description();
    return text.empty() ? "" : terminal::wrapped(text, width_, "", "");
}

std::size_t helpWidth() {
    // 80: what a terminal that tells nothing, a pager and help2man expect.
    return terminal::fitWidth(terminal::screenOf(STDOUT_FILENO)).value_or(80);
}

}  // namespace quintora::host

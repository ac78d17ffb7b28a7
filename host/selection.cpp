/*
 * Turns what a user typed to pick stored results into store ids, and those ids into display
 * labels. Text made of digits is parsed without touching the store; other text is escaped and
 * looked up as a name, which fails cleanly when no store is open. Selection is filled through its
 * option table, and ids() folds the fields into one store filter. Callers run check() first,
 * because ids() does not itself reject --last with --all.
 */
#include "host/selection.h"

#include <algorithm>
#include <climits>

#include "host/usage.h"
#include "result/text.h"

namespace quintora::host {

bool isIdText(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::int64_t parseId(const std::string& text) {
    std::int64_t id = 0;
    bool valid = isIdText(text);
    // Digits alone do not prove that the number fits: 99999999999999999999 passes isIdText, then
    // stoll throws out_of_range and the text is refused like any other bad id. Leading zeros are
    // harmless, so 042 gives 42.
    try {
        if (valid) id = std::stoll(text);
    } catch (const std::out_of_range&) {
        valid = false;
    }
    if (!valid || id <= 0) throw UsageError("'" + text + "' is not a result id");
    return id;
}

std::int64_t resolveId(store::Store* opened, const std::string& arg, const std::string& where) {
    // Digits are settled here for good: 0 or an overlong number throws UsageError and is not
    // retried as a name.
    if (isIdText(arg)) return parseId(arg);
    // As run --name stored it: a typed byte finds the name it made.
    if (const auto id = opened ? opened->latestNamed(result::escapeText(arg)) : std::nullopt) {
        return *id;
    }
    throw std::runtime_error("no result named '" + arg + "' in " + where);
}

std::vector<store::TagMatch> tagMatchesOf(const std::vector<std::string>& tags) {
    std::vector<store::TagMatch> matches;
    for (const std::string& text : tags) {
        // As run --tag stored them: a typed byte finds the tag it made.
        auto [key, value] = parseTag(text, true);
        if (value) value = result::escapeText(*value);
        matches.push_back({result::escapeText(key), value});
    }
    return matches;
}

OptionTable Selection::options() {
    return {
        {"--tag", "KEY[=VALUE]",
         "the stored results with this tag: KEY=VALUE, or KEY with any value (repeatable: all of "
         "them)",
         &tags},
        {.name = "--last",
         .kind = "N",
         .help = "the N latest started stored results (of those --tag picks)",
         .target = &last,
         .bounds = wholeNumberIn(1, INT_MAX)},
        {"--all", "", "every stored result (of those --tag picks)", &all},
    };
}

void Selection::check() const {
    if (last && all) throw UsageError("--last and --all pick different results: give one");
}

std::vector<std::int64_t> Selection::ids(store::Store& opened) const {
    store::Filter filter;
    filter.byStartTime = true;
    // Without --last the limit is INT_MAX, which is how --all and a bare --tag come out; `all`
    // itself is not read here.
    filter.limit = last.value_or(INT_MAX);
    filter.tags = tagMatchesOf(tags);
    std::vector<std::int64_t> ids;
    for (const result::Listed& l : opened.list(filter)) ids.push_back(l.id);
    // The list comes latest first so that the limit keeps the newest results; only then is it
    // turned round to start with the oldest.
    std::reverse(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> storedLabels(const std::vector<std::int64_t>& ids,
                                      const std::vector<std::optional<std::string>>& names) {
    std::vector<std::string> labels;
    // names runs parallel to ids and must be at least as long.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string id = "#" + std::to_string(ids[i]);
        if (!names[i]) {
            labels.push_back(id);
            continue;
        }
        // Counting over the whole list gives every holder of a shared name its id, the first one
        // included.
        const bool shared = std::count(names.begin(), names.end(), names[i]) > 1;
        labels.push_back(shared ? *names[i] + " " + id : *names[i]);
    }
    return labels;
}

}  // namespace quintora::host

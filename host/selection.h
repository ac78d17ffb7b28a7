#pragma once
// Which stored results a command means: one resolver of ids and names for
// every command, and the filter of --tag, --last and --all.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/options.h"
#include "store/store.h"

namespace quintora::host {

// Whether an argument reads as an id: digits only. Names are never all
// digits (run --name refuses them), so a name never hides an id.
bool isIdText(const std::string& text);

// The id of digits; UsageError for 0, for anything else and for an id too
// large to be one.
std::int64_t parseId(const std::string& text);

// The stored result an argument names: digits are its id, anything else its
// name (the latest started of that name). UsageError as parseId for a bad
// id; std::runtime_error naming `where` when there is no such result.
std::int64_t resolveId(store::Store* opened, const std::string& arg, const std::string& where);

// The matches of --tag KEY[=VALUE] texts; UsageError as parseTag.
std::vector<store::TagMatch> tagMatchesOf(const std::vector<std::string>& tags);

// --tag KEY[=VALUE]..., --last N and --all: results picked from the store
// rather than named.
struct Selection {
    std::vector<std::string> tags;
    std::optional<int> last;
    bool all = false;

    OptionTable options();
    // Whether any of the options was given.
    bool given() const { return !tags.empty() || last || all; }
    // UsageError for --last with --all.
    void check() const;
    // The picked results' ids, the oldest started first: the first is the
    // base a report compares the others against.
    std::vector<std::int64_t> ids(store::Store& opened) const;
};

// The label of each stored result among several: its name, with its id when
// another of them has the same name; "#ID" when it has none.
std::vector<std::string> storedLabels(const std::vector<std::int64_t>& ids,
                                      const std::vector<std::optional<std::string>>& names);

}  // namespace quintora::host

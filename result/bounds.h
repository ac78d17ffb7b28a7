#pragma once
// How much a result document may hold: every text, member name, object and
// array within a bound, and no NUL. What a document claims is checked apart
// (result/validation.h); these bounds keep what a store, a page or a scrape
// carries in proportion to one run, whoever wrote the document. result/schema.json
// gives the same numbers as maxLength, maxProperties and maxItems.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quintora::result {

// Bytes of a text or member name where the table in bounds.cpp names no other
// bound: far above any processor, system or device name a probe reads.
inline constexpr std::size_t kMostTextBytes = 256;
// Members of one object (the machine block has about twenty), and items of one
// array (runs: --max-runs takes at most 1000 and twice --runs is 2000).
inline constexpr std::size_t kMostMembers = 256;
inline constexpr std::size_t kMostItems = 4096;
// Levels of objects and arrays, the document itself the first: a run nests
// six (measurements, a measurement, its runs, a run, its values).
inline constexpr int kDeepestLevel = 8;

// The most bytes of the text at `where`, given with "[]" for any array item
// and the member names from the document's top ("machine.hostname",
// "measurements[].runs[].line"); kMostTextBytes for any other.
std::size_t mostTextBytes(std::string_view where);

// Throws FormatError naming the first place past a bound: a text or member
// name too long or holding a NUL, an object with too many members, an array
// with too many items, a value nested too deep.
void checkBounds(const nlohmann::json& document);

// Why a result name cannot be taken ("a name cannot be empty"), or nullopt: a
// name is a text within its bound that does not read as a result id. Both
// `run --name` and every reader of a document keep to it.
std::optional<std::string> nameFault(std::string_view name);

// The same for a tag: a key that is not empty and has no '=' (which
// `--tag KEY=VALUE` could not give), key and value within their bound.
std::optional<std::string> tagFault(std::string_view key, std::string_view value);

}  // namespace quintora::result

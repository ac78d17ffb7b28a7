#pragma once
// A result document whose every text is markup, made from the published
// schema so that a member added there is covered without naming it here
// (test code only).

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quintora::testkit {

// The start of every hostile text: "<x-" PATH ">\"'&" for the member at PATH
// ("machine.hostname", "measurements[0].runs[0].error"); object keys where
// the schema allows members of its own, such as the machine's, are hostile too.
inline constexpr const char* kHostileMark = "<x-";

// A document valid by result/schema.json's structure in which every string
// that is not a constant or an enumeration is hostile; `paths` receives the
// path of each.
nlohmann::json hostileDocument(std::vector<std::string>& paths);

// The same with the text of the member at each path chosen by the caller
// (terminal controls, spreadsheet formulas, ...).
using HostileText = std::function<std::string(const std::string& path)>;
nlohmann::json hostileDocument(std::vector<std::string>& paths, const HostileText& text);

}  // namespace quintora::testkit

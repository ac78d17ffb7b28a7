#include "seal/keyfile.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quintora::keys {
namespace {

const EntryRule* findRule(std::string_view name) {
    for (const auto& rule : kEntryRules) {
        if (rule.name == name) return &rule;
    }
    return nullptr;
}

void checkValue(const EntryRule& rule, const std::string& value) {
    if (value.find('\0') != std::string::npos) {
        throw KeyFileError("entry '" + std::string(rule.name) + "' contains a zero byte");
    }
    if (value.size() < rule.minLength || value.size() > rule.maxLength) {
        std::string limits =
            rule.minLength == rule.maxLength
                ? "exactly " + std::to_string(rule.maxLength)
                : std::to_string(rule.minLength) + " to " + std::to_string(rule.maxLength);
        throw KeyFileError("entry '" + std::string(rule.name) + "' is " +
                           std::to_string(value.size()) + " bytes long; it must be " + limits +
                           " bytes");
    }
}

}  // namespace

KeyFile KeyFile::parse(std::string_view content) {
    KeyFile file;
    std::size_t lineNumber = 0;
    while (!content.empty()) {
        ++lineNumber;
        std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            throw KeyFileError("line " + std::to_string(lineNumber) + " has no '='");
        }
        std::string name(line.substr(0, eq));
        const EntryRule* rule = findRule(name);
        if (rule == nullptr) throw KeyFileError("unknown entry '" + name + "'");
        std::string value(line.substr(eq + 1));
        checkValue(*rule, value);
        if (!file.entries_.emplace(name, std::move(value)).second) {
            throw KeyFileError("entry '" + name + "' is given twice");
        }
    }
    for (const auto& rule : kEntryRules) {
        if (!file.entries_.contains(rule.name)) {
            throw KeyFileError("entry '" + std::string(rule.name) + "' is missing");
        }
    }
    return file;
}

KeyFile KeyFile::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw KeyFileError("cannot open key file " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw KeyFileError("cannot read key file " + path.string());
    return parse(content.str());
}

const std::string& KeyFile::get(std::string_view name) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) throw KeyFileError("unknown entry '" + std::string(name) + "'");
    return it->second;
}

}  // namespace quintora::keys
